// The whole application as a user runs it: the window offscreen over the assembled desktop on
// Xorg with openbox, the real keyring, avahi and QUIC on loopback, the local account service,
// and tools/peer as the headset.
#include "app/quorvel_app.h"
#include "desktop_fixture.h"
#include "peer_process.h"
#include "platform/linux/consent_permission_probe.h"
#include "shell/system_permissions.h"
#include "support/event_loop.h"
#include "support/local_account_service.h"
#include "support/scene_settling.h"
#include "support/x_server.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

Q_IMPORT_QML_PLUGIN(Quorvel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_AccountsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvel_ShellPlugin)

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *publishedStatus = "已发布本地安全配对服务";

class QuorvelAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sockets.isValid() && identity.isValid() && userFolders.isValid());
        // Settings, stickers and desktop entries of this test alone: tests run side by side.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(userFolders.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(userFolders.filePath(QStringLiteral("data"))));
        // The single-instance socket lives in the temporary folder: one of this test's own.
        qputenv("TMPDIR", QFile::encodeName(sockets.path()));
        app::QuorvelApp::prepareApplication();
        x.exportDisplay();
        QSettings settings;
        settings.clear();
        for (const auto permission : platform::allDesktopPermissions)
            settings.setValue(platform::ConsentPermissionProbe::settingsKey(permission), true);
        settings.sync();
        writeDesktopEntry();
    }
    void TearDown() override
    {
        if (application && application->store().isAuthenticated())
            runTask(application->store().signOut());
        application.reset();
        drainEvents();
    }

    void launch()
    {
        app::QuorvelApp::Options options;
        options.pairing.displayName = x.display();
        options.pairing.keychainSchema = "com.quorvel.test." + QUuid::createUuid().toString(QUuid::Id128).toStdString();
        options.pairing.identitySettings = [path = identity.filePath("identity.ini")] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        options.pairing.locateHelper = [] { return std::optional<QString>(QStringLiteral(QUORVEL_GANTRY_PATH)); };
        options.account.baseURL = accounts.baseURL();
        options.account.keychainService =
            QStringLiteral("com.quorvel.test.app.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        application = std::make_unique<app::QuorvelApp>(std::move(options));
        application->start();
    }
    QQuickWindow *window() { return application->window(); }
    // Every item of the scene, overlay included: delegates and sheets are no QObject children.
    std::vector<QQuickItem *> items()
    {
        std::vector<QQuickItem *> found;
        if (!window())
            return found;
        std::vector<QQuickItem *> pending{window()->contentItem()};
        while (!pending.empty()) {
            QQuickItem *next = pending.back();
            pending.pop_back();
            found.push_back(next);
            for (QQuickItem *child : next->childItems())
                pending.push_back(child);
        }
        return found;
    }
    QQuickItem *item(const QString &name)
    {
        for (QQuickItem *each : items())
            if (each->objectName() == name)
                return each;
        return nullptr;
    }
    bool shown(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // Shown and done appearing: a sheet fades in, and a click during that can miss it.
    bool settled(const QString &name)
    {
        QQuickItem *found = item(name);
        if (!found || !found->isVisible())
            return false;
        for (QQuickItem *each = found; each; each = each->parentItem())
            if (each->opacity() < 1)
                return false;
        return true;
    }
    void click(const QString &name)
    {
        ASSERT_TRUE(settle(*window()));
        ASSERT_TRUE(runUntil([&] { return settled(name); })) << name.toStdString();
        QQuickItem *target = item(name);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre);
        ASSERT_TRUE(settle(*window()));
    }
    // Clicks `name` until `done` holds. Pages and sheets move in with animations, which a busy
    // machine slows down, and a click on an item still moving can miss it.
    void clickUntil(const QString &name, const std::function<bool()> &done)
    {
        for (int attempt = 0; attempt < 5 && !done(); ++attempt) {
            if (settled(name))
                click(name);
            if (runUntil(done, 2s))
                return;
        }
        ASSERT_TRUE(done()) << "clicking " << name.toStdString();
    }
    // The code the dashboard shows, one box per character.
    QString shownCode()
    {
        QString code;
        for (int index = 0; index < 6; ++index) {
            QQuickItem *box = item(QStringLiteral("codeBox_%1").arg(index));
            if (!box)
                return {};
            code += box->property("modelData").toString();
        }
        return code;
    }
    void signIn(const QString &phone)
    {
        accounts::MacAuthSessionStore &store = application->store();
        const auto receipt = runTask(store.requestCode(phone, accounts::VerificationPurpose::login));
        ASSERT_TRUE(receipt && *receipt && (*receipt)->developmentCode) << store.message().toStdString();
        ASSERT_TRUE(runTask(store.loginWithSMS(phone, *(*receipt)->developmentCode)));
        ASSERT_TRUE(store.isAuthenticated()) << store.message().toStdString();
    }
    static QString newPhone()
    {
        return QStringLiteral("139%1").arg(QRandomGenerator::global()->bounded(100000000), 8, 10, QLatin1Char('0'));
    }
    // `settle`: let the window finish what it shows first; the restoring state is taken at once.
    void screenshot(const QString &name, bool settle = true)
    {
        if (settle) {
            ASSERT_TRUE(runUntil([&] { return !imageLoading(window()->contentItem()); }));
            ASSERT_TRUE(quorvel::testing::settle(*window()));
        }
        QDir().mkpath(QStringLiteral(QUORVEL_SCREENSHOT_DIR));
        const QImage image = window()->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral(QUORVEL_SCREENSHOT_DIR "/app-%1.png").arg(name)));
    }
    bool published()
    {
        return runUntil([&] { return application->model().pairingService().status() == publishedStatus; }, 20s);
    }
    std::vector<nlohmann::json> uploads()
    {
        std::vector<nlohmann::json> lists;
        for (const auto &request : accounts.receivedRequests("/api/v1/users/me/common-info/mac.shortcuts.v1"))
            lists.push_back(nlohmann::json::parse(request["body"].get<std::string>())["value"]);
        return lists;
    }
    void writeDesktopEntry()
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QDir().mkpath(folder);
        entryPath = QDir(folder).filePath(QStringLiteral("quorvel-test-notes.desktop"));
        QFile entry(entryPath);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Quorvel Test Notes\nExec=true\nIcon=text-x-generic\n");
    }

    XorgDummyServer x{{.windowManager = true}};
    LocalAccountService accounts;
    QTemporaryDir userFolders;
    QTemporaryDir sockets;
    QTemporaryDir identity;
    QString entryPath;
    std::unique_ptr<app::QuorvelApp> application;
};

TEST_F(QuorvelAppTest, LaunchWithoutSessionShowsTheSignInView)
{
    launch();
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->title(), QStringLiteral("Oribel"));
    EXPECT_EQ(window()->minimumSize(), QSize(1120, 720));
    EXPECT_TRUE(application->store().isRestoring());
    EXPECT_TRUE(shown(QStringLiteral("restoringView")));
    EXPECT_EQ(item(QStringLiteral("restoringLabel"))->property("text").toString(), QStringLiteral("正在检查登录状态…"));
    screenshot(QStringLiteral("restoring"), false);

    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    EXPECT_FALSE(shown(QStringLiteral("restoringView")));
    EXPECT_FALSE(item(QStringLiteral("mainSplitView")));
    screenshot(QStringLiteral("sign-in"));
    // No sign-in work: no code was made.
    drainEvents();
    EXPECT_EQ(application->model().pairingCode(), shell::AppModel::unsetPairingCode);
}

TEST_F(QuorvelAppTest, DeclinedConsentShowsTheGuidanceOnceAndTheButtonAsksAgain)
{
    QSettings().remove(platform::ConsentPermissionProbe::settingsKey(platform::DesktopPermission::screenCapture));
    launch();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    signIn(newPhone());
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("consentDeny")); }));

    // Answering the dialog is the user's return to the app, here 1.5 s or more after the prompt.
    // The sign-in work asks before it reads the account, and the new account then gets the
    // local list: after that upload the ask is surely behind us.
    ASSERT_TRUE(runUntil([&] { return uploads().size() == 1; }, 20s));
    const auto lastAsk = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() - lastAsk > shell::SystemPermissions::restartGuidanceDelay; }));
    clickUntil(QStringLiteral("consentDeny"), [&] { return shown(QStringLiteral("restartButton")); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(item(QStringLiteral("restartMessage"))->property("text").toString(), QStringLiteral("权限尚未授权"));
    EXPECT_FALSE(application->model().permissions().hasScreenCaptureAccess());
    screenshot(QStringLiteral("restart-guidance"));

    // The guidance shows once; the dashboard's button brings the dialog back, and allowing grants.
    clickUntil(QStringLiteral("restartButton"), [&] { return !shown(QStringLiteral("restartButton")); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("screenCaptureButton")); }));
    clickUntil(QStringLiteral("screenCaptureButton"), [&] { return shown(QStringLiteral("consentAllow")); });
    ASSERT_FALSE(HasFatalFailure());
    clickUntil(QStringLiteral("consentAllow"), [&] { return application->model().permissions().hasScreenCaptureAccess(); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(item(QStringLiteral("screenCaptureButton"))->property("text").toString(), QStringLiteral("屏幕录制已授权"));
    EXPECT_FALSE(shown(QStringLiteral("restartButton")));
}

// After "not now" for control, every input event the headset sends needs the permission: the
// dialog does not come back for them, and only the dashboard's button asks again.
TEST_F(QuorvelAppTest, DeclinedControlIsNotAskedAgainForEachHeadsetEvent)
{
    QSettings().remove(platform::ConsentPermissionProbe::settingsKey(platform::DesktopPermission::accessibility));
    launch();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    signIn(newPhone());
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("consentDeny")); }));
    clickUntil(QStringLiteral("consentDeny"), [&] { return !shown(QStringLiteral("consentDeny")); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(published());

    const QString input = userFolders.filePath(QStringLiteral("input.jsonl"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"pointerGesture":{"id":7,"isActive":true}})" "\n");
        for (int i = 1; i < 50; ++i)
            file.write(QStringLiteral(R"({"pointerDelta":{"gestureID":7,"dx":5,"dy":5,"sequence":%1}})" "\n")
                           .arg(i).toUtf8());
    }
    PeerProcess peer({"--code", QString::fromStdString(application->model().pairingService().pairingCode()),
                      "--input", input, "--hold"});
    // Each event is answered with the permission states, after the app has handled it.
    const auto answered = [&] {
        std::size_t states = 0;
        for (const auto &line : peer.lines())
            states += line.contains("controlPermission");
        return states;
    };
    bool askedAgain = false;
    EXPECT_TRUE(runUntil([&] {
        askedAgain = askedAgain || shown(QStringLiteral("consentDeny"));
        return answered() > 50;
    }, 30s)) << answered() << " answers";
    EXPECT_FALSE(askedAgain || shown(QStringLiteral("consentDeny")));
    EXPECT_FALSE(application->model().permissions().hasAccessibilityAccess());
    peer.closeInput();
    EXPECT_TRUE(peer.finish().finished);

    // The user's own press still asks (once the guidance, if it came, is closed).
    if (shown(QStringLiteral("restartButton")))
        clickUntil(QStringLiteral("restartButton"), [&] { return !shown(QStringLiteral("restartButton")); });
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("accessibilityButton")); }));
    clickUntil(QStringLiteral("accessibilityButton"), [&] { return shown(QStringLiteral("consentAllow")); });
}

TEST_F(QuorvelAppTest, SignedInWindowServesTheHeadsetAndSignOutKeepsTheCode)
{
    launch();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    const QString phone = newPhone();
    signIn(phone);
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("dashboardView")); }));
    ASSERT_TRUE(runUntil([&] { return shownCode() != shell::AppModel::unsetPairingCode && !shownCode().isEmpty(); }))
        << shownCode().toStdString() << " / " << application->model().pairingCode().toStdString();
    const QString code = shownCode();
    ASSERT_TRUE(published());

    const ChangingScreen changing(x.display());
    const PeerRun run = runPeer({"--code", code, "--name", "Test Headset", "--stream", "--frames", "3"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_GE(run.frames().size(), 3u) << run.errors;
    screenshot(QStringLiteral("signed-in"));

    // The new account held no list, so it received the local one; adding from the library
    // then sends exactly one upload.
    ASSERT_TRUE(runUntil([&] { return uploads().size() == 1; }));
    accounts.clearReceivedRequests();
    application->model().setSelectedSection(shell::AppModel::Section::apps);
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("libraryButton")); }));
    clickUntil(QStringLiteral("libraryButton"), [&] { return shown(QStringLiteral("libraryList")); });
    ASSERT_FALSE(HasFatalFailure());
    // The list makes rows only for what is in view: search for the entry first.
    item(QStringLiteral("librarySearch"))->forceActiveFocus();
    for (const char c : std::string("Quorvel Test"))
        QTest::keyClick(window(), c);
    QQuickItem *row = nullptr;
    const auto findRow = [&] {
        for (QQuickItem *candidate : items()) {
            if (candidate->objectName().startsWith(QStringLiteral("libraryRow_")) &&
                candidate->property("modelData").value<QVariantMap>().value(QStringLiteral("path")).toString() == entryPath)
                row = candidate;
        }
        return row != nullptr;
    };
    ASSERT_TRUE(runUntil(findRow)) << "the library lists the desktop entry";
    QQuickItem *add = nullptr;
    std::vector<QQuickItem *> pending{row};
    while (!pending.empty() && !add) {
        QQuickItem *next = pending.back();
        pending.pop_back();
        if (next->objectName() == QStringLiteral("addLibraryAppButton"))
            add = next;
        for (QQuickItem *child : next->childItems())
            pending.push_back(child);
    }
    ASSERT_TRUE(add);
    const QPoint centre = add->mapToScene(QPointF(add->width() / 2, add->height() / 2)).toPoint();
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(runUntil([&] { return uploads().size() == 1 && !application->model().accountSync().isUploading(); }));
    drainEvents(); // a second upload of the same change would have started by now
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(sent[0][0]["path"], entryPath.toStdString());

    // The account page reads the signed-in account from the session store.
    application->model().setSelectedSection(shell::AppModel::Section::account);
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("settingsAvatar")); }));
    screenshot(QStringLiteral("account"));

    // Signing out returns to the sign-in view; the code and the transport stay.
    const std::string status = application->model().pairingService().status();
    application->windowSource().signOut();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    EXPECT_FALSE(item(QStringLiteral("mainSplitView")));
    EXPECT_EQ(application->model().pairingCode(), code);
    EXPECT_EQ(application->model().pairingService().status(), status);

    // A local change while signed out, then the account's list replaces it at the next sign-in.
    application->model().replaceManagedApplications({});
    signIn(phone);
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("mainSplitView")); }));
    application->model().setSelectedSection(shell::AppModel::Section::dashboard);
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("dashboardView")); }));
    ASSERT_TRUE(runUntil([&] { return application->model().managedApps().size() == 1; }));
    EXPECT_EQ(application->model().managedApps()[0].path, entryPath);
    EXPECT_EQ(shownCode(), code);
}

// The dashboard lists the headset while it is there, and says how it left: with a goodbye, or by
// falling silent (killed, as when its app dies), with the reason; the next headset replaces that.
TEST_F(QuorvelAppTest, TheDashboardFollowsAHeadsetThatLeavesOrFallsSilent)
{
    launch();
    signIn(newPhone());
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("dashboardView")); }));
    ASSERT_TRUE(published());
    const auto status = [&] { return item(QStringLiteral("pairingStatus"))->property("text").toString(); };
    const auto listed = [&] {
        QStringList names;
        for (QQuickItem *each : items())
            if (each->objectName() == QStringLiteral("deviceName") && each->isVisible())
                names << each->property("text").toString();
        return names;
    };
    const auto heading = [&] { return item(QStringLiteral("devicesHeading"))->property("text").toString(); };
    const QString code = shownCode();

    const auto served = [&](PeerProcess &peer, const QString &name) {
        EXPECT_TRUE(peer.waitForLine([](const auto &line) { return line.contains("shortcutApplications"); }));
        EXPECT_TRUE(runUntil([&] { return listed() == QStringList{name} && heading() == QStringLiteral("已连接设备"); }))
            << listed().join(u',').toStdString();
        EXPECT_EQ(status(), QStringLiteral("已安全连接 ") + name);
    };

    PeerProcess leaving({"--code", code, "--name", "Leaving", "--hold"});
    served(leaving, QStringLiteral("Leaving"));
    leaving.closeInput(); // it says goodbye
    EXPECT_TRUE(leaving.finish().finished);
    EXPECT_TRUE(runUntil([&] { return listed().isEmpty() && heading() == QStringLiteral("暂无已连接设备"); }));
    EXPECT_EQ(status(), QStringLiteral("Vision Pro 已断开；配对码仍可继续使用"));

    PeerProcess silent({"--code", code, "--name", "Silent", "--hold"});
    served(silent, QStringLiteral("Silent"));
    silent.kill();
    EXPECT_TRUE(runUntil([&] { return status() == QStringLiteral("配对连接已断开：设备已停止响应"); }, 20s))
        << status().toStdString();
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(heading(), QStringLiteral("暂无已连接设备"));

    // The next headset's text replaces it, and stays while that headset is served.
    PeerProcess next({"--code", code, "--name", "Next", "--hold"});
    served(next, QStringLiteral("Next"));
    screenshot(QStringLiteral("dashboard-after-loss"));
    EXPECT_EQ(status(), QStringLiteral("已安全连接 Next"));
    next.closeInput();
    EXPECT_TRUE(next.finish().finished);
}

TEST_F(QuorvelAppTest, RePairShowsTheRestartThenTheWarningAndCopyTakesTheHistory)
{
    launch();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    signIn(newPhone());
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("rePairButton")); }));
    ASSERT_TRUE(published());

    clickUntil(QStringLiteral("rePairButton"), [&] { return shown(QStringLiteral("rePairConfirm")); });
    ASSERT_FALSE(HasFatalFailure());
    click(QStringLiteral("rePairConfirm"));
    const auto messages = [&] {
        std::vector<std::string> texts;
        for (const auto &event : application->model().pairingDiagnostics())
            texts.push_back(event.message);
        return texts;
    };
    ASSERT_TRUE(runUntil([&] {
        const auto texts = messages();
        return std::any_of(texts.begin(), texts.end(), [](const std::string &text) { return text.starts_with("开始本地网络服务"); }) &&
               std::any_of(texts.begin(), texts.end(), [](const std::string &text) { return text.starts_with("已清除已记住的"); });
    })) << ::testing::PrintToString(messages());
    const auto texts = messages();
    const auto restart = std::find_if(texts.begin(), texts.end(), [](const std::string &t) { return t.starts_with("开始本地网络服务"); });
    const auto warning = std::find_if(texts.begin(), texts.end(), [](const std::string &t) { return t.starts_with("已清除已记住的"); });
    EXPECT_LT(restart, warning);

    // The confirmation is gone before the next click, or its fading cover would take it.
    ASSERT_TRUE(runUntil([&] { return !shown(QStringLiteral("rePairConfirm")); }));
    clickUntil(QStringLiteral("diagnosticsButton"), [&] { return shown(QStringLiteral("copyDiagnosticsButton")); });
    ASSERT_FALSE(HasFatalFailure());
    click(QStringLiteral("copyDiagnosticsButton"));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(application->model().pairingCode())) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("已清除已记住的"))) << copied.toStdString();
}

TEST_F(QuorvelAppTest, AWindowShownAgainRestoresTheSessionAnew)
{
    launch();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    signIn(newPhone());
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("mainSplitView")); }));
    const QString code = application->model().pairingCode();
    window()->close();
    ASSERT_TRUE(runUntil([&] { return !window()->isVisible(); }));

    // The session ends elsewhere while the window is hidden.
    const accounts::AuthSession session = *application->store().session();
    const auto ended = accounts.request("POST", "/api/v1/auth/logout",
                                        {{"refreshToken", session.refreshToken.toStdString()}},
                                        session.accessToken.toStdString());
    ASSERT_LT(ended.status, 300) << ended.body;

    application->showWindow();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }, 20s));
    EXPECT_FALSE(application->store().isAuthenticated());
    EXPECT_EQ(application->model().pairingCode(), code);
}

TEST_F(QuorvelAppTest, ASecondLaunchShowsTheFirstWindowAndExits)
{
    launch();
    ASSERT_TRUE(runUntil([&] { return shown(QStringLiteral("loginSubmitButton")); }));
    window()->close();
    ASSERT_TRUE(runUntil([&] { return !window()->isVisible(); }));
    // Closing only hid the window: the application still serves.
    EXPECT_FALSE(QCoreApplication::closingDown());

    QProcess second;
    second.start(QStringLiteral(QUORVEL_APP_PROGRAM), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    ASSERT_TRUE(runUntil([&] { return second.state() == QProcess::NotRunning; }, 20s)) << "the second launch ended";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(runUntil([&] { return window()->isVisible(); }));
}

} // namespace
} // namespace quorvel::testing
