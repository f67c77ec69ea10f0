/*
 * Gives the endpoint tests readable event text, used in failure messages and string comparisons,
 * and pairing codes that keep parallel runs apart.
 */
#include "endpoint_fixture.h"

#include <unistd.h>

namespace quorvel::testing {

std::string describe(const transport::ConnectionEvent &event)
{
    namespace e = transport::connection_event;
    return std::visit(
        [](const auto &value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // With no error the suffix is "(nil)", giving "serviceStopped(nil)"; an error
            // described as "timeout" gives "serviceStopped(timeout)".
            auto error = [](const std::optional<transport::NetworkError> &error) {
                return error ? "(" + error->description + ")" : std::string("(nil)");
            };
            // The branches must be constexpr because fields such as totalServices exist in some
            // alternatives and not in others. The last else prints "connected" for whatever is not
            // listed, so a new event type needs its own branch above it.
            if constexpr (std::is_same_v<T, e::LocalNetworkWaiting>)
                return "localNetworkWaiting(" + value.error.description + ")";
            else if constexpr (std::is_same_v<T, e::DiscoveryUpdated>)
                return "discoveryUpdated(" + std::to_string(value.totalServices) + "," +
                       std::to_string(value.matchingServices) + ")";
            else if constexpr (std::is_same_v<T, e::ServiceStopped>)
                return "serviceStopped" + error(value.error);
            else if constexpr (std::is_same_v<T, e::ConnectionStopped>)
                return "connectionStopped" + error(value.error);
            else if constexpr (std::is_same_v<T, e::LocalIdentityFailed>)
                return "localIdentityFailed(" + value.reason + ")";
            else if constexpr (std::is_same_v<T, e::LocalNetworkReady>)
                return "localNetworkReady";
            else if constexpr (std::is_same_v<T, e::BrowserRunning>)
                return "browserRunning";
            else if constexpr (std::is_same_v<T, e::ListenerRunning>)
                return "listenerRunning";
            else if constexpr (std::is_same_v<T, e::Connecting>)
                return "connecting";
            else if constexpr (std::is_same_v<T, e::TlsFailed>)
                return "tlsFailed";
            else if constexpr (std::is_same_v<T, e::MessageNotSent>)
                return "messageNotSent(" + value.error.description + ")";
            else
                return "connected";
        },
        event);
}

std::string uniqueCode()
{
    // The process id separates test processes running at once on one machine, and the random part
    // separates calls within one: process 4321 drawing 12000345 yields "4321-345".
    std::random_device device;
    return std::to_string(getpid()) + "-" + std::to_string(device() % 1000000);
}

} // namespace quorvel::testing
