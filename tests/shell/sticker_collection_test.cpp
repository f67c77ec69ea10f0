/*
 * Checks a folder of sticker images and the list kept of it: naming, listing, uploading, deleting
 * and the file picker's filter. Loading builds the list from the folder, while uploads and
 * removals change files and list together, so a second collection loaded from the same folder must
 * agree with the first. Files to upload are made under one temporary directory, away from the
 * sticker folder, which does not exist until an upload creates it. Comparisons are mostly by file
 * name, with contents read where two sources share a name.
 */
#include "shell/sticker_collection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel::shell {
namespace {

// A failed assertion leaves only this helper; the calling test is marked failed but runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so callers compare against contents that are not
// empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList fileNames(const std::vector<StickerAsset> &stickers)
{
    QStringList names;
    for (const StickerAsset &sticker : stickers)
        names << QFileInfo(sticker.path).fileName();
    return names;
}

class StickerCollectionTest : public ::testing::Test {
protected:
    // Two levels below the temporary root and not created here, so the first upload has to make
    // both.
    QString stickerFolder() const { return root.filePath(QStringLiteral("Quorvel/Stickers")); }
    // The relative path may name subfolders, which lets two sources share a file name, as
    // one/cat.gif and two/cat.gif do.
    QString source(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root.filePath(QStringLiteral("picked/") + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }

    QTemporaryDir root;
};

struct NamingCase {
    const char *label;
    QStringList taken;
    QString name;
    QString expected;
};

TEST_F(StickerCollectionTest, UniqueFilenameNumbersFromTwoAndKeepsTheDotOfAnEmptyExtension)
{
    // The number goes between the stem and the last dot, and the lowest free one from 2 up is
    // taken: with cat.gif and cat-3.gif present the result is cat-2.gif. A name without an
    // extension still gets the dot, as in notes-2. with nothing after it. The last case needs a
    // file system that tells upper from lower case.
    const std::vector<NamingCase> cases{
        {"free name unchanged", {}, "cat.gif", "cat.gif"},
        {"first and second taken", {"cat.gif", "cat-2.gif"}, "cat.gif", "cat-3.gif"},
        {"gap is reused", {"cat.gif", "cat-3.gif"}, "cat.gif", "cat-2.gif"},
        {"no extension", {"notes"}, "notes", "notes-2."},
        {"only the last extension", {"cat.tar.gif"}, "cat.tar.gif", "cat.tar-2.gif"},
        {"a folder takes the name too", {"dir:x.gif"}, "x.gif", "x-2.gif"},
        {"other case is another name", {"CAT.GIF"}, "cat.gif", "cat.gif"},
    };
    for (const NamingCase &c : cases) {
        QTemporaryDir folder;
        for (const QString &taken : c.taken) {
            // The dir: prefix is a marker of this table, cut off by mid(4), and asks for a folder
            // instead of a file.
            if (taken.startsWith(QStringLiteral("dir:")))
                QDir(folder.path()).mkdir(taken.mid(4));
            else
                writeFile(QDir(folder.path()).filePath(taken), "x");
        }
        EXPECT_EQ(StickerCollection::uniqueFilename(c.name, folder.path()), c.expected) << c.label;
    }
}

TEST_F(StickerCollectionTest, ListingKeepsTheFiveExtensionsInAnyCaseHiddenAndFoldersIncluded)
{
    QDir().mkpath(stickerFolder());
    const QDir dir(stickerFolder());
    // Only the part after the last dot counts, so c.gif.bak is left out, and so is gif, which has
    // no dot at all.
    for (const char *name : {"CAT.PNG", "notes.txt", ".hidden.webp", "a.JPeG", "b.jpg", "c.gif.bak", "tiff.tiff", "gif"})
        writeFile(dir.filePath(name), "x");
    dir.mkdir(QStringLiteral("x.gif"));

    StickerCollection collection(stickerFolder());
    collection.load();

    QStringList listed = fileNames(collection.stickers());
    // Sorted because this test makes no demand on the order of a loaded list. Sorting goes by
    // character code: the dot, then capitals, then small letters.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{".hidden.webp", "CAT.PNG", "a.JPeG", "b.jpg", "x.gif"}));
    for (const StickerAsset &sticker : collection.stickers())
        EXPECT_FALSE(sticker.id.isNull());
}

TEST_F(StickerCollectionTest, FirstLaunchListsNothingAndCreatesNoFolderUntilTheFirstUpload)
{
    StickerCollection collection(stickerFolder());
    collection.load();
    EXPECT_TRUE(collection.stickers().empty());
    EXPECT_FALSE(QFileInfo::exists(stickerFolder()));

    EXPECT_TRUE(collection.upload({source("cat.gif", "GIF89a")}));
    EXPECT_TRUE(QFileInfo(stickerFolder()).isDir());
    EXPECT_EQ(fileNames(collection.stickers()), QStringList{"cat.gif"});
}

TEST_F(StickerCollectionTest, UploadCopiesInOrderUnderFreeNamesAndSkipsWhatTheListingWouldHide)
{
    StickerCollection collection(stickerFolder());
    const QString first = source("one/cat.gif", "first");
    const QString second = source("two/cat.gif", "second");
    const QString tiff = source("scan.tiff", "II*");
    const QString missing = root.filePath(QStringLiteral("picked/gone.png"));
    const QString notes = source("notes", "plain");
    const QString upper = source("DOG.WEBP", "dog");

    // Three of the six are stored and the call still returns true. The tiff and the file without
    // an extension are skipped, the missing one cannot be copied, and none of them stops the files
    // after it.
    EXPECT_TRUE(collection.upload({first, tiff, missing, second, notes, upper}));

    EXPECT_EQ(fileNames(collection.stickers()), (QStringList{"cat.gif", "cat-2.gif", "DOG.WEBP"}));
    // The contents show that the earlier source kept the plain name and the later one got the
    // number.
    EXPECT_EQ(readFile(collection.stickers()[0].path), "first");
    EXPECT_EQ(readFile(collection.stickers()[1].path), "second");
    EXPECT_FALSE(QFileInfo::exists(QDir(stickerFolder()).filePath("scan.tiff")));
    EXPECT_FALSE(QFileInfo::exists(QDir(stickerFolder()).filePath("notes")));

    // What was uploaded is what the next launch lists.
    StickerCollection relaunched(stickerFolder());
    relaunched.load();
    QStringList listed = fileNames(relaunched.stickers());
    listed.sort();
    // The hyphen sorts before the dot, which puts cat-2.gif ahead of cat.gif.
    EXPECT_EQ(listed, (QStringList{"DOG.WEBP", "cat-2.gif", "cat.gif"}));
}

TEST_F(StickerCollectionTest, UploadingAFileFromTheStickerFolderStoresASecondCopy)
{
    StickerCollection collection(stickerFolder());
    collection.upload({source("cat.gif", "GIF89a")});
    // The source itself occupies cat.gif, so its copy has to take the next free name.
    collection.upload({collection.stickers()[0].path});

    EXPECT_EQ(fileNames(collection.stickers()), (QStringList{"cat.gif", "cat-2.gif"}));
    EXPECT_EQ(readFile(collection.stickers()[1].path), "GIF89a");
    // With nothing stored, the upload returns false.
    EXPECT_FALSE(collection.upload({source("readme.txt", "x")}));
}

TEST_F(StickerCollectionTest, DeleteRemovesTheFileAndTheRecordEvenWhenTheFileIsAlreadyGone)
{
    StickerCollection collection(stickerFolder());
    collection.upload({source("a.png", "a"), source("b.png", "b"), source("c.png", "c")});
    // Copies, so that they still describe the removed stickers once the list has shrunk.
    const StickerAsset a = collection.stickers()[0];
    const StickerAsset b = collection.stickers()[1];

    EXPECT_TRUE(collection.remove(a));
    EXPECT_FALSE(QFileInfo::exists(a.path));

    // Deletes the file behind the collection's back; removing the sticker must still succeed and
    // drop its record.
    ASSERT_TRUE(QFile::remove(b.path));
    EXPECT_TRUE(collection.remove(b));
    EXPECT_EQ(fileNames(collection.stickers()), QStringList{"c.png"});

    // False here because the record is gone, not because the file is.
    EXPECT_FALSE(collection.remove(a));
}

TEST(StickerPicker, OffersExactlyTheFiveExtensions)
{
    const QStringList filters = StickerCollection::pickerNameFilters();
    // All patterns share a single filter entry, so the user sees every accepted type at once.
    ASSERT_EQ(filters.size(), 1);
    for (const char *pattern : {"*.gif", "*.png", "*.jpg", "*.jpeg", "*.webp", "*.GIF"})
        EXPECT_TRUE(filters[0].contains(QLatin1String(pattern))) << pattern;
    // As a substring this would match *.tiff too, so both spellings are ruled out.
    EXPECT_FALSE(filters[0].contains(QLatin1String("*.tif")));
}

} // namespace
} // namespace quorvel::shell
