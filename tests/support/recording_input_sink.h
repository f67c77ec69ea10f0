/*
 * Turns posted input into lines of text, so that a test can compare a whole sequence of moves,
 * buttons, keys and text with a list of strings. Reading the pointer or asking whether it moves
 * relatively leaves no line. An absolute move also updates the location that later reads return,
 * while a relative step is only logged.
 */
#pragma once

#include "platform/input_sink.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

// Logs what the controller posts, one readable line per call.
class RecordingInputSink final : public platform::InputSink {
public:
    std::vector<std::string> log;
    // A test can set this to nullopt to act as a sink that cannot tell where the pointer is.
    std::optional<platform::Point> location = platform::Point{500, 400};
    // As a sink that cannot read the pointer and moves it by steps (GNOME's).
    bool relative = false;

    std::optional<platform::Point> pointerLocation() override { return location; }
    void movePointer(platform::Point to) override
    {
        char line[64];
        // %g drops trailing zeros: {512.5, 300} gives "move 512.5,300".
        std::snprintf(line, sizeof line, "move %g,%g", to.x, to.y);
        log.push_back(line);
        location = to;
    }
    bool movesPointerRelatively() const override { return relative; }
    void movePointerBy(platform::Point step) override
    {
        char line[64];
        // Two fixed decimals: {3, -0.5} gives "by 3.00,-0.50". `location` stays as it was.
        std::snprintf(line, sizeof line, "by %.2f,%.2f", step.x, step.y);
        log.push_back(line);
    }
    void button(platform::MouseButton b, bool isDown) override
    {
        // Any button other than left is logged as "right".
        log.push_back(std::string(b == platform::MouseButton::left ? "left" : "right") + (isDown ? " down" : " up"));
    }
    void scroll(std::int32_t up, std::int32_t left) override
    {
        log.push_back("scroll " + std::to_string(up) + "," + std::to_string(left));
    }
    void key(platform::KeySymbol symbol, bool isDown) override { log.push_back((isDown ? "+" : "-") + name(symbol)); }
    void typeText(std::string_view utf8) override { log.push_back("text " + std::string(utf8)); }
    void releaseAll() override { log.push_back("releaseAll"); }

    // Empties the log as it returns it, so each call gives only what came since the last one.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    static std::string name(platform::KeySymbol symbol)
    {
        static const std::map<platform::KeySymbol, std::string> names = {
            {0xffe1, "Shift_L"}, {0xffe2, "Shift_R"}, {0xffe3, "Control_L"}, {0xffe9, "Alt_L"}, {0xffeb, "Super_L"},
            {0xff0d, "Return"},  {0xff08, "BackSpace"}, {0xff1b, "Escape"},  {0xff09, "Tab"},   {0xffe5, "Caps_Lock"},
            {0xffbe, "F1"},      {0xffc9, "F12"},     {0xff51, "Left"},      {0xff53, "Right"}, {0x20, "space"},
            {0x1008ff03, "XF86MonBrightnessDown"}, {0x1008ff02, "XF86MonBrightnessUp"}, {0x1008ff16, "XF86AudioPrev"},
            {0x1008ff14, "XF86AudioPlay"}, {0x1008ff17, "XF86AudioNext"}, {0x1008ff12, "XF86AudioMute"},
            {0x1008ff11, "XF86AudioLowerVolume"}, {0x1008ff13, "XF86AudioRaiseVolume"}};
        // The table goes first, then characters from 0x21 to 0x7e stand for themselves, then hex:
        // 0x20 gives "space", 0x61 gives "a" and 0xffc0 gives "0xffc0".
        if (const auto it = names.find(symbol); it != names.end())
            return it->second;
        if (symbol > 0x20 && symbol < 0x7f)
            return std::string(1, char(symbol));
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", symbol);
        return hex;
    }
};

} // namespace quorvel::testing
