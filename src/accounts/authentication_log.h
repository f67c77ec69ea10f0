#pragma once

#include <QLoggingCategory>

// Account events only; tokens, codes and passwords never reach the log.
Q_DECLARE_LOGGING_CATEGORY(authenticationLog)
