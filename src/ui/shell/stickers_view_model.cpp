/*
 * Turns the source's stickers into rows for the view and passes picking and deleting back to the
 * source. The rows are built afresh on each read, and a row's id is the text that remove() takes
 * to find the sticker again.
 */
#include "ui/shell/stickers_view_model.h"

#include "ui/shell/main_window_source.h"

#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace quorvel::ui {

StickerLabel StickerLabel::forFile(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "cat.wave.GIF" gives the name "cat.wave" and counts as a GIF. ".gif" has its dot at 0 and
    // "cat" has none (-1), so both keep their whole name and are no GIFs.
    if (dot <= 0)
        return {fileName, false};
    return {fileName.left(dot), fileName.mid(dot + 1).toLower() == QLatin1String("gif")};
}

StickersViewModel::StickersViewModel(MainWindowSource &source, QObject *parent) : QObject(parent), source_(source)
{
    connect(&source, &MainWindowSource::stickersChanged, this, &StickersViewModel::stickersChanged);
}

QVariantList StickersViewModel::stickers() const
{
    QVariantList rows;
    for (const auto &sticker : source_.stickers()) {
        const StickerLabel label = StickerLabel::forFile(sticker.path);
        rows.append(QVariantMap{{QStringLiteral("id"), sticker.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("name"), label.name},
                                {QStringLiteral("isGif"), label.isGif},
                                {QStringLiteral("source"), QUrl::fromLocalFile(sticker.path)}});
    }
    return rows;
}

void StickersViewModel::pickStickerFile() { source_.pickStickerFile(); }

void StickersViewModel::remove(const QString &id)
{
    const QUuid uuid(id);
    // Returning right after the deletion keeps the loop from walking on over a list that may have
    // changed.
    for (const auto &sticker : source_.stickers())
        if (sticker.id == uuid)
            return source_.deleteSticker(sticker);
}

} // namespace quorvel::ui
