#pragma once

#include "transport/peer_values.h"

#include <QUrl>

namespace quorvel::desktop {

// A configured application as the pairing service sees it: what the headset is shown, and the
// desktop entry file that stands for the application.
struct ConfiguredMacShortcut {
    transport::RemoteShortcutApplication presentation;
    QUrl applicationURL; // file URL of the desktop entry
    bool operator==(const ConfiguredMacShortcut &) const = default;
};

} // namespace quorvel::desktop
