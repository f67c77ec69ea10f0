#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::transport {

// A byte buffer of the wire: packets, media messages, certificate blobs.
using Bytes = std::vector<std::uint8_t>;

} // namespace quorvel::transport
