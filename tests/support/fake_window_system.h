/*
 * Keeps windows in a map by id and answers queries from it, while position and size requests
 * change the stored frames. Each position or size request is logged as text first and then goes
 * through changeable(), which yields no window for an unknown id or a refusing one. The result
 * tells whether the request was accepted, not whether the frame moved: with ignoresChanges it
 * succeeds and the frame stays.
 */
#pragma once

#include "platform/window_system.h"
#include "runtime/clock.h"

#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

// Windows as plain records, with the faults the services must survive: frames that cannot be
// read, moves refused or silently ignored. Logs every change request.
class FakeWindowSystem final : public platform::WindowSystem {
public:
    struct Window {
        std::optional<std::int64_t> pid = 1;
        std::optional<platform::Rect> frame;
        std::string className;
        bool minimized = false;
        bool refusesChanges = false; // the requests fail
        bool ignoresChanges = false; // the requests succeed, but nothing moves
    };
    std::map<platform::WindowId, Window> windowsById;
    std::optional<platform::WindowId> focused;
    std::vector<std::string> log;

    std::vector<platform::WindowId> windows() override
    {
        std::vector<platform::WindowId> ids;
        for (const auto &[id, w] : windowsById)
            ids.push_back(id);
        return ids;
    }
    std::vector<platform::WindowIdentity> identities() override
    {
        std::vector<platform::WindowIdentity> result;
        for (const auto &[id, w] : windowsById)
            result.push_back({.window = id, .pid = w.pid, .className = w.className});
        return result;
    }
    std::optional<platform::WindowId> activeWindow() override { return focused; }
    std::optional<platform::Rect> frame(platform::WindowId id) override
    {
        const auto w = windowsById.find(id);
        return w == windowsById.end() ? std::nullopt : w->second.frame;
    }
    bool setPosition(platform::WindowId id, platform::Point p) override
    {
        log.push_back("position " + std::to_string(id) + " " + number(p.x) + "," + number(p.y));
        Window *w = changeable(id);
        // A window whose frame cannot be read stays unreadable, though the request still succeeds.
        if (w && !w->ignoresChanges && w->frame)
            w->frame->x = p.x, w->frame->y = p.y;
        return w;
    }
    bool setSize(platform::WindowId id, platform::Size s) override
    {
        log.push_back("size " + std::to_string(id) + " " + number(s.width) + "x" + number(s.height));
        Window *w = changeable(id);
        if (w && !w->ignoresChanges) {
            // Unlike setPosition(), a resize gives a window without a frame one, placed at the
            // default Rect's origin.
            const platform::Rect old = w->frame.value_or(platform::Rect{});
            w->frame = platform::Rect{old.x, old.y, s.width, s.height};
        }
        return w;
    }
    void activate(platform::WindowId id) override
    {
        // Focus moves even to an id with no record, and refusesChanges plays no part here.
        log.push_back("activate " + std::to_string(id));
        focused = id;
    }
    bool isMinimized(platform::WindowId id) override { return windowsById[id].minimized; }
    void unminimize(platform::WindowId id) override
    {
        log.push_back("unminimize " + std::to_string(id));
        windowsById[id].minimized = false;
    }

private:
    Window *changeable(platform::WindowId id)
    {
        const auto w = windowsById.find(id);
        return w == windowsById.end() || w->second.refusesChanges ? nullptr : &w->second;
    }
    static std::string number(double v)
    {
        // to_string gives six decimals: 100 becomes 100.000000, then "100." and at last 100, while
        // 12.5 keeps its point. A move of window 7 to 100 and 12.5 is logged as "position 7
        // 100,12.5".
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        return s;
    }
};

} // namespace quorvel::testing
