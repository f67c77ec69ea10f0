#pragma once

#include "platform/display_directory.h"
#include "platform/virtual_display_tag.h"

#include <string>

namespace quorvel::desktop {

// What the user calls a display in a message: "主显示器", the extension display by its side,
// or another one by its output name. The id is a hash or an X resource, which means nothing
// to anybody reading it.
inline std::string displayTitle(const platform::DisplayInfo &display)
{
    namespace tag = virtual_display_tag;
    if (display.isMain)
        return "主显示器";
    if (display.vendor == tag::vendor && display.model == tag::leftModel)
        return "左扩展屏";
    if (display.vendor == tag::vendor && display.model == tag::rightModel)
        return "右扩展屏";
    return display.name.empty() ? "显示器" : "显示器“" + display.name + "”";
}

} // namespace quorvel::desktop
