/*
 * Mirrors a folder of image files in an in-memory list. load() rebuilds the list from disk under
 * new ids, while upload() and remove() change the folder and the list together. Listing and
 * uploading share the isAccepted() test on the file name, and upload() gets its destination from
 * uniqueFilename().
 */
#include "shell/sticker_collection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace quorvel::shell {
namespace {

// The text after the last dot, unless the dot starts the name (".gif" has no extension).
qsizetype extensionDot(const QString &name)
{
    // "a.b.png" gives 3, while ".gif" (dot at 0) and "photo" (no dot) both give -1.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? dot : -1;
}

QString lastExtension(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool isAccepted(const QString &name)
{
    return StickerCollection::acceptedExtensions().contains(lastExtension(name).toLower());
}

// exists() follows links and is false for a dangling one, so the link itself is tested too;
// otherwise its name would pass as free.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

StickerCollection::StickerCollection(QString folder) : folder_(std::move(folder)) {}

QString StickerCollection::defaultFolder()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Creates only the parent; the Stickers folder itself is left to upload().
    QDir().mkpath(support);
    return support + QStringLiteral("/Stickers");
}

const QStringList &StickerCollection::acceptedExtensions()
{
    static const QStringList extensions{QStringLiteral("gif"), QStringLiteral("png"), QStringLiteral("jpg"),
                                        QStringLiteral("jpeg"), QStringLiteral("webp")};
    return extensions;
}

QStringList StickerCollection::pickerNameFilters()
{
    QStringList patterns;
    // Both cases are offered, as in "*.gif *.GIF", for dialogs whose patterns are case-sensitive.
    for (const QString &extension : acceptedExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    return {QStringLiteral("图片 (") + patterns.join(u' ') + u')'};
}

void StickerCollection::load()
{
    const QDir dir(folder_);
    if (!dir.exists() || !QFileInfo(folder_).isReadable())
        return;
    std::vector<StickerAsset> listed;
    // QDir::System brings in entries such as broken links, which Qt otherwise leaves out, and
    // sorting by name makes the order repeatable.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    for (const QString &name : names)
        if (isAccepted(name))
            listed.push_back({QUuid::createUuid(), dir.filePath(name)});
    stickers_ = std::move(listed);
}

bool StickerCollection::upload(const QStringList &files)
{
    QDir().mkpath(folder_);
    bool changed = false;
    for (const QString &file : files) {
        const QString sourceName = QFileInfo(file).fileName();
        if (!isAccepted(sourceName))
            continue;
        const QString destination = QDir(folder_).filePath(uniqueFilename(sourceName, folder_));
        // The name was free a moment ago, so this matters only if something took it since;
        // QFile::copy refuses to overwrite.
        if (occupied(destination) && !QFile::remove(destination))
            continue;
        if (!QFile::copy(file, destination))
            continue;
        stickers_.push_back({QUuid::createUuid(), destination});
        changed = true;
    }
    return changed;
}

bool StickerCollection::remove(const StickerAsset &sticker)
{
    QFile::remove(sticker.path);
    // Matched by id, so a record from before the latest load() removes nothing from the list,
    // although its file is still deleted.
    return std::erase_if(stickers_, [&](const StickerAsset &each) { return each.id == sticker.id; }) > 0;
}

QString StickerCollection::uniqueFilename(const QString &name, const QString &folder)
{
    const qsizetype dot = extensionDot(name);
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = lastExtension(name);
    const QDir dir(folder);
    QString candidate = name;
    // With cat.png and cat-2.png present, "cat.png" becomes "cat-3.png". The number is always put
    // on the original base, so suffixes do not pile up.
    for (qint64 counter = 2; occupied(dir.filePath(candidate)); ++counter)
        candidate = base + u'-' + QString::number(counter) + u'.' + extension;
    return candidate;
}

} // namespace quorvel::shell
