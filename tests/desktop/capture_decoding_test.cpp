/*
 * Runs the window capture service with the real X11 capture and video encoder against a dummy X
 * server, and decodes the packets it emits to see whether the painted colours come out again. The
 * fixture stores the packets in order of arrival; the tests paint, start a capture, keep the
 * screen changing until enough packets have come, then check the numbering and the pictures. The
 * service works through the event loop, so each wait must run that loop.
 */
#include "desktop/window_capture_service.h"
#include "platform/h264_test_decoder.h"
#include "platform/linux/video_encoder_factory.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/x_test_client.h"
#include "support/event_loop.h"
#include "support/settable_permission_probe.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace quorvel;
using namespace quorvel::testing;
using namespace std::chrono_literals;
using transport::Bytes;
using transport::RemoteVideoPacket;
using transport::RemoteVideoSource;

namespace {

// Colours as 0xRRGGBB, far enough apart that the loss of video coding can't turn one into another.
constexpr std::uint32_t red = 0xe02020, blue = 0x2040e0, green = 0x20c040;

// What a receiver does: parameter sets and length-prefixed units back to Annex B.
Bytes toAnnexB(const RemoteVideoPacket &packet)
{
    Bytes out;
    const Bytes &p = packet.payload;
    // Writes the four-byte Annex B start code in place of the length, then copies the unit's bytes
    // unchanged.
    auto appendUnit = [&](std::size_t at, std::size_t length) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + length));
    };
    if (packet.kind == RemoteVideoPacket::Kind::h264Configuration) {
        // The first byte of a configuration is no part of a unit, so reading starts at 1. Each
        // unit has a two-byte big-endian length: with 0x00 0x1A at offset 1, a unit of 26 bytes
        // starts at 3 and the next length is at 29.
        for (std::size_t at = 1; at + 2 <= p.size();) {
            const std::size_t length = std::size_t(p[at]) << 8 | p[at + 1];
            appendUnit(at + 2, length);
            at += 2 + length;
        }
        return out;
    }
    for (std::size_t at = 0; at + 4 <= p.size();) {
        // Frame units have four-byte big-endian lengths: 00 00 01 2C is 300, so the next length
        // follows 304 bytes on. Each high byte is widened before the shift, since shifting a
        // promoted int by 24 could overflow it.
        const std::size_t length = std::size_t(p[at]) << 24 | std::size_t(p[at + 1]) << 16 |
                                   std::size_t(p[at + 2]) << 8 | p[at + 3];
        appendUnit(at + 4, length);
        at += 4 + length;
    }
    return out;
}

// The order of the members matters: the server outlives its clients, and the service is built
// after, and destroyed before, the systems it is given.
struct DecodingFixture : ::testing::Test {
    XorgDummyServer server;
    XTestClient client{server.display()};
    platform::RandrDisplayDirectory displays{server.display()};
    platform::X11ScreenCaptureSystem capture{server.display()};
    platform::LinuxVideoEncoderFactory encoders;
    SettablePermissionProbe permissions;
    desktop::WindowCaptureService service{{displays, capture, encoders, permissions, runtime::Clock::system()}};
    std::vector<RemoteVideoPacket> packets;

    DecodingFixture()
    {
        service.setOnFrame([this](const Bytes &bytes) { packets.push_back(*RemoteVideoPacket::fromEncoded(bytes)); });
        // Parks the pointer in a corner, away from the pixels whose colours are compared.
        client.warpPointer(0, 0);
    }

    std::vector<RemoteVideoPacket> from(RemoteVideoSource source) const
    {
        std::vector<RemoteVideoPacket> out;
        for (const auto &p : packets)
            if (p.source == source)
                out.push_back(p);
        return out;
    }

    // Decodes the packets of one source; every frame packet gives one picture.
    std::vector<DecodedPicture> decode(RemoteVideoSource source) const
    {
        H264TestDecoder decoder;
        std::vector<DecodedPicture> pictures;
        // A configuration gives no picture by itself, so its parameter sets wait here and go to
        // the decoder in one piece with the key frame that needs them.
        Bytes pending;
        for (const auto &p : from(source)) {
            const Bytes unit = toAnnexB(p);
            pending.insert(pending.end(), unit.begin(), unit.end());
            if (p.kind == RemoteVideoPacket::Kind::h264Frame) {
                for (auto &picture : decoder.decode(pending))
                    pictures.push_back(std::move(picture));
                pending.clear();
            }
        }
        return pictures;
    }

    // Frames come only for changes: a small tile in the corner of `display` keeps changing
    // (about 50 times a second) while the packets are awaited.
    bool waitForFrames(RemoteVideoSource source, std::size_t count, const PixelRect &display = {0, 0, 1920, 1080})
    {
        // Bottom right 16 × 16 pixels, clear of the sampled points: at (1904, 1064) for the main
        // display, at (3824, 1064) for one that starts at x = 1920.
        const std::uint32_t tile = client.paint({display.x + display.width - 16, display.y + display.height - 16, 16, 16}, 0);
        auto nextChange = std::chrono::steady_clock::now();
        std::uint32_t colour = 0;
        return runUntil(
            [&] {
                if (std::chrono::steady_clock::now() >= nextChange) {
                    client.recolour(tile, colour += 0x102030);
                    // Counted from the planned time, not from now, so a late poll doesn't lower
                    // the average rate of changes.
                    nextChange += 20ms;
                }
                // Configuration packets count too, so a count of 2 can be met by one configuration
                // and its frame.
                return from(source).size() >= count;
            },
            20s);
    }
};

void expectFirstPair(const std::vector<RemoteVideoPacket> &packets)
{
    // A failed ASSERT leaves only this helper; it keeps the indexing below from reading past the
    // end, but the calling test goes on.
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[0].kind, RemoteVideoPacket::Kind::h264Configuration);
    EXPECT_EQ(packets[0].sequence, 1u);
    EXPECT_EQ(packets[0].payload[0], 4);
    EXPECT_EQ(packets[1].kind, RemoteVideoPacket::Kind::h264Frame);
    EXPECT_EQ(packets[1].sequence, 1u);
    EXPECT_EQ(packets[1].captureTimeNanoseconds, packets[0].captureTimeNanoseconds);
}

// Each frame is numbered one past the frame before it. A configuration packet, which comes again
// with every key frame, carries the number and capture time of the key frame it precedes.
void expectFramesCountOnward(const std::vector<RemoteVideoPacket> &packets)
{
    std::uint64_t lastFrame = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto &packet = packets[i];
        // Holds for both kinds, since only a frame moves lastFrame on: configuration 1, frame 1,
        // frame 2, configuration 3, frame 3 is a valid run.
        EXPECT_EQ(packet.sequence, lastFrame + 1) << "packet " << i;
        if (packet.kind == RemoteVideoPacket::Kind::h264Frame) {
            lastFrame = packet.sequence;
        } else if (i + 1 < packets.size()) {
            // Reached only if another packet follows; a configuration that ends the list has no
            // frame to be compared with.
            EXPECT_EQ(packets[i + 1].kind, RemoteVideoPacket::Kind::h264Frame) << "packet " << i + 1;
            EXPECT_EQ(packets[i + 1].sequence, packet.sequence) << "packet " << i + 1;
            EXPECT_EQ(packets[i + 1].captureTimeNanoseconds, packet.captureTimeNanoseconds) << "packet " << i + 1;
        }
    }
}

} // namespace

TEST_F(DecodingFixture, StreamsTheMainDisplayAsDecodableH264)
{
    client.paint({0, 0, 960, 1080}, red);
    client.paint({960, 0, 960, 1080}, blue);
    // A start that doesn't finish leaves no value and counts as a failure here, just as one that
    // returns false.
    ASSERT_TRUE(runTask(service.startPrimaryDisplayCapture()).value_or(false)) << service.status().toStdString();
    EXPECT_EQ(service.displayName(), QStringLiteral("主显示器（1920 × 1080）"));
    ASSERT_TRUE(waitForFrames(RemoteVideoSource::mainDisplay, 10));
    ASSERT_TRUE(runTask(service.stopCapture()));
    EXPECT_EQ(service.status(), QStringLiteral("投屏已停止"));

    const auto main = from(RemoteVideoSource::mainDisplay);
    expectFirstPair(main);
    expectFramesCountOnward(main);
    const auto pictures = decode(RemoteVideoSource::mainDisplay);
    ASSERT_FALSE(pictures.empty());
    // The first picture shows that the stream can be decoded from its start, the last that the
    // frames after it still build on it correctly.
    for (const auto &picture : {pictures.front(), pictures.back()}) {
        EXPECT_EQ(picture.width, 1920);
        EXPECT_EQ(picture.height, 1080);
        // Sampled in the middle of each half, away from the edge between the colours, and compared
        // loosely because the coding is lossy.
        EXPECT_TRUE(colourNear(picture.at(480, 540), red)) << std::hex << picture.at(480, 540);
        EXPECT_TRUE(colourNear(picture.at(1440, 540), blue)) << std::hex << picture.at(1440, 540);
    }
}

// The extension display is enabled here through RandR, the way the helper lays it out.
TEST_F(DecodingFixture, StreamsAnExtensionDisplayWithItsOwnSource)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    // The main display gets a colour that the extension display lacks, so a capture of the wrong
    // area would fail the colour checks.
    client.paint({0, 0, 1920, 1080}, blue);
    client.paint({1920, 0, 1920, 540}, green);
    client.paint({1920, 540, 1920, 540}, red);
    const std::uint32_t id = client.output("DUMMY1");
    ASSERT_TRUE(runTask(service.startExtensionDisplayCapture(transport::ExtensionDisplaySlot::left, id)).value_or(false));
    // The changing tile must lie on the captured display, because changes elsewhere bring it no
    // frames.
    ASSERT_TRUE(waitForFrames(RemoteVideoSource::leftExtension, 6, {1920, 0, 1920, 1080}));
    ASSERT_TRUE(runTask(service.stopExtensionDisplayCapture(transport::ExtensionDisplaySlot::left)));

    EXPECT_TRUE(from(RemoteVideoSource::mainDisplay).empty());
    expectFirstPair(from(RemoteVideoSource::leftExtension));
    const auto pictures = decode(RemoteVideoSource::leftExtension);
    ASSERT_FALSE(pictures.empty());
    const auto &picture = pictures.back();
    EXPECT_EQ(picture.width, 1920);
    EXPECT_EQ(picture.height, 1080);
    // Picture coordinates start at the display's own corner: (960, 270) here is (2880, 270) on the
    // X screen, inside the green half.
    EXPECT_TRUE(colourNear(picture.at(960, 270), green)) << std::hex << picture.at(960, 270);
    EXPECT_TRUE(colourNear(picture.at(960, 810), red)) << std::hex << picture.at(960, 810);
}

// Removing the display stops its stream as the system does, and frees the slot.
TEST_F(DecodingFixture, ReportsAnExtensionDisplayThatGoesAway)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    const std::uint32_t id = client.output("DUMMY1");
    const auto left = transport::ExtensionDisplaySlot::left;
    ASSERT_TRUE(runTask(service.startExtensionDisplayCapture(left, id)).value_or(false));
    ASSERT_TRUE(waitForFrames(RemoteVideoSource::leftExtension, 2));
    client.disableOutput("DUMMY1");
    const QString stopped = QStringLiteral("窗口采集已停止：显示器“DUMMY1”已断开");
    // Nobody asks the service to stop, so the loss shows only in its status, which has to be
    // awaited.
    ASSERT_TRUE(runUntil([&] { return service.status() == stopped; }, 10s)) << service.status().toStdString();
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    // Drops the packets of the first stream, so that the check below sees the new one, which must
    // start again with a configuration and number 1.
    packets.clear();
    ASSERT_TRUE(runTask(service.startExtensionDisplayCapture(left, id)).value_or(false));
    ASSERT_TRUE(waitForFrames(RemoteVideoSource::leftExtension, 2));
    expectFirstPair(from(RemoteVideoSource::leftExtension));
}
