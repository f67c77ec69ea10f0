#pragma once

#include "platform/display_directory.h"
#include "platform/input_sink.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// A display server with an input sink into it and an application that logs what it receives,
// for the rules every InputSink keeps alike; each test binary makes its own backend's. The main
// display is 1920x1080 at the origin.
class InputSubject {
public:
    virtual ~InputSubject() = default;

    virtual platform::InputSink &sink() = 0;
    virtual platform::DisplayDirectory &displays() = 0;

    // Starts an application over the whole main display that logs keys, buttons and the
    // pointer, with the keyboard's focus; returns once input reaches it.
    virtual void openRecorder() = 0;
    // Key and button events the recorder received of all the sink sent so far, once all of it
    // has arrived: "+Shift_L", "-a" (the key's unshifted name), "+left", "-right", and for each
    // scroll its direction: "scroll up", "scroll down", "scroll left", "scroll right".
    virtual std::vector<std::string> received() = 0;
    // Whether the recorder sees the pointer come to rest in that area (desktop coordinates) after
    // what the last call saw: where the sink sent it last, once all the sink sent has arrived.
    virtual bool pointerComesTo(platform::Rect area) = 0;

    // Starts a text field with the keyboard's focus; returns once it has it.
    virtual void openTextField() = 0;
    // What the field (or, on a server without one, the recorder) shows once `expected` has come,
    // or all it shows when it does not.
    virtual std::string textShown(const std::string &expected) = 0;
};

std::unique_ptr<InputSubject> makeInputSubject();

} // namespace quorvel::testing
