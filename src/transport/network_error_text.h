#pragma once

#include "network/network_error.h"

#include <string>

namespace quorvel::transport {

// The user's text for a network error: Chinese, like every other status line. The error's own
// description is English and goes to the log, where it keeps the detail.
std::string localizedDescription(const NetworkError &error);

} // namespace quorvel::transport
