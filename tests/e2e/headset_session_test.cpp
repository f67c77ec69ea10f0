// A headset session end to end: the assembled desktop on Xorg with openbox, avahi and QUIC on
// loopback, the keyring, and tools/peer as the headset.
#include "desktop_fixture.h"
#include "decoded_colour.h"
#include "peer_process.h"

#include "platform/linux/x11/randr_display_directory.h"
#include "platform/x_test_client.h"
#include "support/event_loop.h"
#include "support/private_session_bus.h"
#include "transport/certificate_trust_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

struct HeadsetSessionTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(desktop.publish()) << desktop.service().status(); }
    QString code() { return QString::fromStdString(desktop.service().pairingCode()); }

    DesktopUnderTest desktop;
    ChangingScreen changing{desktop.display()};
};

TEST_F(HeadsetSessionTest, HandshakeRepliesArriveInOrder)
{
    const PeerRun run = runPeer({"--code", code(), "--name", "Test Headset", "--duration", "3"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<std::string> handshake{"pairingAccepted", "controlPermission", "screenCapturePermission",
                                             "extensionDisplayStatus", "shortcutApplications"};
    const auto names = run.messageNames();
    ASSERT_GE(names.size(), handshake.size()) << run.errors;
    EXPECT_EQ(std::vector(names.begin(), names.begin() + std::ptrdiff_t(handshake.size())), handshake);
    // Consent is preset and the server allows capture and XTEST, so both are granted.
    for (const auto &line : run.lines) {
        if (line.contains("controlPermission") || line.contains("screenCapturePermission")) {
            EXPECT_TRUE(line.begin()->begin()->get<bool>()) << line.dump();
        }
    }
}

TEST_F(HeadsetSessionTest, StartStreamingPreparesThenStreamsDecodable1080pFrames)
{
    const PeerRun run = runPeer({"--code", code(), "--stream", "--frames", "5", "--latency"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const auto states = run.streamingStates();
    ASSERT_GE(states.size(), 2u) << run.errors;
    EXPECT_EQ(states[0], "preparing");
    EXPECT_EQ(states[1], "streaming");
    const auto frames = run.frames();
    ASSERT_GE(frames.size(), 5u);
    for (const auto &frame : frames) {
        EXPECT_EQ(frame["source"], 0);
        EXPECT_EQ(frame["width"], 1920);
        EXPECT_EQ(frame["height"], 1080);
        EXPECT_GE(frame["ageMilliseconds"].get<double>(), 0.0);
    }
}

TEST_F(HeadsetSessionTest, StreamedFramesShowWhatIsOnTheScreen)
{
    constexpr std::uint32_t red = 0xe02020, blue = 0x2040e0;
    XTestClient painter(desktop.display());
    painter.warpPointer(0, 0);
    painter.paint({0, 0, 960, 1080}, red);
    painter.paint({960, 0, 960, 1080}, blue);
    painter.sync();

    QTemporaryDir pictures;
    const PeerRun run = runPeer({"--code", code(), "--stream", "--frames", "5", "--save-png", pictures.path()});
    ASSERT_TRUE(run.finished) << run.errors;
    const auto frames = run.frames();
    ASSERT_FALSE(frames.empty()) << run.errors;
    const QImage last(QString::fromStdString(frames.back()["png"].get<std::string>()));
    ASSERT_EQ(last.size(), QSize(1920, 1080));
    EXPECT_TRUE(near(last.pixel(480, 540), red)) << std::hex << last.pixel(480, 540);
    EXPECT_TRUE(near(last.pixel(1440, 540), blue)) << std::hex << last.pixel(1440, 540);
}

TEST_F(HeadsetSessionTest, SavedFramesStopAtTheCountAndThePeerEndsRightAfterTheLast)
{
    // A screen that changes all the time, so that frames keep coming while PNGs are written.
    XTestClient painter(desktop.display());
    const std::uint32_t window = painter.paint({0, 0, 1920, 1080}, 0x303030);
    int step = 0;
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] {
        painter.recolour(window, ++step % 2 ? 0xc0c0c0 : 0x303030);
        painter.sync();
    });
    repaint.start(15);

    QTemporaryDir pictures;
    const PeerRun run = runPeer({"--code", code(), "--stream", "--frames", "30", "--save-png", pictures.path()});
    const QDateTime ended = QDateTime::currentDateTime();
    repaint.stop();
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    const QDir folder(pictures.path());
    const QStringList saved = folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(saved.size(), 30) << saved.join(' ').toStdString();
    EXPECT_EQ(run.frames().size(), 30u);
    for (const auto &frame : run.frames())
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(frame["png"].get<std::string>()))) << frame.dump();
    // Measured against the peer's own pace, which a loaded machine or a sanitizer slows alike: a
    // peer that lingered after its count would wait longer than its frames took to come.
    const QDateTime firstWritten = QFileInfo(folder.filePath(saved.first())).lastModified();
    const QDateTime lastWritten = QFileInfo(folder.filePath(saved.last())).lastModified();
    EXPECT_LE(lastWritten.msecsTo(ended), std::max<qint64>(1000, firstWritten.msecsTo(lastWritten)))
        << "the peer ends about as soon after its last frame as its frames took to come";
}

TEST_F(HeadsetSessionTest, LeftExtensionDisplayIsCreatedAndStreamed)
{
    const PeerRun run = runPeer({"--code", code(), "--stream", "--extension", "left", "--frames", "3"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> left;
    std::optional<std::uint32_t> displayID;
    for (const auto &line : run.lines)
        if (line.contains("extensionDisplayStatus"))
            for (const auto &status : line["extensionDisplayStatus"]["_0"])
                if (status["slot"] == "left") {
                    left.push_back(status["availability"]);
                    if (status.contains("displayID"))
                        displayID = status["displayID"].get<std::uint32_t>();
                }
    EXPECT_EQ(left, (std::vector<std::string>{"inactive", "creating", "active"}));
    ASSERT_TRUE(displayID);
    std::size_t leftFrames = 0;
    for (const auto &frame : run.frames())
        leftFrames += frame["source"] == 1 ? 1 : 0;
    EXPECT_GE(leftFrames, 3u);

    // The peer's disconnect takes the display away again.
    platform::RandrDisplayDirectory displays(desktop.display());
    EXPECT_TRUE(runUntil([&] { return !displays.display(*displayID); }, 10s));
}

// Keeps each extension display covered by a window of its own colour, put back over the display
// on every tick as the layout changes under it; the changing tiles stay above it.
class ExtensionDisplayPainter {
public:
    ExtensionDisplayPainter(const std::string &display, std::map<std::uint16_t, std::uint32_t> colourOfModel)
        : painter_(display), displays_(display), colourOfModel_(std::move(colourOfModel))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(33);
    }

private:
    void tick()
    {
        for (const auto &display : displays_.onlineDisplays()) {
            const auto colour = colourOfModel_.find(display.model);
            if (display.vendor != virtual_display_tag::vendor || colour == colourOfModel_.end())
                continue;
            const int x = int(display.bounds.x), y = int(display.bounds.y);
            auto &window = windows_[display.model];
            if (!window)
                window = painter_.paint({x, y, int(display.bounds.width), int(display.bounds.height)}, colour->second);
            else
                painter_.move(window, x, y);
        }
        painter_.sync();
    }

    XTestClient painter_;
    platform::RandrDisplayDirectory displays_;
    std::map<std::uint16_t, std::uint32_t> colourOfModel_;
    std::map<std::uint16_t, std::uint32_t> windows_;
    QTimer timer_;
};

// A desktop without spare outputs, as on a GPU driver: DUMMY1 and DUMMY2 are the user's own
// monitors right of the main one, so both extension displays are output-less monitors.
TEST_F(HeadsetSessionTest, ExtensionDisplaysWithoutSpareOutputsStreamWhatIsOnThem)
{
    XTestClient desk(desktop.display());
    desk.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    desk.enableOutput("DUMMY2", 1920, 1080, 3840, 0);
    desk.sync();
    platform::RandrDisplayDirectory displays(desktop.display());
    ASSERT_EQ(displays.onlineDisplays().size(), 3u);
    constexpr std::uint32_t red = 0xe02020, blue = 0x2040e0;
    ExtensionDisplayPainter painter(desktop.display(), {{virtual_display_tag::leftModel, red},
                                                        {virtual_display_tag::rightModel, blue}});

    QTemporaryDir pictures;
    const PeerRun run = runPeer({"--code", code(), "--stream", "--extension", "left", "--extension", "right",
                                 "--frames", "10", "--save-png", pictures.path()});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<int, nlohmann::json> lastFrame;
    for (const auto &frame : run.frames())
        lastFrame[frame["source"].get<int>()] = frame;
    for (const auto &[source, colour] : {std::pair{1, red}, std::pair{2, blue}}) {
        ASSERT_TRUE(lastFrame.count(source)) << "no frame from source " << source << "\n" << run.errors;
        const QImage last(QString::fromStdString(lastFrame[source]["png"].get<std::string>()));
        ASSERT_EQ(last.size(), QSize(1920, 1080)) << source;
        EXPECT_TRUE(near(last.pixel(960, 540), colour)) << source << ": " << std::hex << last.pixel(960, 540);
    }

    // The peer's disconnect takes both away, and the user's monitors are back where they were.
    EXPECT_TRUE(runUntil([&] {
        const auto online = displays.onlineDisplays();
        return online.size() == 3u && std::none_of(online.begin(), online.end(), [](const platform::DisplayInfo &d) {
                   return d.vendor == virtual_display_tag::vendor;
               });
    }, 10s));
    std::vector<double> origins;
    for (const auto &display : displays.onlineDisplays())
        origins.push_back(display.bounds.x);
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<double>{0, 1920, 3840}));
}

// Whether the picture is black, corner tiles aside: a grid over its middle finds no colour.
bool wholeMiddleIsBlack(const QImage &picture)
{
    for (int y = picture.height() / 10; y < picture.height() * 9 / 10; y += 24)
        for (int x = picture.width() / 10; x < picture.width() * 9 / 10; x += 24)
            if (!near(picture.pixel(x, y), 0x000000))
                return false;
    return true;
}

// A left extension display moves the main display right and the windows after it, and back
// when it goes: the main display's frames show its own picture throughout, never the bare
// screen between the two moves.
TEST_F(HeadsetSessionTest, MainDisplayFramesAreNeverBlackWhileAnExtensionDisplayComesAndGoes)
{
    XTestClient painter(desktop.display());
    const std::uint32_t window = painter.paint({0, 0, 1920, 1080}, 0x303030);
    int step = 0;
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] {
        painter.recolour(window, ++step % 2 ? 0xc0c0c0 : 0x303030);
        painter.sync();
    });
    repaint.start(15);

    QTemporaryDir pictures;
    PeerProcess peer({"--code", code(), "--stream", "--extension", "left", "--extension-off", "--hold", "--save-png",
                      pictures.path()});
    // Off again once it was on, and the main display back at the origin with its window.
    std::vector<std::string> left;
    ASSERT_TRUE(peer.waitForLine(
        [&](const auto &line) {
            if (line.contains("extensionDisplayStatus"))
                for (const auto &status : line["extensionDisplayStatus"]["_0"]) {
                    const std::string slot = status["slot"], availability = status["availability"];
                    if (slot == "left" && (left.empty() || left.back() != availability))
                        left.push_back(availability);
                }
            return left.size() >= 2 && left.back() == "inactive"
                   && std::find(left.begin(), left.end(), "active") != left.end();
        },
        60s))
        << "the left extension display was turned on and off";
    platform::RandrDisplayDirectory displays(desktop.display());
    EXPECT_TRUE(runUntil([&] { return displays.onlineDisplays().size() == 1u; }, 10s));
    // A few frames of the settled layout too.
    std::size_t framesSoFar = 0;
    ASSERT_TRUE(peer.waitForLine(
        [&](const auto &line) { return line.contains("frame") && line["frame"]["source"] == 0 && ++framesSoFar >= 5; },
        30s));
    peer.closeInput();
    const PeerRun run = peer.finish();
    repaint.stop();
    ASSERT_TRUE(run.finished) << run.errors;

    std::size_t mainFrames = 0;
    std::vector<std::string> black;
    for (const auto &frame : run.frames()) {
        if (frame["source"] != 0 || !frame.contains("png"))
            continue;
        ++mainFrames;
        const std::string path = frame["png"].get<std::string>();
        if (wholeMiddleIsBlack(QImage(QString::fromStdString(path))))
            black.push_back(path);
    }
    EXPECT_GE(mainFrames, 5u) << run.errors;
    EXPECT_THAT(black, ::testing::IsEmpty()) << "of " << mainFrames << " main-display frames";
}

// A desktop whose screen stays still sends no frame after the first; the headset stand-in says
// why rather than seem to hang.
TEST(PeerOnAStillScreenTest, SaysThatFramesComeWhenTheScreenChanges)
{
    DesktopUnderTest desktop;
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();
    const PeerRun run = runPeer({"--code", QString::fromStdString(desktop.service().pairingCode()), "--stream",
                                 "--duration", "6"});
    ASSERT_TRUE(run.finished) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(run.streamingStates(), ::testing::ElementsAre("preparing", "streaming"));
    EXPECT_NE(run.errors.find("no frame for 2 s; the desktop sends frames only when its screen changes"),
              std::string::npos)
        << run.errors;
}

TEST(PeerWithoutDesktopTest, FailsClearlyWhenNoDesktopHasTheCode)
{
    const PeerRun run = runPeer({"--code", "000000", "--timeout", "2"});
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errors.find("no desktop with code 000000"), std::string::npos) << run.errors;
}

// ---- A keyring that is locked or gone

enum class KeyringLoss { locked, stopped };

void PrintTo(KeyringLoss loss, std::ostream *out)
{
    *out << (loss == KeyringLoss::locked ? "Locked" : "Stopped");
}

class KeyringLossTest : public ::testing::TestWithParam<KeyringLoss> {};

// The desktop's keyring goes while it serves (the session locks it, or its daemon ends): a new
// headset's pin cannot be stored, so the headset is sent away, and the user learns why. Nothing
// trusted stays in memory: the same headset again is a first contact again, and sent away again.
TEST_P(KeyringLossTest, ANewHeadsetWhosePinCannotBeStoredIsSentAway)
{
    // The headset keeps its keys in the session's keyring, the desktop in one of the test's own.
    const auto headsetEnvironment = QProcessEnvironment::systemEnvironment();
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.startKeyring());
    DesktopUnderTest desktop;
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();
    if (GetParam() == KeyringLoss::locked)
        ASSERT_TRUE(bus.lockKeyring());
    else
        ASSERT_TRUE(bus.stopKeyring());

    const std::string told = "密钥环已锁定或不可用，无法记住新的 Vision Pro，已断开其连接；请解锁密钥环后重新连接";
    const auto entries = [&] {
        const auto &events = desktop.service().diagnosticEvents();
        return std::count_if(events.begin(), events.end(), [&](const auto &event) {
            return event.message == told && event.level == transport::TransportDiagnosticLevel::error;
        });
    };
    const QString code = QString::fromStdString(desktop.service().pairingCode());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        PeerProcess peer({"--code", code, "--name", "Test Headset", "--hold"}, {}, headsetEnvironment);
        ASSERT_TRUE(runUntil([&] { return entries() == attempt; }, generousWait)) << desktop.service().status();
        // Its connection ends; the status still says why once it has.
        EXPECT_TRUE(runUntil([&] {
            return desktop.service().status() == told &&
                   !std::holds_alternative<transport::connection_state::Connected>(
                       desktop.service().transport().connectionState());
        })) << desktop.service().status();
        peer.closeInput();
        peer.finish();
    }
}

INSTANTIATE_TEST_SUITE_P(Keyring, KeyringLossTest, ::testing::Values(KeyringLoss::locked, KeyringLoss::stopped),
                         [](const auto &info) { return info.param == KeyringLoss::locked ? "Locked" : "Stopped"; });

// The desktop's keyring stops answering (its daemon is stopped in its tracks) while a new
// headset pairs: the headset is answered nothing, not even its hello, and is sent away once the
// store's limit passes; the user learns that the keyring did not answer. When the keyring runs
// again it keeps nothing of that headset, and the same headset pairs.
TEST(HungKeyringTest, ANewHeadsetIsAnsweredNothingAndPairsOnceTheKeyringAnswers)
{
    const auto headsetEnvironment = QProcessEnvironment::systemEnvironment();
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.startKeyring());
    DesktopUnderTest desktop;
    ASSERT_TRUE(desktop.publish()) << desktop.service().status();
    ASSERT_TRUE(bus.pauseKeyring());

    const std::string told = "密钥环没有应答，无法记住新的 Vision Pro，已断开其连接；请确认密钥环正常运行后重新连接";
    const QString code = QString::fromStdString(desktop.service().pairingCode());
    {
        PeerProcess peer({"--code", code, "--name", "Test Headset", "--hold"}, {}, headsetEnvironment);
        ASSERT_TRUE(runUntil([&] { return desktop.service().status() == told; }, generousWait))
            << desktop.service().status();
        EXPECT_FALSE(std::holds_alternative<transport::connection_state::Connected>(
            desktop.service().transport().connectionState()));
        peer.closeInput();
        const PeerRun run = peer.finish();
        EXPECT_THAT(run.messageNames(), ::testing::IsEmpty()) << "nothing answered, pairingAccepted least of all";
    }

    ASSERT_TRUE(bus.resumeKeyring());
    const std::string pins = transport::CertificateTrustManager::service;
    // The add that went unanswered reaches the keyring once it runs; it is taken back.
    EXPECT_TRUE(runUntil([&] { return bus.itemsWithService(pins) == 0; }, generousWait)) << bus.itemsWithService(pins);

    PeerProcess again({"--code", code, "--name", "Test Headset", "--hold"}, {}, headsetEnvironment);
    EXPECT_TRUE(again.waitForLine([](const nlohmann::json &line) { return line.contains("pairingAccepted"); }))
        << desktop.service().status();
    EXPECT_EQ(bus.itemsWithService(pins), 1);
    again.closeInput();
    again.finish();
}

// A headset vanishes mid-stream (SIGKILL: no goodbye, no close); another says its hello a second
// later and waits. It is held, not ignored, while the lost one still counts, and served on that
// first hello once the lost one's silence ends.
TEST_F(HeadsetSessionTest, AHeadsetThatSaysHelloWhileALostOneCountsIsServedOnThatHello)
{
    PeerProcess lost({"--code", code(), "--name", "Lost Headset", "--stream", "--hold"});
    ASSERT_TRUE(lost.waitForLine([](const nlohmann::json &line) { return line.contains("frame"); }));
    lost.kill();
    const auto killed = std::chrono::steady_clock::now();
    runUntil([&] { return std::chrono::steady_clock::now() - killed >= 1s; });

    PeerProcess next({"--code", code(), "--name", "Next Headset", "--hold"});
    ASSERT_TRUE(next.waitForLine([](const nlohmann::json &line) { return line.contains("pairingAccepted"); }, 60s))
        << desktop.service().status();
    next.closeInput();
    const PeerRun run = next.finish();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const auto names = run.messageNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "pairingAccepted"), 1);
}

} // namespace
} // namespace quorvel::testing
