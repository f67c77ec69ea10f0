// The app as the Debian package installs it, run from the throwaway root of install_package.sh
// on Xorg with openbox, signed in against the installed account service, and served to
// tools/peer. Nothing of the build tree runs but the peer: the app finds its helper where the
// package put it.
#include "accounts/server_auth_service.h"
#include "app/quorvel_app.h"
#include "peer_process.h"
#include "platform/desktop_permission.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/secret_keychain.h"
#include "runtime/clock.h"
#include "support/event_loop.h"
#include "support/local_account_service.h"
#include "support/x_server.h"
#include "transport/network_service.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

const QString installedRoot = QStringLiteral(QUORVEL_PACKAGE_ROOT);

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

// The pairing code that the service on one of `ports` announces on the local network.
std::optional<QString> announcedCode(const std::set<int> &ports)
{
    QProcess browse;
    browse.start(QStringLiteral("avahi-browse"),
                 {QStringLiteral("--resolve"), QStringLiteral("--parsable"), QStringLiteral("--terminate"),
                  QString::fromUtf8(transport::TessaroNetworkService::bonjourServiceType)});
    if (!browse.waitForFinished(10000))
        return std::nullopt;
    static const QRegularExpression code(QStringLiteral("\"%1=(\\d{6})\"")
                                             .arg(QString::fromUtf8(transport::TessaroNetworkService::pairingCodeTXTKey)));
    for (const QString &line : QString::fromUtf8(browse.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 10 || fields[0] != QLatin1String("=") || !ports.count(fields[8].toInt()))
            continue;
        if (const auto match = code.match(fields[9]); match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

class InstalledAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(installedRoot + QStringLiteral("/usr/bin/quorvel")).isExecutable());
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
    }

    // A session saved where the app keeps its own, so the installed app starts signed in.
    void signInAsTheAppWould()
    {
        platform::SecretKeychain keychain;
        QSettings settings;
        accounts::ServerAuthConfiguration configuration;
        configuration.baseURL = accounts.baseURL();
        accounts::ServerAuthService service(keychain, settings, runtime::Clock::system(), configuration);
        const QString phone = QStringLiteral("13800138000");
        const auto receipt = runTask(service.requestCode(phone, accounts::VerificationPurpose::login));
        ASSERT_TRUE(receipt && receipt->developmentCode);
        ASSERT_TRUE(runTask(service.loginWithSMS(phone, *receipt->developmentCode)));
        ASSERT_TRUE(service.session());
    }

    void launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.display()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TESSARO_API_BASE_URL"), accounts.baseURL().toString());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(installedRoot + QStringLiteral("/usr/bin/quorvel"), {});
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

    XorgDummyServer x{{.windowManager = true}};
    LocalAccountService accounts{{.program = QUORVEL_PACKAGE_ROOT "/usr/bin/quorvel-account-service"}};
    QProcess app;
};

TEST_F(InstalledAppTest, PairsStreamsAndOpensAnExtensionDisplayWithTheInstalledHelper)
{
    launch();
    const QString code = pairingCode();
    ASSERT_FALSE(code.isEmpty()) << "no pairing code announced; the app said:\n"
                                 << app.readAll().toStdString();

    const PeerRun run = runPeer({QStringLiteral("--code"), code, QStringLiteral("--stream"), QStringLiteral("--extension"),
                                 QStringLiteral("left"), QStringLiteral("--frames"), QStringLiteral("1")});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    std::vector<std::string> left;
    for (const auto &status : run.messagesNamed("extensionDisplayStatus"))
        for (const auto &slot : status["_0"])
            if (slot["slot"] == "left")
                left.push_back(slot["availability"]);
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(left.empty() ? std::string() : left.back(), "active") << "the installed helper made no display";
    std::set<int> sources;
    for (const auto &frame : run.frames())
        sources.insert(frame["source"].get<int>());
    EXPECT_EQ(sources, (std::set<int>{0, 1})) << "a frame of the main and of the left display";
    EXPECT_EQ(app.state(), QProcess::Running) << app.readAll().toStdString();
}

} // namespace
} // namespace quorvel::testing
