#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quorvel::ui {

class MainWindowSource;

// The emoji bar preview (the first slide) and its editor (every slide in rows of eight slots).
class EmojiBarViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList slides READ slides NOTIFY slidesChanged)
    Q_PROPERTY(QStringList previewItems READ previewItems NOTIFY slidesChanged)

public:
    static constexpr int slotsPerSlide = 8;

    explicit EmojiBarViewModel(MainWindowSource &source, QObject *parent = nullptr);

    QVariantList slides() const;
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
    MainWindowSource &source_;
};

} // namespace quorvel::ui
