#pragma once

#include "helper_display.h"
#include "platform/display_directory.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// A display server with one 1920x1080 display, its directory, and the real helper making and
// removing the extension displays, for the rules every DisplayDirectory keeps alike; each test
// binary makes its own backend's.
class DisplaySubject {
public:
    virtual ~DisplaySubject() = default;

    virtual platform::DisplayDirectory &directory() = 0;
    // Whether the directory reads the layout fresh on every call. One that keeps the layout the
    // compositor last announced sees a change once the announcement has come.
    virtual bool readsFresh() const = 0;
    // A directory to read from another thread: the same one where it is thread-safe, else one of
    // that thread's own on the same server.
    virtual std::unique_ptr<platform::DisplayDirectory> directoryForAnotherThread() = 0;
    // The real helper, on this server.
    virtual GantryProcess &helper() = 0;

    // The helper's display of that slot ("left", "right"); its id, once the helper says it is there.
    std::uint32_t createExtensionDisplay(const std::string &slot)
    {
        return testing::createExtensionDisplay(helper(), slot);
    }
    // Returns once the helper says the slot's display is gone.
    void removeExtensionDisplay(const std::string &slot)
    {
        if (!testing::removeExtensionDisplay(helper(), slot))
            throw std::runtime_error("the helper did not remove " + slot);
    }
};

std::unique_ptr<DisplaySubject> makeDisplaySubject();

} // namespace quorvel::testing
