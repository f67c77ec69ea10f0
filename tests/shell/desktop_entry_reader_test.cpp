/*
 * Checks the reader that turns a workspace's view of a desktop entry into a name, an id and a PNG
 * icon. A fake workspace answers from two maps keyed by path, one for entries and one for icon
 * names, so each test fills in just the part it needs. Icons go through real image files and the
 * real icon theme, which makes one expected result depend on the machine.
 */
#include "shell/desktop_entry_reader.h"

#include "platform/workspace.h"

#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

// Entries and their icon names by path, as a test sets them.
struct ListedWorkspace final : platform::Workspace {
    std::optional<platform::DesktopApplication> application(const std::string &path) override
    {
        const auto found = applications.find(path);
        return found == applications.end() ? std::nullopt : std::optional(found->second);
    }
    // An unknown path gives an empty list, not an error, so a missing entry reaches the reader as
    // one with no icon names.
    std::vector<std::string> iconNames(const std::string &path) override
    {
        const auto found = icons.find(path);
        return found == icons.end() ? std::vector<std::string>{} : found->second;
    }
    std::vector<platform::WindowOwner> runningApplications(const std::string &) override { return {}; }
    platform::ApplicationLaunch openApplication(const std::string &) override { return {}; }
    bool activate(const platform::WindowOwner &) override { return false; }
    bool openURL(const std::string &) override { return false; }
    std::map<std::string, platform::DesktopApplication> applications;
    std::map<std::string, std::vector<std::string>> icons;
};

class DesktopEntryReaderTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    ListedWorkspace workspace;
    // Declared after the workspace it is built on, so it is also destroyed before it.
    DesktopEntryReader reader{workspace};
};

TEST_F(DesktopEntryReaderTest, EntryComesFromTheWorkspace)
{
    const QString path = folder.filePath("Editor.desktop");
    workspace.applications[path.toStdString()] = {"org.example.Editor.desktop", "编辑器", path.toStdString(), {}};
    const auto entry = reader.read(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->desktopId, "org.example.Editor.desktop");
    EXPECT_EQ(entry->name, "编辑器");
    EXPECT_TRUE(entry->shown);
    EXPECT_FALSE(reader.read(folder.filePath("missing.desktop")));

    // What menus leave out, discovery leaves out too.
    workspace.applications[path.toStdString()].shown = false;
    EXPECT_FALSE(reader.read(path)->shown);
}

TEST_F(DesktopEntryReaderTest, IconIsASquarePngOfTheAskedSizeFromTheEntryIconFile)
{
    // Smaller than the 96 pixels asked for, so the size check below shows that the icon is scaled
    // up.
    QImage source(16, 16, QImage::Format_ARGB32);
    source.fill(Qt::red);
    const QString iconPath = folder.filePath("editor.png");
    ASSERT_TRUE(source.save(iconPath));
    const QString path = folder.filePath("Editor.desktop");
    // The first name resolves to nothing, so the reader has to go on to the second, which is a
    // file path and not a theme name.
    workspace.icons[path.toStdString()] = {"no-such-icon-name", iconPath.toStdString()};

    const auto png = reader.iconPNG(path, 96);
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    EXPECT_EQ(image.size(), QSize(96, 96));
    EXPECT_EQ(image.pixelColor(48, 48), QColor(Qt::red));
}

TEST_F(DesktopEntryReaderTest, AnUnreadableEntryOrAMissingIconGivesTheGenericIconOrNone)
{
    const QString plain = folder.filePath("Plain.desktop");
    workspace.icons[plain.toStdString()] = {"no-such-icon-name"};
    // Two ways to have no icon: a path the workspace does not know, and an entry whose one icon
    // name cannot be found.
    for (const QString &path : {folder.filePath("missing.desktop"), plain}) {
        SCOPED_TRACE(path.toStdString());
        const auto png = reader.iconPNG(path, 96);
        // Whether a generic icon exists depends on the installed theme, so the test asks Qt first
        // and expects either no image or a full 96 by 96 one.
        if (QIcon::fromTheme(QStringLiteral("application-x-executable")).isNull()) {
            EXPECT_FALSE(png);
        } else {
            ASSERT_TRUE(png);
            EXPECT_EQ(QImage::fromData(*png, "PNG").size(), QSize(96, 96));
        }
    }
}

} // namespace
} // namespace quorvel::shell
