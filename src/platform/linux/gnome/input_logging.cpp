/*
 * Defines the category once for all sources that include the header.
 */
#include "platform/linux/gnome/input_logging.h"

namespace quorvel::platform::gnome {

Q_LOGGING_CATEGORY(inputLog, "com.nimbel.tessaro.Input")

} // namespace quorvel::platform::gnome
