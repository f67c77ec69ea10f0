#pragma once

#include "platform/screen_capture_stream.h"

#include <exception>
#include <string>

namespace quorvel::desktop {

// What the user reads for a capture that could not start, stop or go on.
std::string captureFailureText(const platform::CaptureError &error);

// The same for anything a capture start or stop threw: a capture's failure in the user's
// words, any other (an encoder's) as it says itself.
std::string failureText(const std::exception &error);

} // namespace quorvel::desktop
