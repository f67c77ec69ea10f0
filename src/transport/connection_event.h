#pragma once

#include "transport/network_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quorvel::transport {

// What a transport endpoint reports to its controller, in the order it happens.
namespace connection_event {
struct LocalNetworkWaiting { NetworkError error; };
struct DiscoveryUpdated { std::int64_t totalServices = 0; std::int64_t matchingServices = 0; };
struct ServiceStopped { std::optional<NetworkError> error; };
struct ConnectionStopped { std::optional<NetworkError> error; };
struct LocalIdentityFailed { std::string reason; };
struct LocalNetworkReady {};
struct BrowserRunning {};
struct ListenerRunning {};
struct Connecting {};
struct TlsFailed {};
struct Connected {};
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
