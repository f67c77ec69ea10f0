/*
 * Runs the application model against a pairing service on test doubles and checks both directions
 * of traffic between them. Changes in the services reach the model's own copies through the event
 * loop, so tests compare the two sides before and after a drain. Edits to the managed applications
 * go the other way, out to the paired device as messages that the tests collect and count.
 * Settings, stickers and entry files live in a temporary folder, which lets a second model be
 * built over the same stored state.
 */
#include "shell/app_model.h"

#include "desktop/pairing/pairing_fixture.h"
#include "desktop/window_capture_service.h"
#include "support/capture_doubles.h"
#include "support/fake_application_entries.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

namespace quorvel::testing {
namespace {

using accounts::ManagedApp;
using shell::AppModel;

// Counts the authorization prompts and shows nothing, so a test can tell whether the model asked;
// restart guidance is accepted and dropped.
struct RecordingPrompts final : shell::PermissionPrompts {
    void presentApplicationForAuthorization() override { ++presented; }
    void presentRestartGuidance(const shell::RestartGuidance &) override {}
    int presented = 0;
};

// Reads an empty result and discards writes, both without suspending, so account storage never
// adds a wait or data of its own to these tests.
struct IdleAccountApps final : shell::AccountAppsStore {
    QCoro::Task<shell::AccountAppsRead> read() override { co_return shell::AccountAppsRead{}; }
    QCoro::Task<> write(std::vector<ManagedApp>) override { co_return; }
};

// The model over a pairing service built on doubles, with a real capture service over
// scripted capture, settings and stickers in a temporary folder.
class AppModelTest : public PairingServiceTest {
protected:
    void SetUp() override
    {
        PairingServiceTest::SetUp();
        ASSERT_TRUE(home.isValid());
        createModel();
    }
    void TearDown() override
    {
        // The model was built over the pairing service and the fixture's doubles, so it goes
        // first, while the base fixture still has them standing.
        model.reset();
        PairingServiceTest::TearDown();
    }
    void createModel()
    {
        // Can be called again after a reset: the new model gets the same settings and folders,
        // which is how a test checks what was stored.
        model = std::make_unique<AppModel>(AppModel::Dependencies{
            *service, captureService, settings, home.filePath("Stickers"), {home.filePath("applications")},
            ".desktop", entries, permissions, [this] { ++accessibilityRequests; }, prompts, accountApps, clock});
    }
    // A desktop entry file that exists, with its entry and icon known to the reader.
    ManagedApp installedApp(const QString &name)
    {
        const QString path = home.filePath(name + ".desktop");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file on disk and the fake's two maps are set separately, so a test can delete the
        // file or drop the icon and leave the rest in place.
        entries.entries.insert(path, {name + ".desktop", name});
        entries.icons.insert(path, QByteArray("png:") + name.toUtf8());
        return ManagedApp{name + ".desktop", name, "系统应用", path, "app"};
    }

    // Declaration order matters from here on: the settings path is taken from this folder, and the
    // capture service is built from the capture system and encoders declared before it.
    QTemporaryDir home;
    QSettings settings{home.filePath("settings.ini"), QSettings::IniFormat};
    ScriptedCaptureSystem captureSystem;
    ScriptedEncoderFactory encoders;
    desktop::WindowCaptureService captureService{{displays, captureSystem, encoders, permissions, clock}};
    shell::testing::FakeApplicationEntries entries;
    RecordingPrompts prompts;
    IdleAccountApps accountApps;
    int accessibilityRequests = 0;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelTest, MirrorsFollowTheServicesOnePassLate)
{
    // Nothing has run the loop yet, so these are the model's own starting texts, not values taken
    // from the services.
    EXPECT_EQ(model->pairingCode(), "------");
    EXPECT_EQ(model->pairingURL(), "等待网络地址");
    EXPECT_EQ(model->captureStatus(), "正在准备窗口采集");
    EXPECT_EQ(model->captureDisplayName(), "主显示器");
    EXPECT_EQ(model->selectedSection(), AppModel::Section::dashboard);
    EXPECT_EQ(model->emojiSlides().size(), shell::EmojiSlide::defaults().size());

    drainEvents();
    EXPECT_EQ(model->pairingURL(), "正在准备安全配对服务");
    EXPECT_EQ(model->captureStatus(), "准备投送这台电脑的主显示器");

    service->setStatus("新状态");
    pair("Headset A");
    // pair() ran the loop: both changes have arrived, and the timeline with them.
    EXPECT_EQ(model->pairingURL().toStdString(), service->status());
    EXPECT_EQ(model->connectedDevices(), QStringList{"Headset A"});
    EXPECT_EQ(model->pairingDiagnostics().size(), service->diagnosticEvents().size());

    service->setStatus("再次变化");
    // The service already holds the new text here; the model's copy still has the old one until
    // the loop runs.
    EXPECT_NE(model->pairingURL(), "再次变化");
    drainEvents();
    EXPECT_EQ(model->pairingURL(), "再次变化");
}

TEST_F(AppModelTest, ListenerMakesACodeOnlyWhileTheMirrorHoldsNone)
{
    drainEvents();
    model->startPairingListener();
    // Asked of the service, not the model: the display read begins inside the call, while the
    // model's copy of the status waits for the loop.
    EXPECT_EQ(captureService.status(), "正在读取这台电脑的主显示器…");
    const std::string first = service->pairingCode();
    ASSERT_NE(first, "------");
    EXPECT_EQ(model->pairingCode(), "------"); // not yet mirrored
    drainEvents();
    EXPECT_EQ(model->pairingCode().toStdString(), first);
    EXPECT_EQ(model->captureStatus(), captureService.status());
    EXPECT_EQ(model->captureDisplayName(), captureService.displayName());
    EXPECT_NE(captureService.status(), "正在读取这台电脑的主显示器…");

    // A later sign-in keeps the code: only the display is read again.
    const auto starts = [this] {
        // Listener starts are counted by their prefix in the manager's call log, so a second start
        // would show as a higher count even if the code stayed the same.
        return std::count_if(manager->calls().begin(), manager->calls().end(),
                             [](const std::string &call) { return call.starts_with("start "); });
    };
    const auto startsBefore = starts();
    model->startPairingListener();
    model->refreshCaptureWindows();
    drainEvents();
    EXPECT_EQ(service->pairingCode(), first);
    EXPECT_EQ(starts(), startsBefore);
}

TEST_F(AppModelTest, EachAddedApplicationSendsTheWholeListWithIcons)
{
    pair();
    const std::vector<ManagedApp> apps{installedApp("Editor"), installedApp("Viewer"), installedApp("Player")};
    for (const ManagedApp &app : apps)
        model->addApp(app);
    // A fourth message here would break the count of three below.
    model->addApp(apps[1]); // already managed: nothing stored, nothing sent
    drainEvents();

    const auto lists = sentOf<msg::ShortcutApplications>();
    ASSERT_EQ(lists.size(), 3u);
    // Message number count must hold the first count applications in the order they were added:
    // the first has Editor, the second Editor and Viewer, the third all three.
    for (std::size_t count = 1; count <= 3; ++count) {
        const auto &sentApps = lists[count - 1].applications;
        ASSERT_EQ(sentApps.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const QString name = apps[i].name;
            EXPECT_EQ(sentApps[i].id, apps[i].id.toStdString());
            EXPECT_EQ(sentApps[i].name, name.toStdString());
            EXPECT_EQ(sentApps[i].bundleIdentifier, (name + ".desktop").toStdString());
            const std::string png = "png:" + name.toStdString();
            EXPECT_EQ(sentApps[i].iconPNGData, transport::Bytes(png.begin(), png.end()));
        }
    }
    EXPECT_TRUE(entries.iconSizes.count() > 0);
    // Every icon request must ask for size 96; the check above keeps this from passing when no
    // icon was requested at all.
    EXPECT_EQ(entries.iconSizes.count(96), entries.iconSizes.count());

    // Stored at once: a new model reads the same list.
    model.reset();
    createModel();
    EXPECT_EQ(model->managedApps(), apps);
}

TEST_F(AppModelTest, OfferedApplicationsLeaveOutMissingFilesAndMissingIcons)
{
    pair();
    ManagedApp kept = installedApp("Kept");
    // Two different gaps: this entry keeps its file but loses its icon, so it is offered without
    // one, while the next loses its file and is not offered.
    entries.icons.remove(kept.path);
    ManagedApp gone = installedApp("Gone");
    QFile::remove(gone.path);
    model->replaceManagedApplications({gone, kept});
    drainEvents();

    const auto lists = sentOf<msg::ShortcutApplications>();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].applications.size(), 1u);
    EXPECT_EQ(lists[0].applications[0].id, "Kept.desktop");
    EXPECT_FALSE(lists[0].applications[0].iconPNGData);
    // Leaving an application out of the message does not drop it from the managed list, so both
    // are still there.
    EXPECT_EQ(model->managedApps().size(), 2u);

    model->removeApp(kept);
    drainEvents();
    const auto after = sentOf<msg::ShortcutApplications>();
    ASSERT_EQ(after.size(), 2u);
    // Removing the last offered application still sends a message, now with an empty list, so the
    // device learns that nothing is left. The missing one stays unsent.
    EXPECT_TRUE(after[1].applications.empty());
}

TEST_F(AppModelTest, AReplaceOrRemoveThatChangesNothingStillSendsTheListButNotifiesNoView)
{
    pair();
    const ManagedApp editor = installedApp("Editor");
    model->replaceManagedApplications({editor});
    drainEvents();
    clearSent();
    // Created after the first replace has drained, so the notification from that real change is
    // not counted.
    QSignalSpy changed(model.get(), &AppModel::managedAppsChanged);

    struct Case {
        const char *label;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"replace with the same list", [&] { model->replaceManagedApplications({editor}); }},
        {"remove an id that is not managed", [&] { model->removeApp(ManagedApp{"Other.desktop", "Other", "", "/x", ""}); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].act();
        drainEvents();
        const auto lists = sentOf<msg::ShortcutApplications>();
        // The sent messages are cleared once before the loop and not between cases, so they add
        // up: one after the first case, two after the second.
        ASSERT_EQ(lists.size(), i + 1) << cases[i].label;
        ASSERT_EQ(lists.back().applications.size(), 1u) << cases[i].label;
        EXPECT_EQ(lists.back().applications[0].id, "Editor.desktop") << cases[i].label;
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model->managedApps(), std::vector<ManagedApp>{editor});
}

TEST_F(AppModelTest, CallbacksDoNothingOnceTheModelIsGone)
{
    model->addApp(installedApp("Editor"));
    permissions.setScreenRecordingGranted(false);
    pair();

    struct Case {
        bool modelAlive;
        std::size_t offered;
        int prompted;
    };
    // The live case has to come first, since the reset in the second cannot be undone. With the
    // model alive, the one added application is offered and one prompt appears. Once it is gone
    // the service still sends a list, but an empty one, and the streaming request prompts nobody.
    for (const Case c : {Case{true, 1, 1}, Case{false, 0, 0}}) {
        SCOPED_TRACE(c.modelAlive);
        if (!c.modelAlive)
            model.reset();
        prompts.presented = 0;
        clearSent();
        service->publishShortcutApplications();
        deliver(msg::StartStreaming{});
        const auto lists = sentOf<msg::ShortcutApplications>();
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].applications.size(), c.offered);
        EXPECT_EQ(prompts.presented, c.prompted);
        advance(std::chrono::seconds(2));
    }
}

TEST(AppModelSection, TitlesNameTheSectionsInSidebarOrder)
{
    QStringList titles;
    for (AppModel::Section section : AppModel::allSections()) {
        titles.append(AppModel::title(section));
        EXPECT_EQ(AppModel::sectionFromTitle(AppModel::title(section)), section);
    }
    EXPECT_EQ(titles, (QStringList{"投屏连接", "桌面应用", "表情包", "账户与个人资料", "关于"}));
    // The lookup wants the exact title: one trailing space is enough to give no section.
    EXPECT_EQ(AppModel::sectionFromTitle("关于 "), std::nullopt);
}

} // namespace
} // namespace quorvel::testing
