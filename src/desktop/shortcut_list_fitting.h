#pragma once

#include "transport/peer_values.h"

#include <cstddef>
#include <vector>

namespace quorvel::desktop {

// The configured applications as one shortcutApplications message that fits in a control frame.
// A list that fits goes unchanged. Otherwise every icon is scaled down, step by step, until the
// list fits, and icons go altogether as the last step: the headset keeps getting the list (and
// the session goes on) however large the icons the user chose. `frameLimit` is the longest JSON
// a frame carries.
std::vector<transport::RemoteShortcutApplication>
fitIntoControlFrame(std::vector<transport::RemoteShortcutApplication> applications, std::size_t frameLimit);

} // namespace quorvel::desktop
