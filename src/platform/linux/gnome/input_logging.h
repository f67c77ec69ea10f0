#pragma once

#include <QLoggingCategory>

namespace quorvel::platform::gnome {

// The one category of the GNOME input path: the input queue and the remote desktop session.
Q_DECLARE_LOGGING_CATEGORY(inputLog)

} // namespace quorvel::platform::gnome
