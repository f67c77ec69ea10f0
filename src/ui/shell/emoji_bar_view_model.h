#pragma once

#include "ui/shell/keyed_rows_model.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quorvel::ui {

class MainWindowSource;

// The emoji bar preview (the first slide) and its editor (every slide in rows of eight slots).
class EmojiBarViewModel final : public QObject {
    Q_OBJECT
    // The slides by id: an edit changes its slide's row in place.
    Q_PROPERTY(QObject *slides READ slides CONSTANT)
    Q_PROPERTY(QStringList previewItems READ previewItems NOTIFY slidesChanged)

public:
    static constexpr int slotsPerSlide = 8;

    explicit EmojiBarViewModel(MainWindowSource &source, QObject *parent = nullptr);

    KeyedRowsModel *slides() { return &slides_; }
    QStringList previewItems() const;

    // The text goes to the model untouched; the model trims it and ignores a blank one.
    Q_INVOKABLE void add(const QString &slideID, const QString &emoji);
    Q_INVOKABLE void move(const QString &slideID, const QString &emoji, int direction);
    Q_INVOKABLE void remove(const QString &slideID, const QString &emoji);

    // The empty slots drawn after a slide's items.
    static int placeholderCount(qsizetype items);

signals:
    void slidesChanged();

private:
    void refreshSlides();

    MainWindowSource &source_;
    KeyedRowsModel slides_{QStringLiteral("id")};
};

} // namespace quorvel::ui
