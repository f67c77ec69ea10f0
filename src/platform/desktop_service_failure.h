#pragma once

// What went wrong with a call to a service of the desktop (the compositor's bus on GNOME), by
// what it means to the user. A backend maps its own errors to these and keeps its own message
// for the log; the layer that talks to the user chooses the words
// (desktop/desktop_service_failure_text.h).
namespace quorvel::platform {

enum class DesktopServiceFailure {
    serviceAbsent, // nobody offers the service: not this desktop, or its compositor restarted
    accessDenied,  // the bus or the desktop refused
    timedOut,      // no answer in time
    sessionGone,   // the session is no more: it ended, or this desktop lacks the call
    disconnected,  // the connection to the desktop closed
    other,
};

} // namespace quorvel::platform
