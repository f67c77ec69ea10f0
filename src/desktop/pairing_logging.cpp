/*
 * Gives the pairing code its own log category, switchable by name.
 */
#include "desktop/pairing_logging.h"

Q_LOGGING_CATEGORY(lcPairing, "com.nimbel.tessaro.Pairing")
