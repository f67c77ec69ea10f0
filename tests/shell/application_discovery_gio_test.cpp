// The library as GIO reads the entries a desktop really has: only what can be launched and what
// menus offer, under the entry's Name.
#include "support/fake_window_system.h"
#include "platform/linux/gio_workspace.h"
#include "shell/application_discovery.h"
#include "shell/desktop_entry_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace quorvel::shell {
namespace {

// Writes real entry files and runs them through the whole chain, from discovery through the reader
// to the GIO workspace, with a fake only for the window system. The table pairs each file with the
// name it should be listed under, so a new rule needs one more row and no new code.
TEST(ApplicationDiscoveryWithGio, OffersOnlyLaunchableShownEntriesUnderTheirName)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // Both variables are set before any GIO call, because GLib keeps the values it first reads.
    // The desktop name matters for the entry limited to KDE: it differs from KDE, so that entry
    // must be left out.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "QuorvelTest");
    const QString folder = data.filePath(QStringLiteral("applications"));
    ASSERT_TRUE(QDir().mkpath(folder));

    struct Case {
        const char *file;
        const char *body; // after the group header
        const char *listedAs; // nullptr: not offered
    };
    // Entries meant to be offered run "true", a program expected on the PATH. The rejected ones
    // each carry one reason of their own, so a failure points to a single rule.
    const std::vector<Case> cases{
        {"org.example.Editor.desktop", "Type=Application\nName=编辑器\nExec=true %F\n", "编辑器"},
        {"viewer.desktop", "Type=Application\nName=Viewer\nTryExec=true\nExec=true\n", "Viewer"},
        {"hidden.desktop", "Type=Application\nName=Hidden\nExec=true\nHidden=true\n", nullptr},
        {"nodisplay.desktop", "Type=Application\nName=Helper\nExec=true\nNoDisplay=true\n", nullptr},
        {"kcm_other.desktop", "Type=Application\nName=Other Desktop Settings\nExec=true\nOnlyShowIn=KDE;\n", nullptr},
        {"tryexec-missing.desktop", "Type=Application\nName=Not Installed\nTryExec=/nonexistent/tool\nExec=true\n", nullptr},
        {"exec-missing.desktop", "Type=Application\nName=Gone\nExec=/nonexistent/gone --flag\n", nullptr},
        {"exec-not-on-path.desktop", "Type=Application\nName=Gone Too\nExec=quorvel-no-such-program\n", nullptr},
        {"broken.desktop", "this is = not [a desktop entry\n\x01\x02", nullptr},
        {"link.desktop", "Type=Link\nName=A Link\nURL=https://example.com\n", nullptr},
    };
    for (const Case &c : cases) {
        std::ofstream out(QDir(folder).filePath(QString::fromLatin1(c.file)).toStdString());
        // The broken file gets no group header, so it fails as a whole file and not because of one
        // bad key.
        if (std::string_view(c.file) != "broken.desktop")
            out << "[Desktop Entry]\n";
        out << c.body;
    }

    quorvel::testing::FakeWindowSystem windows;
    platform::GioWorkspace workspace(windows);
    DesktopEntryReader reader(workspace);
    const std::vector<accounts::ManagedApp> found = discoverApplications({folder}, QStringLiteral(".desktop"), reader);

    // Whichever order the locale sorts 编辑器 and Viewer in.
    std::map<std::string, std::string> offered;
    // Keyed by file name, so the comparison does not depend on sort order; the loop below builds
    // the expected map with the same keys.
    for (const auto &app : found)
        offered[QFileInfo(app.path).fileName().toStdString()] = app.name.toStdString();
    std::map<std::string, std::string> expected;
    for (const Case &c : cases)
        if (c.listedAs)
            expected[c.file] = c.listedAs;
    EXPECT_EQ(offered, expected);
    const auto editor = std::find_if(found.begin(), found.end(),
                                     [](const accounts::ManagedApp &app) { return app.name == QStringLiteral("编辑器"); });
    // Stops here if the entry is absent, since the next line dereferences the iterator.
    ASSERT_NE(editor, found.end());
    EXPECT_EQ(editor->id, "org.example.Editor.desktop");
}

} // namespace
} // namespace quorvel::shell
