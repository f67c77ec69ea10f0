// Glass to glass: the assembled desktop on its own Xorg-dummy server streams to tools/peer over
// QUIC on loopback; a frame's age runs from its capture to the peer's decode, on one clock.
// Each case gets a fresh desktop. The screen shows tiles that change colour 30 times a second.
//   glass_to_glass_bench [--seconds N]
#include "e2e/desktop_fixture.h"
#include "e2e/peer_process.h"
#include "platform/linux/randr_display_directory.h"
#include "platform/x_test_client.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <set>
#include <tuple>

namespace quorvel {
namespace {

// Keeps 32 tiles per display changing colour about 30 times a second; a display that appears
// (an extension display) gets tiles of its own on the next tick.
class Animation {
public:
    explicit Animation(const std::string &display) : painter_(display), displays_(display)
    {
        timer_.setInterval(33);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }

private:
    void tick()
    {
        for (const auto &display : displays_.onlineDisplays()) {
            const auto &b = display.bounds;
            const auto key = std::make_tuple(int(b.x), int(b.y), int(b.width), int(b.height));
            if (painted_.contains(key))
                continue;
            const int w = int(b.width) / 8, h = int(b.height) / 4;
            for (int i = 0; i < 32; ++i)
                tiles_.push_back(painter_.paint({int(b.x) + (i % 8) * w, int(b.y) + (i / 8) * h, w, h}, 0));
            painted_.insert(key);
        }
        for (const std::uint32_t tile : tiles_) {
            colour_ = colour_ * 1103515245u + 12345u;
            painter_.recolour(tile, colour_ & 0xffffff);
        }
        painter_.sync();
    }

    testing::XTestClient painter_;
    platform::RandrDisplayDirectory displays_;
    QTimer timer_;
    std::set<std::tuple<int, int, int, int>> painted_;
    std::vector<std::uint32_t> tiles_;
    std::uint32_t colour_ = 0x102030;
};

struct Case {
    const char *name;
    QStringList arguments;
};

void run(const Case &c, int seconds)
{
    testing::DesktopUnderTest desktop;
    if (!desktop.publish()) {
        std::printf("%-34s desktop not published: %s\n", c.name, desktop.service().status().c_str());
        return;
    }
    Animation animation(desktop.display());
    QStringList arguments{"--code", QString::fromStdString(desktop.service().pairingCode()), "--stream", "--latency",
                          "--duration", QString::number(seconds)};
    const testing::PeerRun peer = testing::runPeer(arguments + c.arguments, std::chrono::seconds(seconds + 60));
    if (!peer.finished || peer.exitCode != 0) {
        std::printf("%-34s peer failed: %s\n", c.name, peer.errors.c_str());
        return;
    }
    for (const auto &summary : peer.summaries()) {
        const auto number = [&](const char *key) { return summary.value(key, 0.0); };
        std::printf("%-34s source %.0f  frames %5.0f  fps %5.1f  dropped %4.0f  age p50 %6.1f  p99 %6.1f  max %6.1f ms"
                    "\n",
                    c.name, number("source"), number("frames"), number("fps"), number("dropped"),
                    number("p50Milliseconds"), number("p99Milliseconds"), number("maxMilliseconds"));
    }
    std::fflush(stdout);
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atoi(argv[++i]);
    const std::vector<quorvel::Case> cases{
        {"1080p main, loopback", {}},
        {"1080p main + 2 extensions", {"--extension", "left", "--extension", "right"}},
        {"main, 20 ms + 1% loss", {"--link-delay", "20", "--link-loss", "0.01"}},
        {"main, 3 Mbit/s bottleneck", {"--link-rate", "3000"}},
        {"main + 2 ext, 6 Mbit/s bottleneck", {"--extension", "left", "--extension", "right", "--link-rate", "6000"}},
    };
    for (const auto &c : cases)
        quorvel::run(c, seconds);
    return 0;
}
