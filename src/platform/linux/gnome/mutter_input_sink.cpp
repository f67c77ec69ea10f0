/*
 * Turns input calls into remote desktop session calls that run one after another on the queue's
 * thread. The calling side only records which keys and buttons are down and posts the work; those
 * two sets have no lock, so the methods that change them must not run concurrently. Posted work
 * captures its arguments by value and reaches the session, the keymap and the shell's bus through
 * `this`. Text is planned on the queue's thread, where it becomes either a run of key symbols or
 * one paste whose shortcut depends on the focused application.
 */
#include "platform/linux/gnome/mutter_input_sink.h"

#include "platform/linux/gnome/mutter_remote_desktop.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace quorvel::platform::gnome {

namespace {

constexpr int buttonLeft = 0x110;
constexpr int buttonRight = 0x111;
constexpr KeySymbol returnSymbol = 0xff0d;
constexpr KeySymbol tabSymbol = 0xff09;

// Key symbols of the US layout and the evdev codes of their keys.
constexpr std::array<std::pair<KeySymbol, int>, 74> keyCodes{{
    {0xff1b, 1},  {0xffbe, 59}, {0xffbf, 60},  {0xffc0, 61}, {0xffc1, 62},  {0xffc2, 63},  {0xffc3, 64},  {0xffc4, 65},
    {0xffc5, 66}, {0xffc6, 67}, {0xffc7, 68},  {0xffc8, 87}, {0xffc9, 88},  {'`', 41},     {'1', 2},      {'2', 3},
    {'3', 4},     {'4', 5},     {'5', 6},      {'6', 7},     {'7', 8},      {'8', 9},      {'9', 10},     {'0', 11},
    {'-', 12},    {'=', 13},    {0xff09, 15},  {'q', 16},    {'w', 17},     {'e', 18},     {'r', 19},     {'t', 20},
    {'y', 21},    {'u', 22},    {'i', 23},     {'o', 24},    {'p', 25},     {'[', 26},     {']', 27},     {'\\', 43},
    {0xffe5, 58}, {'a', 30},    {'s', 31},     {'d', 32},    {'f', 33},     {'g', 34},     {'h', 35},     {'j', 36},
    {'k', 37},    {'l', 38},    {';', 39},     {'\'', 40},   {0xffe1, 42},  {'z', 44},     {'x', 45},     {'c', 46},
    {'v', 47},    {'b', 48},    {'n', 49},     {'m', 50},    {',', 51},     {'.', 52},     {'/', 53},     {0xffe2, 54},
    {0xffe3, 29}, {0xffe9, 56}, {0xffeb, 125}, {' ', 57},    {0xff51, 105}, {0xff54, 108}, {0xff52, 103}, {0xff53, 106},
    {0xff08, 14}, {0xff0d, 28},
}};

// The next code point of UTF-8 text; none for a malformed sequence, which is then pasted.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t &at)
{
    // The caller must ensure that `at` is inside the text. It is advanced past each byte that is
    // accepted.
    const auto byte = static_cast<unsigned char>(text[at++]);
    if (byte < 0x80)
        return byte;
    // The number of continuation bytes that the lead byte announces; -1 for a stray continuation
    // byte, which cannot start a character.
    const int length = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : -1;
    if (length < 0)
        return std::nullopt;
    // Keeps the lead byte's payload bits. For C3 A9 the length is 1 and the mask 0x1f, leaving 3;
    // the loop then makes (3 << 6) | 0x29 = 0xE9, which is "é".
    char32_t point = byte & (0x3f >> length);
    for (int i = 0; i < length; ++i) {
        // Text that ends in mid-character is malformed as well, and this test comes first so that
        // nothing past the end is read.
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3f);
    }
    return point;
}

// The rule without a keymap: printable ASCII, line breaks and tabs.
std::optional<KeySymbol> asciiKeySymbol(char32_t point)
{
    // In this range a key symbol has the same value as its character.
    if (point >= 0x20 && point < 0x7f)
        return KeySymbol(point);
    if (point == '\n' || point == '\r')
        return returnSymbol;
    if (point == '\t')
        return tabSymbol;
    return std::nullopt;
}

// Terminals by desktop file id or WM class (lower case), for windows no desktop file describes.
constexpr std::array<std::string_view, 20> knownTerminals{
    "foot",
    "footclient",
    "org.codeberg.dnkl.foot",
    "org.gnome.terminal",
    "gnome-terminal-server",
    "org.gnome.console",
    "kgx",
    "org.gnome.ptyxis",
    "alacritty",
    "kitty",
    "org.wezfurlong.wezterm",
    "com.mitchellh.ghostty",
    "konsole",
    "org.kde.konsole",
    "xfce4-terminal",
    "terminator",
    "tilix",
    "com.gexperts.tilix",
    "xterm",
    "urxvt",
};

std::string lowered(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte may have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string withoutDesktopSuffix(std::string id)
{
    constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        id.resize(id.size() - suffix.size());
    return id;
}

// Accepts a name with or without the suffix: it is stripped and added again, so "foo" and
// "foo.desktop" look up the same file. An empty name or one with no desktop file is no terminal.
bool desktopFileIsTerminal(const std::string &name)
{
    if (name.empty())
        return false;
    GDesktopAppInfo *info = g_desktop_app_info_new((withoutDesktopSuffix(name) + ".desktop").c_str());
    if (!info)
        return false;
    bool terminal = false;
    // The category string belongs to `info`, so `info` is released only after the list has been
    // searched.
    if (const char *categories = g_desktop_app_info_get_categories(info)) {
        gchar **list = g_strsplit(categories, ";", -1);
        for (auto *category = list; *category; ++category)
            terminal = terminal || std::string_view(*category) == "TerminalEmulator";
        g_strfreev(list);
    }
    g_object_unref(info);
    return terminal;
}

} // namespace

// Desktop file names are case-sensitive while WM classes are often capitalised, so the class is
// tried as given and in lower case: "XTerm" can still find xterm.desktop. The built-in names are
// compared only after all three lookups fail.
bool isTerminal(const FocusedApplication &application)
{
    if (desktopFileIsTerminal(application.appId) || desktopFileIsTerminal(application.wmClass)
        || desktopFileIsTerminal(lowered(application.wmClass)))
        return true;
    for (const auto &name : {lowered(withoutDesktopSuffix(application.appId)), lowered(application.wmClass)})
        if (!name.empty() && std::find(knownTerminals.begin(), knownTerminals.end(), name) != knownTerminals.end())
            return true;
    return false;
}

bool pastesWithShift(const std::optional<FocusedApplication> &focused) { return focused && isTerminal(*focused); }

// Matches the exact symbol: 'a' gives 30, but 'A' is not in the table and gives nothing.
std::optional<int> evdevKeyOfSymbol(KeySymbol symbol)
{
    for (const auto &[keySymbol, code] : keyCodes)
        if (keySymbol == symbol)
            return code;
    return std::nullopt;
}

// All or nothing: the first character without a symbol discards those gathered so far and has the
// whole text pasted. Empty text gives no symbols and no paste.
TextTyping planTextTyping(std::string_view utf8, const TypableKeys *keys)
{
    TextTyping typing;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto point = nextCodePoint(utf8, at);
        // A known keymap decides alone; the ASCII rule is not a fallback for characters it lacks.
        const auto symbol = !point ? std::nullopt : keys ? keys->symbolFor(*point) : asciiKeySymbol(*point);
        // The limit counts characters, not bytes, and is tested before adding: 64 are typed, and a
        // 65th turns the text into a paste.
        if (!symbol || typing.symbols.size() == longestTypedText)
            return TextTyping{{}, true};
        typing.symbols.push_back(*symbol);
    }
    return typing;
}

MutterInputSink::MutterInputSink(MutterRemoteDesktop &session) : session_(session) {}

void MutterInputSink::drain() { queue_.drain(); }

void MutterInputSink::movePointer(Point to)
{
    queue_.post([this, to] { session_.movePointer(to); });
}

void MutterInputSink::movePointerBy(Point step)
{
    if (step.x == 0 && step.y == 0)
        return;
    queue_.post([this, step] { session_.movePointerBy(step.x, step.y); });
}

// The held set changes at once on the caller's thread, before the work runs, so releaseAll() also
// covers a press that is still queued.
void MutterInputSink::button(MouseButton button, bool isDown)
{
    if (isDown)
        heldButtons_.insert(button);
    else
        heldButtons_.erase(button);
    const int code = button == MouseButton::left ? buttonLeft : buttonRight;
    // The last argument is true for a release, which has to get through even when the queue is
    // full, or the button would stay down.
    queue_.post([this, code, isDown] { session_.button(code, isDown); }, !isDown);
}

void MutterInputSink::scroll(std::int32_t up, std::int32_t left)
{
    if (up == 0 && left == 0)
        return;
    // The session takes the horizontal amount first and counts the opposite way on both axes, so
    // scroll(3, -2) is sent as (2, -3). Converting before negating avoids integer overflow at the
    // lowest value.
    queue_.post([this, up, left] { session_.scroll(-double(left), -double(up)); });
}

// The route depends on the symbol alone, so a press and its release go the same way, both as a key
// code or both as a key symbol.
void MutterInputSink::key(KeySymbol symbol, bool isDown)
{
    if (isDown)
        heldKeys_.insert(symbol);
    else
        heldKeys_.erase(symbol);
    if (const auto code = evdevKeyOfSymbol(symbol))
        queue_.post([this, code = *code, isDown] { session_.keycode(code, isDown); }, !isDown);
    else
        queue_.post([this, symbol, isDown] { session_.keysym(symbol, isDown); }, !isDown);
}

void MutterInputSink::typeText(std::string_view utf8)
{
    if (utf8.empty())
        return;
    // The text is copied because the caller's view may be gone by the time the work runs.
    queue_.post([this, text = std::string(utf8)] {
        const auto typing = planTextTyping(text, keymap_.current());
        if (typing.pasted) {
            // Fetched once and then kept. If the bus cannot be reached the pointer stays null,
            // this paste goes without Shift, and the next one tries again.
            if (!shellBus_)
                shellBus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
            session_.paste(text, pastesWithShift(shellBus_ ? focusedApplication(shellBus_.get()) : std::nullopt));
            return;
        }
        // One character at a time, each once the compositor has handled the last, so that its
        // backlog of our calls stays short and it goes on serving its clients meanwhile.
        for (const auto symbol : typing.symbols) {
            // Each symbol is released before the next is pressed, so a doubled letter arrives as
            // two presses. These keys never enter heldKeys_, as both halves are sent here.
            session_.keysym(symbol, true);
            session_.keysym(symbol, false);
            session_.awaitHandled();
        }
    });
}

// Walks copies of the sets, since key() and button() erase from the originals and would invalidate
// the iterators. Both sets are empty afterwards, so a second call sends nothing.
void MutterInputSink::releaseAll()
{
    for (const auto symbol : std::set(heldKeys_))
        key(symbol, false);
    for (const auto held : std::set(heldButtons_))
        button(held, false);
}

} // namespace quorvel::platform::gnome
