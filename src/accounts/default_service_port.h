#pragma once

// The loopback port of the local account service: the app's built-in default address and the
// tool's default listening port agree on it.
namespace quorvel::accounts {
inline constexpr unsigned short defaultAccountServicePort = 47821;
}
