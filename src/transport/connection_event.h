#pragma once

#include "network/network_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quorvel::transport {

// Numbers the control channels an endpoint serves, from 1 in the order they open; 0 is none.
// A message, an acceptance or an ending belongs to one channel, so that a late word about an
// earlier channel is never taken for the current one.
using ChannelId = std::uint64_t;

// What a transport endpoint reports to its controller, in the order it happens.
namespace connection_event {
struct LocalNetworkWaiting { NetworkError error; };
struct DiscoveryUpdated { std::int64_t totalServices = 0; std::int64_t matchingServices = 0; };
struct ServiceStopped { std::optional<NetworkError> error; };
// The channel that ended; 0 for a connection that never opened one.
struct ConnectionStopped { std::optional<NetworkError> error; ChannelId channel = 0; };
struct LocalIdentityFailed { std::string reason; };
struct LocalNetworkReady {};
struct BrowserRunning {};
struct ListenerRunning {};
struct Connecting {};
struct TlsFailed {};
struct Connected { ChannelId channel = 0; };
// A control message could not be sent for a reason of this side (too long for a frame, or not
// encodable); the connection goes on.
struct MessageNotSent { NetworkError error; };
} // namespace connection_event

using ConnectionEvent = std::variant<connection_event::LocalNetworkWaiting, connection_event::DiscoveryUpdated,
                                     connection_event::ServiceStopped, connection_event::ConnectionStopped,
                                     connection_event::LocalIdentityFailed, connection_event::LocalNetworkReady,
                                     connection_event::BrowserRunning, connection_event::ListenerRunning,
                                     connection_event::Connecting, connection_event::TlsFailed,
                                     connection_event::Connected, connection_event::MessageNotSent>;

// The connection state the controller derives from the events.
namespace connection_state {
struct Failed {
    std::string reason;
    bool operator==(const Failed &) const = default;
};
struct Idle { bool operator==(const Idle &) const = default; };
struct Waiting { bool operator==(const Waiting &) const = default; };
struct Connecting { bool operator==(const Connecting &) const = default; };
struct Connected { bool operator==(const Connected &) const = default; };
} // namespace connection_state

using ConnectionState = std::variant<connection_state::Failed, connection_state::Idle, connection_state::Waiting,
                                     connection_state::Connecting, connection_state::Connected>;

} // namespace quorvel::transport
