#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace quorvel::ui {

class MainWindowSource;

// How a sticker file is shown: its name without the last extension, and whether it is a GIF.
struct StickerLabel {
    QString name;
    bool isGif = false;

    bool operator==(const StickerLabel &) const = default;
    static StickerLabel forFile(const QString &path);
};

// The stickers page: one tile per sticker file, deleted by id.
class StickersViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList stickers READ stickers NOTIFY stickersChanged)

public:
    explicit StickersViewModel(MainWindowSource &source, QObject *parent = nullptr);

    QVariantList stickers() const;

    Q_INVOKABLE void pickStickerFile();
    Q_INVOKABLE void remove(const QString &id);

signals:
    void stickersChanged();

private:
    MainWindowSource &source_;
};

} // namespace quorvel::ui
