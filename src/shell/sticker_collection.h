#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

namespace quorvel::shell {

// One sticker file in the sticker folder. Identifiers are made afresh at every listing.
struct StickerAsset {
    QUuid id;
    QString path;

    bool operator==(const StickerAsset &) const = default;
};

// The user's stickers: a folder of image files, listed once at start and then changed only by
// uploads and deletions. File operations are synchronous; errors are silent by design, since a
// sticker that could not be copied is simply not added.
class StickerCollection {
public:
    // `folder` is the sticker folder itself; it is created by the first upload, never by listing.
    explicit StickerCollection(QString folder);

    // The sticker folder in the user's application data folder.
    static QString defaultFolder();

    // The extensions kept by the listing and accepted by the upload, lower-case.
    static const QStringList &acceptedExtensions();
    // Name filters for a file dialog that offers only what the listing keeps.
    static QStringList pickerNameFilters();

    const QString &folder() const { return folder_; }
    const std::vector<StickerAsset> &stickers() const { return stickers_; }

    // Lists the folder; a folder that cannot be read leaves the list as it is.
    void load();
    // Copies each file into the folder under a free name, in order, appending what was copied.
    // Files of other types are skipped, so nothing is copied that the next listing would hide.
    // Returns whether the list changed.
    bool upload(const QStringList &files);
    // Removes the file (errors ignored) and every record with the sticker's id.
    bool remove(const StickerAsset &sticker);

    // `name` itself when free in `folder`, else "base-N.ext" with the lowest free N from 2.
    static QString uniqueFilename(const QString &name, const QString &folder);

private:
    QString folder_;
    std::vector<StickerAsset> stickers_;
};

} // namespace quorvel::shell
