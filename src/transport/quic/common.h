#pragma once

#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::transport::quic {

Q_DECLARE_LOGGING_CATEGORY(lcQuic)

constexpr std::size_t maxUdpPayload = 1452;
constexpr std::size_t connectionIdLength = 18;

void randomBytes(std::uint8_t *out, std::size_t length);

// A connection ID as the key under which the endpoint files its connection.
inline std::string cidKey(const std::uint8_t *data, std::size_t length)
{
    return std::string(reinterpret_cast<const char *>(data), length);
}

} // namespace quorvel::transport::quic
