// The app as the Debian package installs it, run from a throwaway root of the test's own on Xorg
// with openbox, signed in against the installed account service, and served to tools/peer.
// Nothing of the build tree runs but the peer: the app finds its helper where the package put it.
#include "accounts/server_auth_service.h"
#include "app/quorvel_app.h"
#include "network/network_service.h"
#include "peer_process.h"
#include "platform/desktop_permission.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/secret_keychain.h"
#include "runtime/clock.h"
#include "support/event_loop.h"
#include "support/local_account_service.h"
#include "support/x_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The package that the build_package.sh fixture made.
QString builtPackage()
{
    const QDir folder(QStringLiteral(QUORVEL_PACKAGE_FOLDER));
    const QStringList debs = folder.entryList({QStringLiteral("quorvel_*.deb")}, QDir::Files);
    return debs.size() == 1 ? folder.filePath(debs.front()) : QString();
}

// Installs the package into `root` with dpkg; over an earlier install, this upgrades it in place.
bool installPackage(const QString &root, std::string &output)
{
    QProcess dpkg;
    dpkg.setProcessChannelMode(QProcess::MergedChannels);
    dpkg.start(QStringLiteral(QUORVEL_INSTALL_PACKAGE), {builtPackage(), root});
    const bool finished = dpkg.waitForFinished(120000);
    output = dpkg.readAll().toStdString();
    return finished && dpkg.exitStatus() == QProcess::NormalExit && dpkg.exitCode() == 0;
}

ino_t inodeOf(const std::string &path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The files that the process's children run, as inodes: a program replaced on disk keeps its own.
std::set<ino_t> childProgramsOf(qint64 pid)
{
    std::set<ino_t> programs;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (long child; children >> child;)
            programs.insert(inodeOf("/proc/" + std::to_string(child) + "/exe"));
    }
    return programs;
}

// The local UDP ports of the process's sockets, from the kernel's socket tables.
std::set<int> udpPortsOf(qint64 pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (inodes.count(inode))
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

// What the command prints, once it has ended.
QString output(const QStringList &command)
{
    QProcess process;
    process.start(command.front(), command.mid(1));
    return process.waitForFinished(10000) ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

// The pairing code that the service on one of `ports` announces on the local network.
std::optional<QString> announcedCode(const std::set<int> &ports)
{
    namespace service = transport::TessaroNetworkService;
    const QString services = output({QStringLiteral("avahi-browse"), QStringLiteral("--resolve"),
                                     QStringLiteral("--parsable"), QStringLiteral("--terminate"),
                                     QString::fromUtf8(service::bonjourServiceType)});
    static const QRegularExpression code(
        QStringLiteral("\"%1=(\\d{6})\"").arg(QString::fromUtf8(service::pairingCodeTXTKey)));
    for (const QString &line : services.split(QLatin1Char('\n'))) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 10 || fields[0] != QLatin1String("=") || !ports.count(fields[8].toInt()))
            continue;
        if (const auto match = code.match(fields[9]); match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

// The windows that the window manager manages on `display`: each one's class (of WM_CLASS) and
// the process that made it.
std::map<QString, qint64> managedWindows(const QString &display)
{
    std::map<QString, qint64> windows;
    const QString clients = output({QStringLiteral("xprop"), QStringLiteral("-display"), display,
                                    QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    static const QRegularExpression window(QStringLiteral("0x[0-9a-f]+"));
    static const QRegularExpression className(QStringLiteral("WM_CLASS\\(STRING\\) = \"[^\"]*\", \"([^\"]*)\""));
    static const QRegularExpression pid(QStringLiteral("_NET_WM_PID\\(CARDINAL\\) = (\\d+)"));
    for (const auto &id : window.globalMatch(clients.section(QLatin1Char('#'), 1))) {
        const QString properties = output({QStringLiteral("xprop"), QStringLiteral("-display"), display,
                                           QStringLiteral("-id"), id.captured(), QStringLiteral("WM_CLASS"),
                                           QStringLiteral("_NET_WM_PID")});
        const auto named = className.match(properties);
        const auto made = pid.match(properties);
        if (named.hasMatch() && made.hasMatch())
            windows[named.captured(1)] = made.captured(1).toLongLong();
    }
    return windows;
}

// Whether the process has ended: gone, or a zombie that its new parent has yet to reap.
bool ended(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(status, line))
        return true;
    const auto afterName = line.rfind(')');
    return afterName != std::string::npos && line.substr(afterName + 2, 1) == "Z";
}

class InstalledAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        std::string output;
        ASSERT_TRUE(installPackage(root.path(), output)) << output;
        ASSERT_TRUE(QFileInfo(installed("/usr/bin/quorvel")).isExecutable());
        accounts = std::make_unique<LocalAccountService>(
            LocalAccountService::Options{.program = installed("/usr/bin/quorvel-account-service").toStdString()});
        // The settings the installed app reads: this test process's own, under the app's name.
        app::QuorvelApp::prepareApplication();
        QSettings settings;
        for (const auto permission : platform::allDesktopPermissions)
            settings.setValue(platform::ConsentPermissionProbe::settingsKey(permission), true);
        settings.sync();
        signInAsTheAppWould();
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(15000))
                app.kill();
            app.waitForFinished();
        }
        if (launchedFromMenu) {
            ::kill(pid_t(*launchedFromMenu), SIGTERM);
            if (!runUntil([&] { return ended(*launchedFromMenu); }, 15s))
                ::kill(pid_t(*launchedFromMenu), SIGKILL);
        }
    }

    QString installed(const char *path) const { return root.path() + QLatin1String(path); }

    // A session saved where the app keeps its own, so the installed app starts signed in.
    void signInAsTheAppWould()
    {
        platform::SecretKeychain keychain;
        QSettings settings;
        accounts::ServerAuthConfiguration configuration;
        configuration.baseURL = accounts->baseURL();
        accounts::ServerAuthService service(keychain, settings, runtime::Clock::system(), configuration);
        const QString phone = QStringLiteral("13800138000");
        const auto receipt = runTask(service.requestCode(phone, accounts::VerificationPurpose::login));
        ASSERT_TRUE(receipt && receipt->developmentCode);
        ASSERT_TRUE(runTask(service.loginWithSMS(phone, *receipt->developmentCode)));
        ASSERT_TRUE(service.session());
    }

    // A desktop session's, with the installed programs on the PATH.
    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.display()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TESSARO_API_BASE_URL"), accounts->baseURL().toString());
        environment.insert(QStringLiteral("PATH"),
                           installed("/usr/bin") + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        return environment;
    }

    void launch()
    {
        app.setProcessEnvironment(appEnvironment());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(installed("/usr/bin/quorvel"), {});
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    // The code the installed app announces, once it listens.
    QString pairingCode()
    {
        std::optional<QString> code;
        runUntil([&] {
            if (app.state() == QProcess::NotRunning)
                return true;
            code = announcedCode(udpPortsOf(app.processId()));
            return code.has_value();
        }, 60s);
        return code.value_or(QString());
    }

    // Pairs, streams and turns on the left extension display, and checks that a frame of each
    // display arrived.
    void streamWithTheLeftDisplay()
    {
        const QString code = pairingCode();
        ASSERT_FALSE(code.isEmpty()) << "no pairing code announced; the app said:\n" << app.readAll().toStdString();
        const PeerRun run = runPeer({QStringLiteral("--code"), code, QStringLiteral("--stream"),
                                     QStringLiteral("--extension"), QStringLiteral("left"), QStringLiteral("--frames"),
                                     QStringLiteral("1")});
        ASSERT_TRUE(run.finished) << run.errors;
        EXPECT_EQ(run.exitCode, 0) << run.errors;

        std::vector<std::string> left;
        for (const auto &status : run.messagesNamed("extensionDisplayStatus"))
            for (const auto &slot : status["_0"])
                if (slot["slot"] == "left")
                    left.push_back(slot["availability"]);
        EXPECT_EQ(left.empty() ? std::string() : left.back(), "active") << "the installed helper made no display";
        std::set<int> sources;
        for (const auto &frame : run.frames())
            sources.insert(frame["source"].get<int>());
        EXPECT_EQ(sources, (std::set<int>{0, 1})) << "a frame of the main and of the left display";
        EXPECT_EQ(app.state(), QProcess::Running) << app.readAll().toStdString();
    }

    QTemporaryDir root;
    XorgDummyServer x{{.windowManager = true}};
    std::unique_ptr<LocalAccountService> accounts;
    QProcess app;
    std::optional<qint64> launchedFromMenu;
};

TEST_F(InstalledAppTest, PairsStreamsAndOpensAnExtensionDisplayWithTheInstalledHelper)
{
    launch();
    streamWithTheLeftDisplay();
}

// The menu starts the app through its entry, and docks and task switchers give the window the
// entry's name and icon by the window's class.
TEST_F(InstalledAppTest, TheMenuEntryStartsTheAppWhoseWindowItNames)
{
    const QString entryPath = installed("/usr/share/applications/" QUORVEL_DESKTOP_ID ".desktop");
    const QString windowClass =
        QSettings(entryPath, QSettings::IniFormat).value(QStringLiteral("Desktop Entry/StartupWMClass")).toString();
    ASSERT_FALSE(windowClass.isEmpty());

    QProcess menu;
    menu.setProcessEnvironment(appEnvironment());
    menu.setProcessChannelMode(QProcess::MergedChannels);
    menu.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath});
    ASSERT_TRUE(menu.waitForFinished(30000));
    ASSERT_EQ(menu.exitCode(), 0) << menu.readAll().toStdString();
    ASSERT_TRUE(runUntil([&] {
        const auto windows = managedWindows(QString::fromStdString(x.display()));
        if (const auto window = windows.find(windowClass); window != windows.end())
            launchedFromMenu = window->second;
        return launchedFromMenu.has_value();
    })) << "no window of class " << windowClass.toStdString();
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(*launchedFromMenu)).canonicalFilePath(),
              QFileInfo(installed("/usr/bin/quorvel")).canonicalFilePath());
}

// An upgrade replaces the files of the running app, its helper's among them, by renames: the app
// still starts the helper it found at its start, which speaks its own version of the protocol.
TEST_F(InstalledAppTest, AnUpgradeWhileTheAppRunsKeepsTheHelperItFound)
{
    launch();
    ASSERT_FALSE(pairingCode().isEmpty()) << app.readAll().toStdString();
    const std::string helper = installed("/usr/libexec/quorvel/Gantry").toStdString();
    const ino_t found = inodeOf(helper);
    std::string output;
    ASSERT_TRUE(installPackage(root.path(), output)) << output;
    ASSERT_NE(inodeOf(helper), found) << "the upgrade replaced the helper";

    streamWithTheLeftDisplay();
    EXPECT_TRUE(childProgramsOf(app.processId()).count(found)) << "the helper found at the start runs";
}

} // namespace
} // namespace quorvel::testing
