/*
 * Checks how applications are found in folders, how one picked by hand is named, and which folders
 * are searched by default. The first two work on real files in a temporary folder plus a fake
 * reader that maps a path to its entry, so a file can exist without being readable as an entry.
 * Discovery filters by suffix and by what the reader says, then sorts; picking a file by hand
 * skips the menu filter. The folder tests set process environment variables instead and need no
 * files.
 */
#include "shell/application_discovery.h"

#include "support/fake_application_entries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel::shell {
namespace {

using testing::FakeApplicationEntries;

class ApplicationDiscoveryTest : public ::testing::Test {
protected:
    QString folder(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Creates an empty file and, if an entry is given, registers it under the same path. Without
    // one the file exists but the reader knows nothing of it, which stands for a broken entry.
    void entry(const QString &folder, const QString &name, std::optional<ApplicationEntry> read = std::nullopt)
    {
        const QString path = folder + u'/' + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (read)
            entries.entries.insert(path, *read);
    }

    QTemporaryDir root;
    FakeApplicationEntries entries;
};

TEST_F(ApplicationDiscoveryTest, ScansOneLevelInFolderOrderAndSortsByNameIgnoringCaseStably)
{
    const QString home = folder("home/applications");
    const QString system = folder("usr/share/applications");
    const QString local = folder("usr/local/share/applications");
    entry(home, "gedit.desktop", ApplicationEntry{"gedit.desktop", "Text Editor"});
    entry(home, "zeta.desktop", ApplicationEntry{"zeta.desktop", "zeta"});
    // The suffix match is case-sensitive and anchored at the end, so neither this file nor the
    // .bak one is listed, although the reader knows both.
    entry(home, "Foo.DESKTOP", ApplicationEntry{"Foo.DESKTOP", "Upper Suffix"});
    entry(home, "foo.desktop.bak", ApplicationEntry{"foo.desktop.bak", "Backup"});
    // A leading dot does not exclude a file: this one is expected in the result.
    entry(home, ".hidden.desktop", ApplicationEntry{".hidden.desktop", "Hidden"});
    QDir(home).mkpath("sub");
    // Readable and correctly named, but one level too deep, so it must not appear.
    entry(home + "/sub", "inner.desktop", ApplicationEntry{"sub-inner.desktop", "Inner"});
    entry(system, "gedit.desktop", ApplicationEntry{"gedit.desktop", "Text Editor"});
    entry(system, "Zeta.desktop", ApplicationEntry{"Zeta.desktop", "Zeta"});
    // Entries that do not read (broken, or their program missing) are no application.
    entry(system, "broken.desktop");
    // With an empty entry name the file name is used, and the suffix is taken off repeatedly:
    // "a.desktop.desktop" becomes "a", not "a.desktop".
    entry(system, "a.desktop.desktop", ApplicationEntry{"a.desktop.desktop", ""});
    entry(system, "unnamed.desktop", ApplicationEntry{"unnamed.desktop", ""});
    // Entries that menus leave out (the window manager's own, helpers, other desktops' tools).
    entry(system, "openbox.desktop", ApplicationEntry{"openbox.desktop", "Openbox", false});
    // A directory whose name has the right suffix is still no application.
    QDir(local).mkpath("dir.desktop");
    const QString aFile = root.filePath("not-a-folder");
    ASSERT_TRUE(QFile(aFile).open(QIODevice::WriteOnly));

    // The list mixes in a missing folder, a plain file and home a second time. The first two add
    // nothing, and the repeat must not list its entries twice.
    const std::vector<accounts::ManagedApp> found = discoverApplications(
        {home, root.filePath("missing"), aFile, system, local, home}, QStringLiteral(".desktop"), entries);

    struct Expected {
        QString id, name, path;
    };
    // Both gedit entries stay, because the same id under different paths does not count as a
    // duplicate. Names equal but for case keep folder order, so "zeta" from home comes before
    // "Zeta" from system.
    const std::vector<Expected> expected{
        {"a.desktop.desktop", "a", system + "/a.desktop.desktop"},
        {".hidden.desktop", "Hidden", home + "/.hidden.desktop"},
        {"gedit.desktop", "Text Editor", home + "/gedit.desktop"},
        {"gedit.desktop", "Text Editor", system + "/gedit.desktop"},
        {"unnamed.desktop", "unnamed", system + "/unnamed.desktop"},
        {"zeta.desktop", "zeta", home + "/zeta.desktop"},
        {"Zeta.desktop", "Zeta", system + "/Zeta.desktop"},
    };
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].id, expected[i].id) << i;
        EXPECT_EQ(found[i].name, expected[i].name) << i;
        EXPECT_EQ(found[i].path, expected[i].path) << i;
        EXPECT_EQ(found[i].subtitle, "系统应用");
        EXPECT_EQ(found[i].systemSymbol, "app.fill");
    }
}

TEST_F(ApplicationDiscoveryTest, APickedFileIsNamedByItsEntryElseByItsFileName)
{
    const QString apps = folder("apps");
    entry(apps, "org.example.Viewer.desktop", ApplicationEntry{"org.example.Viewer.desktop", "Viewer"});
    entry(apps, "Foo.v2.desktop");

    const accounts::ManagedApp viewer = pickedApplication(apps + "/org.example.Viewer.desktop", entries);
    EXPECT_EQ(viewer, (accounts::ManagedApp{"org.example.Viewer.desktop", "Viewer", "手动添加",
                                            apps + "/org.example.Viewer.desktop", "app.fill"}));
    // The user may still pick by hand what menus leave out.
    entry(apps, "helper.desktop", ApplicationEntry{"helper.desktop", "Helper", false});
    EXPECT_EQ(pickedApplication(apps + "/helper.desktop", entries).name, "Helper");
    const accounts::ManagedApp unreadable = pickedApplication(apps + "/Foo.v2.desktop", entries);
    // With no entry to supply a desktop id, the full path serves as the id. The name loses only
    // the final suffix, so the inner dot in "Foo.v2" stays.
    EXPECT_EQ(unreadable.id, apps + "/Foo.v2.desktop");
    EXPECT_EQ(unreadable.name, "Foo.v2");
}

// A null pointer means the variable is unset, while "" means it is set but empty; the table covers
// both.
struct FolderCase {
    const char *label;
    const char *dataHome;
    const char *dataDirs;
    QStringList expected;
};

TEST(ApplicationFolders, FollowTheXdgVariablesWithTheirDefaults)
{
    const QString home = QDir::homePath();
    // In the third case ":/a::rel:/a/" splits into an empty part, "/a", another empty part, "rel"
    // and "/a/". The empty and relative parts are dropped, and "/a/" equals "/a" once its slash is
    // gone, so a single folder remains.
    const std::vector<FolderCase> cases{
        {"both unset", nullptr, nullptr,
         {home + "/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"both set", "/data/home", "/a:/b/",
         {"/data/home/applications", "/a/applications", "/b/applications"}},
        {"relative and empty entries are ignored", "relative", ":/a::rel:/a/",
         {home + "/.local/share/applications", "/a/applications"}},
        {"empty variables take the defaults", "", "",
         {home + "/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
    };
    for (const FolderCase &c : cases) {
        // Both variables are set or cleared on every pass, so no value carries over from the case
        // before.
        c.dataHome ? qputenv("XDG_DATA_HOME", c.dataHome) : qunsetenv("XDG_DATA_HOME");
        c.dataDirs ? qputenv("XDG_DATA_DIRS", c.dataDirs) : qunsetenv("XDG_DATA_DIRS");
        EXPECT_EQ(applicationFolders(), c.expected) << c.label;
    }
}

} // namespace
} // namespace quorvel::shell
