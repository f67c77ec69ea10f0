/*
 * Decides which of the window manager's windows belong to an application or launch. Three tests
 * run from the strongest evidence to the weakest, and the first that matches any window gives the
 * whole answer, so weaker matches are not mixed in. The focus lookup builds on the same answer and
 * accepts the active window only if it is in it.
 */
#include "platform/window_system.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace quorvel::platform {
namespace {

bool equalIgnoringCase(const std::string &a, const std::string &b)
{
    // The size check must come first: this form of std::equal would read past the end of a shorter
    // b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::vector<WindowId> windowsOwnedBy(const WindowOwner &owner, const std::vector<WindowIdentity> &windows)
{
    // With {7: 1} recorded before the launch, window 7 with instance 1 is old, while window 7 with
    // instance 2 is new.
    const auto isNew = [&](const WindowIdentity &w) {
        const auto earlier = owner.earlierWindows.find(w.window);
        return earlier == owner.earlierWindows.end() || earlier->second != w.instance;
    };
    // The pid test needs its first half because two absent pids compare equal, which would claim
    // each window that states none.
    const std::function<bool(const WindowIdentity &)> tiers[] = {
        [&](const WindowIdentity &w) { return owner.pid && w.pid == owner.pid; },
        [&](const WindowIdentity &w) { return isNew(w) && !owner.startupId.empty() && w.startupId == owner.startupId; },
        [&](const WindowIdentity &w) {
            if (!isNew(w))
                return false;
            if (!owner.applicationId.empty() && w.applicationId == owner.applicationId)
                return true;
            // Toolkits capitalise the class name, so the desktop id matches either name in any case.
            return std::any_of(owner.wmClasses.begin(), owner.wmClasses.end(), [&](const std::string &c) {
                return !c.empty() && (equalIgnoringCase(c, w.className) || equalIgnoringCase(c, w.instanceName));
            });
        },
    };
    for (const auto &matches : tiers) {
        std::vector<WindowId> found;
        for (const auto &window : windows)
            if (matches(window))
                found.push_back(window.window);
        if (!found.empty())
            return found;
    }
    return {};
}

std::optional<WindowId> WindowSystem::focusedWindowOf(const WindowOwner &owner)
{
    const auto active = activeWindow();
    if (!active)
        return std::nullopt;
    const auto owned = windowsOf(owner);
    return std::find(owned.begin(), owned.end(), *active) != owned.end() ? active : std::nullopt;
}

} // namespace quorvel::platform
