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
inline constexpr std::int64_t protocolVersion = 5;

} // namespace quorvel::transport::TessaroNetworkService
