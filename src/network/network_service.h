#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::transport::TessaroNetworkService {

inline constexpr std::string_view bonjourServiceType = "_tessaro._udp";
inline constexpr std::string_view bonjourListenerName = "Tessaro Mac";
inline constexpr std::string_view pairingCodeTXTKey = "pairing-code";
inline constexpr std::string_view alpn = "tessaro-v1";
inline constexpr std::int64_t idleTimeoutMilliseconds = 300000;
// A connection whose peer has not sent an accepted clientHello by then is closed.
inline constexpr std::int64_t helloTimeoutMilliseconds = 10000;
// While a connection is open each side sends a keep-alive this often, and counts its peer as
// lost when nothing at all has come from it for the silence timeout: a headset that is killed
// or leaves the network is let go in seconds, not at the idle timeout.
inline constexpr std::int64_t keepAliveMilliseconds = 2000;
inline constexpr std::int64_t silenceTimeoutMilliseconds = 10000;
inline constexpr std::int64_t protocolVersion = 5;

} // namespace quorvel::transport::TessaroNetworkService
