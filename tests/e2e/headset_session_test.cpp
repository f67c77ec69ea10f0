// A headset session end to end: the assembled desktop on Xorg with openbox, avahi and QUIC on
// loopback, the keyring, and tools/peer as the headset.
#include "desktop_fixture.h"
#include "peer_process.h"

#include "platform/linux/randr_display_directory.h"
#include "platform/x_test_client.h"
#include "support/event_loop.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    for (const auto &line : run.lines)
        if (line.contains("controlPermission") || line.contains("screenCapturePermission"))
            EXPECT_TRUE(line.begin()->begin()->get<bool>()) << line.dump();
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
    const auto near = [](QRgb actual, std::uint32_t expected) {
        const auto channel = [](std::uint32_t c, int shift) { return int(c >> shift & 0xff); };
        for (const int shift : {16, 8, 0})
            if (std::abs(channel(actual, shift) - channel(expected, shift)) > 24)
                return false;
        return true;
    };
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
    const QDateTime lastWritten = QFileInfo(folder.filePath(saved.last())).lastModified();
    EXPECT_LE(lastWritten.msecsTo(ended), 1000) << "the peer ends within a second of its last frame";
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

TEST(PeerWithoutDesktopTest, FailsClearlyWhenNoDesktopHasTheCode)
{
    const PeerRun run = runPeer({"--code", "000000", "--timeout", "2"});
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errors.find("no desktop with code 000000"), std::string::npos) << run.errors;
}

} // namespace
} // namespace quorvel::testing
