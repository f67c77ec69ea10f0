/*
 * Drives the controller against a scripted endpoint and a virtual clock, so that every outcome is
 * decided by the test. Events, messages and media injected at the endpoint pass through the
 * controller's loops and show up as properties, change notifications, timeline entries and
 * subscriber streams. In the other direction, calls on the controller queue work that reaches the
 * endpoint only when the event loop runs, which is why tests drain events before looking at the
 * endpoint's call log. Held media sends let a test decide exactly when a packet counts as sent.
 */
#include "transport/peer_messaging_controller.h"

#include "transport/network_error_text.h"

#include "support/event_loop.h"
#include "support/scripted_messaging_manager.h"
#include "support/virtual_clock.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace quorvel::transport;
namespace state = quorvel::transport::connection_state;
namespace event = quorvel::transport::connection_event;
using quorvel::runtime::VirtualClock;
using quorvel::testing::drainEvents;
using quorvel::testing::runTask;
using quorvel::testing::runUntil;
using Level = TransportDiagnosticLevel;
using Strings = std::vector<std::string>;

namespace {

// The smallest message the controller template can carry here. Equality is needed to compare
// received and sent messages with the expected ones.
struct TestMessage {
    int id = 0;
    bool operator==(const TestMessage &) const = default;
};

using Manager = quorvel::testing::ScriptedMessagingManager<TestMessage>;
using Controller = PeerMessagingController<TestMessage>;
using StartBehaviour = Manager::StartBehaviour;

// Used where a test needs some network error. Its code 50 turns up in the expected Chinese text;
// the English description does not.
const NetworkError networkDown{NetworkError::Domain::posix, 50, "Network is down"};

// A version-2 video packet whose last byte names it in the tests.
Bytes videoPacket(char label, std::uint8_t source = 0, std::uint8_t kind = 2)
{
    // The header takes 21 bytes and the label becomes the 22nd. The sequence bytes stay zero in
    // each packet, so a frame queued after parameter sets has their sequence and counts as their
    // key frame.
    Bytes packet{'Q', 'X', 2, kind, source};
    packet.resize(21, 0);
    packet.push_back(static_cast<std::uint8_t>(label));
    return packet;
}

// Joins the last byte of each packet, so a list of sends reads as a word such as "APB". Packets
// must not be empty.
std::string labels(const std::vector<Bytes> &packets)
{
    std::string names;
    for (const auto &packet : packets)
        names += static_cast<char>(packet.back());
    return names;
}

// A controller on a scripted endpoint, with every change notification written down by
// property name.
struct Harness {
    // The endpoint, the clock and the reset fields are declared before the controller because its
    // initializer uses them; members are initialized in declaration order.
    std::shared_ptr<Manager> manager = std::make_shared<Manager>();
    VirtualClock clock;
    bool pinResetResult = true;
    int pinResets = 0;
    // The callback stands in for clearing the pinned certificates: it counts its calls and returns
    // whatever result the test has set.
    std::unique_ptr<Controller> controller =
        std::make_unique<Controller>(manager, clock, [this] { ++pinResets; return pinResetResult; });
    // Holds one name per notification, in the order they were emitted, so tests can check the
    // order as well as the set.
    Strings notifications;
    std::size_t timelineChanges = 0;

    Harness()
    {
        using Base = PeerMessagingControllerBase;
        // The lambda keeps only the pointer to the name, which is enough because the names passed
        // in are string literals.
        const auto watch = [this](auto signal, const char *name) {
            QObject::connect(controller.get(), signal, [this, name] { notifications.push_back(name); });
        };
        watch(&Base::connectionStateChanged, "connectionState");
        watch(&Base::errorMessageChanged, "errorMessage");
        watch(&Base::isLocalServiceReadyChanged, "isLocalServiceReady");
        watch(&Base::discoveredServiceCountChanged, "discoveredServiceCount");
        watch(&Base::matchingServiceCountChanged, "matchingServiceCount");
        watch(&Base::localNetworkStatusChanged, "localNetworkStatus");
        watch(&Base::lastTransportStatusChanged, "lastTransportStatus");
        // Counted apart from the names because a test may clear those, while apply needs a count
        // that only grows.
        QObject::connect(controller.get(), &Base::diagnosticEventsChanged, [this] { ++timelineChanges; });
        watch(&Base::diagnosticEventsChanged, "diagnosticEvents");
        drainEvents(); // the loops begin reading
    }

    // Every event records one timeline entry, so its change count tells when all are applied.
    void apply(const std::vector<ConnectionEvent> &events)
    {
        // The target is fixed before the first event goes out. Three events after five earlier
        // changes, for example, wait for a count of eight.
        const std::size_t target = timelineChanges + events.size();
        for (const auto &e : events)
            manager->emitEvent(e);
        // A failed assertion here returns from this helper only; the calling test carries on with
        // its own checks.
        ASSERT_TRUE(runUntil([&] { return timelineChanges == target; }));
    }

    // Needs at least one entry, since back() on an empty container is undefined.
    const TransportDiagnosticEvent &lastEntry() const { return controller->diagnosticEvents().back(); }

    // Completing a send lets that display's sender take its next waiting packet, but only once the
    // event loop has run. Draining after each release lets the loop see that new send, so it ends
    // when the queues are empty and not merely when the first sends are done.
    void sendAllHeldMedia()
    {
        while (manager->mediaSendsInFlight() > 0) {
            manager->releaseOneMediaSend();
            drainEvents();
        }
    }
};

} // namespace

TEST(PeerMessagingController, BeforeAnyStartNothingRunsAndTheStatusIsInitial)
{
    Harness h;
    // Reads through Qt's property system rather than the getters, which also checks that the names
    // and value types are registered as a user of the properties expects.
    const QObject &observed = *h.controller;
    EXPECT_EQ(observed.property("connectionState").value<ConnectionState>(), ConnectionState(state::Idle{}));
    EXPECT_EQ(observed.property("localNetworkStatus").value<std::string>(), "尚未检查");
    EXPECT_EQ(observed.property("lastTransportStatus").value<std::string>(), "尚未启动");
    EXPECT_EQ(observed.property("errorMessage").value<std::optional<std::string>>(), std::nullopt);
    EXPECT_FALSE(observed.property("isLocalServiceReady").toBool());
    EXPECT_TRUE(h.controller->diagnosticEvents().empty());
    // Constructing the controller and letting its loops begin must not call the endpoint; that is
    // left to start and the sends.
    EXPECT_TRUE(h.manager->calls().empty());
}

// Each row starts from a fresh controller, applies `before`, then `event`, and checks every
// property, the one new entry, and which properties notified, in order.
TEST(PeerMessagingController, EventTable)
{
    // The expected values describe the whole state after the event, including properties the event
    // leaves alone, so an unwanted side effect fails the row too.
    struct Row {
        std::string name;
        std::vector<ConnectionEvent> before;
        ConnectionEvent event;
        ConnectionState state;
        std::optional<std::string> error;
        bool ready;
        std::int64_t discovered, matching;
        std::string localNetworkStatus, lastStatus;
        Level level;
        std::string entry;
        Strings notifications;
    };
    // This text is expected for one pair only: the DNS domain with code -65570. Another DNS code,
    // or the same number in the POSIX domain, gets the general waiting text.
    const std::string policyDenied = "受系统策略阻止；请检查“本地网络”权限";
    const std::string tlsText = "无法验证设备身份。请在两端重新生成配对码后重试。";
    const NetworkError denied{NetworkError::Domain::dns, -65570, "DNS policy denied"};
    const NetworkError otherDns{NetworkError::Domain::dns, -65569, "Timed out"};
    const NetworkError posixSameCode{NetworkError::Domain::posix, -65570, "Odd errno"};
    const NetworkError listenerFailed{NetworkError::Domain::posix, 98, "Address already in use"};
    const NetworkError reset{NetworkError::Domain::quic, 12, "Connection reset by peer"};

    // A property notifies only when its value changes. In the first discovery row the match count
    // stays 0 and is therefore absent from the list, while the timeline grows with each event and
    // is always there. The two stop events differ: a stopped service clears readiness, a stopped
    // connection keeps it, since the listener still runs. In both, the state notifies after the
    // timeline, so a handler of the state change already finds the new entry.
    const std::vector<Row> rows{
        {"local network waiting, policy denied", {}, event::LocalNetworkWaiting{denied},
         state::Idle{}, "本地网络服务出错（错误码 -65570）", false, 0, 0, policyDenied, policyDenied,
         Level::warning, "本地网络权限预检等待：本地网络服务出错（错误码 -65570）",
         {"localNetworkStatus", "lastTransportStatus", "errorMessage", "diagnosticEvents"}},
        {"local network waiting, another DNS error", {}, event::LocalNetworkWaiting{otherDns},
         state::Idle{}, "本地网络服务出错（错误码 -65569）", false, 0, 0, "等待网络可用：本地网络服务出错（错误码 -65569）",
         "等待网络可用：本地网络服务出错（错误码 -65569）", Level::warning,
         "本地网络权限预检等待：本地网络服务出错（错误码 -65569）",
         {"localNetworkStatus", "lastTransportStatus", "errorMessage", "diagnosticEvents"}},
        {"local network waiting, the policy code outside DNS", {}, event::LocalNetworkWaiting{posixSameCode},
         state::Idle{}, "网络错误（错误码 -65570）", false, 0, 0, "等待网络可用：网络错误（错误码 -65570）",
         "等待网络可用：网络错误（错误码 -65570）", Level::warning, "本地网络权限预检等待：网络错误（错误码 -65570）",
         {"localNetworkStatus", "lastTransportStatus", "errorMessage", "diagnosticEvents"}},
        {"discovery without a match", {}, event::DiscoveryUpdated{3, 0},
         state::Idle{}, std::nullopt, false, 3, 0, "尚未检查", "已发现 3 个Oribel服务，未找到匹配配对码",
         Level::info, "已发现 3 个Oribel服务，未找到匹配配对码",
         {"discoveredServiceCount", "lastTransportStatus", "diagnosticEvents"}},
        {"discovery with a match", {event::DiscoveryUpdated{3, 0}}, event::DiscoveryUpdated{2, 1},
         state::Idle{}, std::nullopt, false, 2, 1, "尚未检查", "已找到匹配配对码，正在连接",
         Level::success, "已找到匹配配对码，正在连接",
         {"discoveredServiceCount", "matchingServiceCount", "lastTransportStatus", "diagnosticEvents"}},
        {"service stopped with an error", {event::ListenerRunning{}}, event::ServiceStopped{listenerFailed},
         state::Failed{"网络错误（错误码 98）"}, "网络错误（错误码 98）", false, 0, 0, "可用",
         "网络错误（错误码 98）", Level::error, "本地网络服务已停止：网络错误（错误码 98）",
         {"isLocalServiceReady", "errorMessage", "lastTransportStatus", "diagnosticEvents", "connectionState"}},
        {"service stopped without an error", {event::ListenerRunning{}, event::LocalNetworkWaiting{networkDown}},
         event::ServiceStopped{}, state::Idle{}, std::nullopt, false, 0, 0, "等待网络可用：网络错误（错误码 50）",
         "本地网络服务已停止", Level::warning, "本地网络服务已停止：无错误信息",
         {"isLocalServiceReady", "errorMessage", "lastTransportStatus", "diagnosticEvents", "connectionState"}},
        {"connection stopped with an error", {event::ListenerRunning{}, event::Connected{}},
         event::ConnectionStopped{reset}, state::Failed{"QUIC 连接出错（错误码 12）"}, "QUIC 连接出错（错误码 12）",
         true, 0, 0, "可用", "QUIC 连接出错（错误码 12）", Level::warning, "配对连接已断开：QUIC 连接出错（错误码 12）",
         {"errorMessage", "lastTransportStatus", "diagnosticEvents", "connectionState"}},
        {"connection stopped without an error",
         {event::ListenerRunning{}, event::Connected{}, event::ConnectionStopped{reset}}, event::ConnectionStopped{},
         state::Idle{}, std::nullopt, true, 0, 0, "可用", "配对连接已断开", Level::info, "配对连接已断开：正常断开",
         {"errorMessage", "lastTransportStatus", "diagnosticEvents", "connectionState"}},
        {"local identity failed", {}, event::LocalIdentityFailed{"无法读取设备证书"},
         state::Failed{"无法读取设备证书"}, "无法读取设备证书", false, 0, 0, "尚未检查", "本机 TLS 身份不可用",
         Level::error, "无法读取设备证书",
         {"lastTransportStatus", "connectionState", "errorMessage", "diagnosticEvents"}},
        {"local network ready", {}, event::LocalNetworkReady{},
         state::Idle{}, std::nullopt, false, 0, 0, "可用", "尚未启动", Level::success, "本地网络权限预检已就绪",
         {"localNetworkStatus", "diagnosticEvents"}},
        {"browser running", {}, event::BrowserRunning{},
         state::Waiting{}, std::nullopt, true, 0, 0, "可用", "本地网络发现已启动", Level::success, "本地网络发现已启动",
         {"localNetworkStatus", "isLocalServiceReady", "lastTransportStatus", "connectionState", "diagnosticEvents"}},
        {"listener running", {}, event::ListenerRunning{},
         state::Waiting{}, std::nullopt, true, 0, 0, "可用", "局域网（DNS-SD）配对服务已发布", Level::success,
         "局域网（DNS-SD）配对服务已发布",
         {"localNetworkStatus", "isLocalServiceReady", "lastTransportStatus", "connectionState", "diagnosticEvents"}},
        {"listener running again notifies only the timeline", {event::ListenerRunning{}}, event::ListenerRunning{},
         state::Waiting{}, std::nullopt, true, 0, 0, "可用", "局域网（DNS-SD）配对服务已发布", Level::success,
         "局域网（DNS-SD）配对服务已发布", {"diagnosticEvents"}},
        {"connecting", {}, event::Connecting{},
         state::Connecting{}, std::nullopt, false, 0, 0, "尚未检查", "正在建立加密连接", Level::info, "正在建立加密连接",
         {"lastTransportStatus", "connectionState", "diagnosticEvents"}},
        {"TLS failed after connecting", {event::ListenerRunning{}, event::Connected{}}, event::TlsFailed{},
         state::Failed{tlsText}, tlsText, true, 0, 0, "可用", "设备身份验证失败", Level::error, "设备身份验证失败",
         {"lastTransportStatus", "connectionState", "errorMessage", "diagnosticEvents"}},
        {"connected after a TLS failure keeps the error", {event::ListenerRunning{}, event::TlsFailed{}},
         event::Connected{}, state::Connected{}, tlsText, true, 0, 0, "可用", "已建立加密连接", Level::success,
         "已建立加密连接", {"lastTransportStatus", "connectionState", "diagnosticEvents"}},
        {"a message not sent keeps the connection and its status", {event::ListenerRunning{}, event::Connected{}},
         event::MessageNotSent{{NetworkError::Domain::protocol, 0, std::string(error_description::messageTooLong)}},
         state::Connected{}, std::nullopt, true, 0, 0, "可用", "已建立加密连接", Level::warning,
         "未能发送消息：消息超出控制消息的长度上限", {"diagnosticEvents"}},
    };

    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.apply(row.before);
        // Counted after the preparing events, so the check for one more entry holds however many
        // the row needed.
        const std::size_t entriesBefore = h.controller->diagnosticEvents().size();
        // Drops the notifications of the initial events, leaving only those of the event under
        // test.
        h.notifications.clear();
        h.apply({row.event});

        const auto &c = *h.controller;
        EXPECT_EQ(c.connectionState(), row.state);
        EXPECT_EQ(c.errorMessage(), row.error);
        EXPECT_EQ(c.isLocalServiceReady(), row.ready);
        EXPECT_EQ(c.discoveredServiceCount(), row.discovered);
        EXPECT_EQ(c.matchingServiceCount(), row.matching);
        EXPECT_EQ(c.localNetworkStatus(), row.localNetworkStatus);
        EXPECT_EQ(c.lastTransportStatus(), row.lastStatus);
        // Must hold before the last entry is read: without a new entry, the checks below would
        // look at an older one, or at none.
        ASSERT_EQ(c.diagnosticEvents().size(), entriesBefore + 1);
        EXPECT_EQ(h.lastEntry().level, row.level);
        EXPECT_EQ(h.lastEntry().message, row.entry);
        EXPECT_EQ(h.notifications, row.notifications);
    }
}

// The endpoint's descriptions are English; the user reads the failures in Chinese. The timeouts
// share one errno and the local send failures one domain, so their descriptions tell them apart.
TEST(PeerMessagingController, TransportFailuresReadInChinese)
{
    namespace d = error_description;
    using D = NetworkError::Domain;
    // The description decides the text only for the timeouts and the two local send failures. A
    // protocol error with any other description, like the oversized frame here, reads as
    // unrecognized data. The remaining domains use the code, or a fixed text for TLS. The 98
    // expected for EADDRINUSE is its number on Linux.
    const std::vector<std::pair<NetworkError, std::string>> cases{
        {{D::posix, ETIMEDOUT, std::string(d::idleTimeout)}, "连接超时"},
        {{D::posix, ETIMEDOUT, std::string(d::handshakeTimeout)}, "加密握手超时"},
        {{D::posix, ETIMEDOUT, std::string(d::peerSilent)}, "设备已停止响应"},
        {{D::posix, EADDRINUSE, "cannot bind the UDP port: Address already in use"}, "网络错误（错误码 98）"},
        {{D::dns, -65537, "Daemon not running"}, "本地网络服务出错（错误码 -65537）"},
        {{D::tls, -50, "the peer's certificate is not trusted"}, "TLS 加密握手失败"},
        {{D::quic, 9, "the peer closed the connection (application error 9)"}, "QUIC 连接出错（错误码 9）"},
        {{D::protocol, 0, std::string(d::messageTooLong)}, "消息超出控制消息的长度上限"},
        {{D::protocol, 0, std::string(d::messageNotEncodable)}, "消息无法编码"},
        {{D::protocol, 0, "a frame of 2000000 bytes is longer than 1048576"}, "收到无法识别的数据"},
    };
    for (const auto &[error, text] : cases) {
        SCOPED_TRACE(error.description);
        EXPECT_EQ(localizedDescription(error), text);
    }

    Harness h;
    // Carries the first case through a real event, to show that the localized text, not the
    // English one, ends up in both the error property and the timeline.
    h.apply({event::ListenerRunning{}, event::Connected{}, event::ConnectionStopped{cases[0].first}});
    EXPECT_EQ(h.controller->errorMessage(), "连接超时");
    EXPECT_EQ(h.lastEntry().message, "配对连接已断开：连接超时");
}

// Every property is first moved off its initial value, so a reset that misses one is noticed.
TEST(PeerMessagingController, StartResetsTheStatusAndLeavesOnlyItsOwnEntry)
{
    Harness h;
    h.apply({event::ListenerRunning{}, event::DiscoveryUpdated{4, 1}, event::LocalNetworkWaiting{networkDown}});
    // Fills the timeline to its limit. A start that only appended its entry would then leave 80
    // entries and not one.
    while (h.controller->diagnosticEvents().size() < PeerMessagingControllerBase::diagnosticTimelineLimit)
        h.controller->recordDiagnostic("filler", Level::info);

    h.controller->start("123456");

    const auto &c = *h.controller;
    // Checked before the event loop has run: the reset happens within the call, so an observer
    // never sees the old session's status after start returns.
    ASSERT_EQ(c.diagnosticEvents().size(), 1u);
    EXPECT_EQ(h.lastEntry().level, Level::info);
    EXPECT_EQ(h.lastEntry().message, "开始本地网络服务（配对码 123456）");
    // Exact equality works because the virtual clock moves only when a test advances it.
    EXPECT_EQ(h.lastEntry().timestamp, h.clock.wallNow());
    EXPECT_EQ(c.connectionState(), ConnectionState(state::Waiting{}));
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    EXPECT_FALSE(c.isLocalServiceReady());
    EXPECT_EQ(c.discoveredServiceCount(), 0);
    EXPECT_EQ(c.matchingServiceCount(), 0);
    EXPECT_EQ(c.localNetworkStatus(), "正在触发系统本地网络授权");
    EXPECT_EQ(c.lastTransportStatus(), "正在启动本地网络服务");

    drainEvents();
    // The endpoint is invalidated before it is started, even on a first start, so an earlier
    // listener cannot overlap the new one.
    EXPECT_EQ(h.manager->calls(), (Strings{"invalidate", "start 123456"}));
}

TEST(PeerMessagingController, RestartStopsTheRunningStartWithoutATrace)
{
    struct Case {
        std::string name;
        bool firstStartBegins;
        Strings calls;
    };
    // In the second case the replacement comes before the event loop has run, so the first code
    // never reaches the endpoint. Invalidate is still called once for each of the two starts.
    const std::vector<Case> cases{
        {"the first start is serving", true, {"invalidate", "start 111111", "invalidate", "start 222222"}},
        {"the first start has not begun", false, {"invalidate", "invalidate", "start 222222"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Keeps a start running like a real listener, so that there is something for the second
        // start to end.
        h.manager->startBehaves(StartBehaviour::runsUntilInvalidated);
        h.controller->start("111111");
        if (c.firstStartBegins) {
            drainEvents();
            ASSERT_EQ(h.manager->runningStarts(), 1u);
        }
        h.controller->start("222222");
        drainEvents();

        EXPECT_EQ(h.manager->calls(), c.calls);
        // Exactly one start may remain: two would mean that the old code was still being served.
        EXPECT_EQ(h.manager->runningStarts(), 1u);
        if (c.firstStartBegins) {
            // The replaced start's token is what ends the endpoint's listener.
            ASSERT_EQ(h.manager->startTokens().size(), 2u);
            EXPECT_TRUE(h.manager->startTokens()[0].isCancelled());
            EXPECT_FALSE(h.manager->startTokens()[1].isCancelled());
        }
        // Only the new start's entry is left. The end of the replaced start must not add a failure
        // or a stop, nor overwrite the new state and error.
        ASSERT_EQ(h.controller->diagnosticEvents().size(), 1u);
        EXPECT_EQ(h.lastEntry().message, "开始本地网络服务（配对码 222222）");
        EXPECT_EQ(h.controller->connectionState(), ConnectionState(state::Waiting{}));
        EXPECT_EQ(h.controller->errorMessage(), std::nullopt);
    }
}

// A start that fails by itself, unlike one that was replaced or stopped, must be reported. The
// same localized text goes to the state, the error and the last status, and the timeline adds a
// prefix to it.
TEST(PeerMessagingController, FailedStartShowsTheErrorEverywhere)
{
    Harness h;
    h.manager->startBehaves(StartBehaviour::fails, {NetworkError::Domain::posix, 98, "Address already in use"});
    h.controller->start("123456");
    // Two entries are expected: the one start records at once, and the failure that follows when
    // the endpoint's task has ended.
    ASSERT_TRUE(runUntil([&] { return h.controller->diagnosticEvents().size() == 2; }));

    EXPECT_EQ(h.controller->connectionState(), ConnectionState(state::Failed{"网络错误（错误码 98）"}));
    EXPECT_EQ(h.controller->errorMessage(), "网络错误（错误码 98）");
    EXPECT_EQ(h.controller->lastTransportStatus(), "网络错误（错误码 98）");
    EXPECT_EQ(h.lastEntry().level, Level::error);
    EXPECT_EQ(h.lastEntry().message, "启动本地网络服务失败：网络错误（错误码 98）");
}

TEST(PeerMessagingController, StopLeavesAConnectedPeerConnected)
{
    struct Case {
        std::string name;
        std::vector<ConnectionEvent> events;
        ConnectionState state;
    };
    // Stop ends the listener, not the peer's connection. A waiting controller falls back to idle,
    // while a connected one keeps its state; readiness is cleared in both.
    const std::vector<Case> cases{
        {"while waiting", {event::ListenerRunning{}}, state::Idle{}},
        {"while connected", {event::ListenerRunning{}, event::Connected{}}, state::Connected{}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.manager->startBehaves(StartBehaviour::runsUntilInvalidated);
        h.controller->start("123456");
        // Lets the start reach the endpoint first. Without this the stop would only cancel work
        // that had not begun.
        drainEvents();
        h.apply(c.events);

        h.controller->stop();
        drainEvents();

        EXPECT_EQ(h.controller->connectionState(), c.state);
        EXPECT_FALSE(h.controller->isLocalServiceReady());
        EXPECT_EQ(h.controller->lastTransportStatus(), "本地网络服务已停止");
        EXPECT_EQ(h.lastEntry().level, Level::warning);
        EXPECT_EQ(h.lastEntry().message, "本地网络服务已停止");
        // The serving start ended by the stop reports no failure.
        EXPECT_EQ(h.manager->runningStarts(), 0u);
        EXPECT_EQ(h.controller->errorMessage(), std::nullopt);
        EXPECT_EQ(h.manager->calls().back(), "invalidate");
    }
}

// Releasing a session uses the same queue as the messages. It must not overtake the sends before
// it, or a channel could be released ahead of messages already handed over.
TEST(PeerMessagingController, SendsReachTheEndpointInCallOrder)
{
    Harness h;
    h.controller->send({1});
    h.controller->send({2});
    h.controller->releasePeerSession(7);
    h.controller->send({3});
    EXPECT_TRUE(h.manager->calls().empty()); // nothing waits for the endpoint
    drainEvents();

    EXPECT_EQ(h.manager->calls(), (Strings{"send", "send", "releaseChannel 7", "send"}));
    EXPECT_EQ(h.manager->sentMessages(), (std::vector<TestMessage>{{1}, {2}, {3}}));
    // Sends that succeed leave no trace in the timeline, which keeps its limited room for events
    // worth reading.
    EXPECT_TRUE(h.controller->diagnosticEvents().empty());
}

TEST(PeerMessagingController, TimelineKeepsTheNewest80AndPassesEveryEntryOn)
{
    Harness h;
    auto subscriber = h.controller->diagnostics();
    // One entry more than the limit, so exactly the oldest, "entry 1", has to go.
    for (int i = 1; i <= 81; ++i)
        h.controller->recordDiagnostic("entry " + std::to_string(i), Level::info);

    const auto &timeline = h.controller->diagnosticEvents();
    ASSERT_EQ(timeline.size(), 80u);
    EXPECT_EQ(timeline.front().message, "entry 2");
    EXPECT_EQ(timeline.back().message, "entry 81");
    std::set<QUuid> ids;
    for (const auto &entry : timeline)
        ids.insert(entry.id);
    // Ids must differ even though the clock stands still and all entries share one timestamp.
    EXPECT_EQ(ids.size(), 80u);

    // The subscriber reads only now, yet gets all 81 entries, including the one the timeline has
    // discarded: its stream is buffered separately from the timeline's limit.
    for (int i = 1; i <= 81; ++i) {
        auto received = runTask(subscriber.next());
        // Two layers to check: the outer optional is empty if the task gave no result, the inner
        // one if the stream has ended.
        ASSERT_TRUE(received && *received);
        EXPECT_EQ((*received)->message, "entry " + std::to_string(i));
    }
}

TEST(PeerMessagingController, IncomingItemsFanOutToCurrentSubscribersOnly)
{
    Harness h;
    h.manager->deliverMessage({1}); // no subscriber yet: lost
    h.manager->deliverMedia(videoPacket('a'));
    h.controller->recordDiagnostic("before", Level::info);
    // Lets the controller read and discard the early items while nobody is subscribed. Otherwise
    // they could still be on their way when the streams below are opened.
    drainEvents();

    auto first = h.controller->messages();
    auto second = h.controller->messages();
    auto media = h.controller->media();
    auto diagnostics = h.controller->diagnostics();
    h.manager->deliverMessage({2});
    h.manager->deliverMessage({3});
    h.manager->deliverMedia(videoPacket('b'));
    h.controller->recordDiagnostic("after", Level::success);

    // The streams are read one after the other, so the second must still hold both messages after
    // the first has consumed its own.
    for (auto *stream : {&first, &second}) {
        for (const auto number : {2, 3}) {
            const auto received = runTask(stream->next());
            ASSERT_TRUE(received && *received);
            EXPECT_EQ((*received)->message, TestMessage{number});
        }
    }
    EXPECT_EQ(runTask(media.next()), std::optional(std::optional(videoPacket('b'))));
    auto entry = runTask(diagnostics.next());
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->message, "after");
}

// Both results are tried, since a controller that always reported success would pass with only
// one.
TEST(PeerMessagingController, ResetOfPinnedPeersPassesTheResultOnAndChangesNothingElse)
{
    for (bool result : {true, false}) {
        Harness h;
        h.pinResetResult = result;
        EXPECT_EQ(h.controller->resetTrustedPeerCertificates(), result);
        EXPECT_EQ(h.pinResets, 1);
        // Runs anything the reset might have queued, so the empty call log below means that the
        // endpoint was really left alone.
        drainEvents();
        EXPECT_TRUE(h.manager->calls().empty());
        EXPECT_TRUE(h.controller->diagnosticEvents().empty());
    }
}

// Packet 'A' of the main display is in flight when the case's packets are queued.
TEST(PeerMessagingController, MediaQueueSendsTheNewestOfEachKindParameterSetsFirst)
{
    // One packet to queue: its label, its display, and whether it is handed over as parameter
    // sets, which also sets the kind byte in its header.
    struct Queued {
        char label;
        std::uint8_t source;
        bool priority;
    };
    struct Case {
        std::string name;
        std::vector<Queued> queued;
        std::string sent;
        // The highest number of sends seen in flight at once. It stays at 1 when one display is
        // used, and reaches 2 when another display sends beside it.
        std::size_t mostInFlight;
    };
    // In the first case 'A' is in flight and no longer counts as waiting, so 'B' takes the free
    // place and 'C' is dropped. In the second, 'P' is queued after 'B' but leaves before it. In
    // the last, 'X' starts at once on its own display, while 'B' waits for 'A'.
    const std::vector<Case> cases{
        // The newer would not decode without the older one.
        {"two frames: the newer is dropped", {{'B', 0, false}, {'C', 0, false}}, "AB", 1},
        {"a frame, then parameter sets: parameter sets first", {{'B', 0, false}, {'P', 0, true}}, "APB", 1},
        {"the newest parameter sets win", {{'P', 0, true}, {'Q', 0, true}, {'B', 0, false}}, "AQB", 1},
        {"another display is not held up", {{'X', 1, false}, {'B', 0, false}}, "AXB", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Held sends stay in flight until released. Without this 'A' would complete at once and
        // the later packets would never meet in the queue.
        h.manager->holdMediaSends(true);
        h.controller->sendMedia(videoPacket('A'), false);
        drainEvents();
        ASSERT_EQ(h.manager->mediaSendsInFlight(), 1u);

        std::size_t mostInFlight = 1;
        for (const auto &q : c.queued) {
            h.controller->sendMedia(videoPacket(q.label, q.source, q.priority ? 1 : 2), q.priority);
            drainEvents();
            // Sampled after each queued packet and again after each release, because a second send
            // for the same display could start at either point.
            mostInFlight = std::max(mostInFlight, h.manager->mediaSendsInFlight());
        }
        while (h.manager->mediaSendsInFlight() > 0) {
            h.manager->releaseOneMediaSend();
            drainEvents();
            mostInFlight = std::max(mostInFlight, h.manager->mediaSendsInFlight());
        }
        EXPECT_EQ(labels(h.manager->sentMedia()), c.sent);
        EXPECT_EQ(mostInFlight, c.mostInFlight);
    }
}

// The signal must name the display that lost the frame, so that only its encoder need produce a
// key frame. Display 2 is used because a wrongly defaulted source would read 0.
TEST(PeerMessagingController, ADroppedFrameAsksForAKeyFrameOfItsDisplay)
{
    Harness h;
    std::vector<std::uint8_t> asked;
    QObject::connect(h.controller.get(), &quorvel::transport::PeerMessagingControllerBase::keyFrameNeeded,
                     [&](std::uint8_t source) { asked.push_back(source); });
    h.manager->holdMediaSends(true);
    for (const char label : {'A', 'B', 'C'}) {
        h.controller->sendMedia(videoPacket(label, 2), false);
        drainEvents(); // 'A' goes into flight, 'B' waits, 'C' finds it waiting
    }
    // Exactly one request: neither the frame in flight nor the one waiting counts as a loss.
    EXPECT_EQ(asked, std::vector<std::uint8_t>{2});
    h.sendAllHeldMedia();
    EXPECT_EQ(labels(h.manager->sentMedia()), "AB");
}

TEST(PeerMessagingController, RestartDropsWaitingMediaButKeepsOneSenderPerDisplay)
{
    Harness h;
    h.manager->holdMediaSends(true);
    h.controller->sendMedia(videoPacket('A'), false);
    drainEvents();
    h.controller->sendMedia(videoPacket('B'), false);
    // Restarting empties the queue, so 'B' is gone, but it cannot recall 'A', which the endpoint
    // already has. 'C' belongs to the new session and is kept.
    h.controller->start("123456");
    h.controller->sendMedia(videoPacket('C'), false);
    drainEvents();

    // 'C' waits for the send of 'A' still in flight rather than racing it.
    EXPECT_EQ(h.manager->mediaSendsInFlight(), 1u);
    // Completing 'A' lets the same sender go on to 'C'. A second sender started by the restart
    // would have shown up as two sends in flight above.
    h.sendAllHeldMedia();
    EXPECT_EQ(labels(h.manager->sentMedia()), "AC");
}

// The senders must not depend on the controller object: what they still need has to stay alive
// with them until their queue is empty.
TEST(PeerMessagingController, SendersFinishTheirQueueAfterTheControllerIsGone)
{
    Harness h;
    h.manager->holdMediaSends(true);
    h.controller->sendMedia(videoPacket('A'), false);
    drainEvents();
    // 'B' is still waiting when the controller is destroyed, so its later arrival shows that the
    // sender went on and did not just finish the send in flight.
    h.controller->sendMedia(videoPacket('B'), false);
    h.controller.reset();

    // The loops end quietly; nothing reaches the dead controller.
    h.manager->emitEvent(event::Connected{});
    h.manager->deliverMessage({1});
    h.manager->deliverMedia(videoPacket('m'));
    h.sendAllHeldMedia();
    EXPECT_EQ(labels(h.manager->sentMedia()), "AB");
}

// Each display's sends are timed on the controller's clock, from the hand-over to the endpoint
// to its completion; a display's stretch of sending becomes a sample of its own.
TEST(PeerMessagingController, ReportsWhatEachDisplaysSendsDelivered)
{
    using namespace std::chrono_literals;
    Harness h;
    std::vector<std::pair<std::uint8_t, MediaDeliverySample>> reports;
    QObject::connect(h.controller.get(), &PeerMessagingControllerBase::mediaDelivered,
                     [&](std::uint8_t source, MediaDeliverySample sample) { reports.emplace_back(source, sample); });
    // With sends held, their duration is exactly how far the virtual clock is advanced before the
    // release.
    h.manager->holdMediaSends(true);
    const Bytes mainFrame = videoPacket('A'), rightFrame = videoPacket('R', 2);
    // Each round lasts 100 ms. The main display's stretch is too short after 100 and 200 ms and
    // gives a sample at 300 ms. The right display sends in the first round only and never gets
    // that far.
    for (int i = 0; i < 3; ++i) {
        h.controller->sendMedia(mainFrame, false);
        if (i == 0)
            h.controller->sendMedia(rightFrame, false);
        drainEvents();
        // The clock must move before the release: afterwards the send would already be complete
        // and would measure as zero.
        h.clock.advance(100ms);
        h.sendAllHeldMedia();
    }
    ASSERT_EQ(reports.size(), 1u) << "the right display sent for only 100 ms";
    EXPECT_EQ(reports[0].first, 0);
    // Three packets of 22 bytes make 66. The right display's bytes must not be counted in,
    // although its send overlapped the first one.
    EXPECT_EQ(reports[0].second.bytes, 3 * mainFrame.size());
    EXPECT_EQ(reports[0].second.busy, 300ms);
    EXPECT_EQ(reports[0].second.span, 300ms);
}

// A display counts as sending from its first packet until its queue has run dry.
TEST(PeerMessagingController, SaysWhileEachDisplaysPacketsAreLeaving)
{
    Harness h;
    std::vector<std::pair<std::uint8_t, bool>> sending;
    QObject::connect(h.controller.get(), &PeerMessagingControllerBase::mediaSending,
                     [&](std::uint8_t source, bool on) { sending.emplace_back(source, on); });
    h.manager->holdMediaSends(true);
    h.controller->sendMedia(videoPacket('A', 1), false);
    drainEvents(); // 'A' goes into flight
    h.controller->sendMedia(videoPacket('B', 1), false);
    drainEvents();
    // Two packets have been queued but there is one notification, because the display was already
    // sending when 'B' came.
    EXPECT_EQ(sending, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
    // Finishes 'A' only. The sender moves straight on to 'B', and must not report a stop and a new
    // start in between.
    h.manager->releaseOneMediaSend();
    drainEvents();
    EXPECT_EQ(sending.size(), 1u) << "'B' is still to go";
    // Now the queue runs dry, and only then is the end of sending reported, once.
    h.sendAllHeldMedia();
    EXPECT_EQ(sending, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}, {1, false}}));
}
