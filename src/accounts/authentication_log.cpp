/*
 * Defines the logging category that account code writes its events to.
 */
#include "accounts/authentication_log.h"

Q_LOGGING_CATEGORY(authenticationLog, "com.quorvel.desktop.Authentication")
