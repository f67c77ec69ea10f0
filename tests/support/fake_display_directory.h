/*
 * Serves a display list held in a public field and counts how often it is read. The main display
 * and the lookup by id both go through onlineDisplays(), so each of them adds one to the count as
 * well.
 */
#pragma once

#include "platform/display_directory.h"

#include <algorithm>

namespace quorvel::testing {

// A display layout that tests set and change at will; every call reads the current layout.
class FakeDisplayDirectory final : public platform::DisplayDirectory {
public:
    std::vector<platform::DisplayInfo> displays;
    int reads = 0;

    std::vector<platform::DisplayInfo> onlineDisplays() override
    {
        ++reads;
        return displays;
    }
    std::optional<platform::DisplayInfo> mainDisplay() override
    {
        const auto all = onlineDisplays();
        // The first display marked main wins when several are; an empty list gives none.
        const auto main = std::find_if(all.begin(), all.end(), [](const auto &d) { return d.isMain; });
        return main == all.end() ? std::nullopt : std::optional(*main);
    }
    std::optional<platform::DisplayInfo> display(std::uint32_t id) override
    {
        const auto all = onlineDisplays();
        const auto found = std::find_if(all.begin(), all.end(), [&](const auto &d) { return d.id == id; });
        return found == all.end() ? std::nullopt : std::optional(*found);
    }
};

} // namespace quorvel::testing
