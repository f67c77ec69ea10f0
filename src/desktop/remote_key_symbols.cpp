/*
 * Translates the remote keys, modifiers and system keys into X11 key symbols for the platform's
 * input. Keys and system keys are looked up in constant tables by their enum value, so table order
 * must follow declaration order, while modifiers go through a switch. A zero entry in the key
 * table stands for a key without a symbol and reaches the caller as an empty optional.
 */
#include "desktop/remote_key_symbols.h"

#include <array>

namespace quorvel::desktop {
namespace {

using platform::KeySymbol;

// Zero is also X11's own value for no symbol, so it cannot hide a real key. It holds the key's
// place, which keeps later entries at their index.
constexpr KeySymbol none = 0;

// Indexed in RemoteKey declaration order.
constexpr std::array<KeySymbol, 75> remoteKeySymbols{
    0xff1b,                                                         // escape
    0xffbe, 0xffbf, 0xffc0, 0xffc1, 0xffc2, 0xffc3,                 // F1 … F6
    0xffc4, 0xffc5, 0xffc6, 0xffc7, 0xffc8, 0xffc9,                 // F7 … F12
    '`', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', // number row
    0xff09,                                                         // Tab
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', '\\',
    0xffe5,                                                         // Caps_Lock
    'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'',
    0xffe1,                                                         // Shift_L
    'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/',
    0xffe2,                                                         // Shift_R
    none,                                                           // fn
    0xffe3, 0xffe9, 0xffeb,                                         // Control_L, Alt_L, Super_L
    ' ',
    0xff51, 0xff54, 0xff52, 0xff53,                                 // Left, Down, Up, Right
    0xff08,                                                         // delete: BackSpace, not forward delete
    0xff0d,                                                         // Return
};
// Compares sizes only. Two swapped entries still compile, and std::array fills a short list up
// with zeros, so a new key needs its entry at the right place as well as a larger size.
static_assert(remoteKeySymbols.size() == transport::EnumNames<transport::RemoteKey>::names.size());

// Indexed in RemoteSystemKey declaration order: the XF86 keysyms.
constexpr std::array<KeySymbol, 8> systemKeySymbols{
    0x1008ff03, // XF86MonBrightnessDown
    0x1008ff02, // XF86MonBrightnessUp
    0x1008ff16, // XF86AudioPrev
    0x1008ff14, // XF86AudioPlay
    0x1008ff17, // XF86AudioNext
    0x1008ff12, // XF86AudioMute
    0x1008ff11, // XF86AudioLowerVolume
    0x1008ff13, // XF86AudioRaiseVolume
};
static_assert(systemKeySymbols.size() == transport::EnumNames<transport::RemoteSystemKey>::names.size());

// Turns the placeholder into an empty optional, so that callers never get 0 as a symbol.
std::optional<KeySymbol> present(KeySymbol symbol)
{
    return symbol == none ? std::nullopt : std::optional(symbol);
}

} // namespace

std::optional<KeySymbol> keySymbol(transport::RemoteKey key)
{
    // The enum value is the index: escape, declared first, is 0 and gives 0xff1b, and F1 at 1
    // gives 0xffbe. A value past the table makes at() throw.
    return present(remoteKeySymbols.at(std::size_t(key)));
}

std::optional<KeySymbol> keySymbol(transport::RemoteModifier modifier)
{
    using transport::RemoteModifier;
    // There is no default case, so compilers can warn about an added modifier; the return below
    // the switch covers values outside the enum.
    switch (modifier) {
    case RemoteModifier::control: return 0xffe3; // Control_L
    case RemoteModifier::option: return 0xffe9;  // Alt_L
    case RemoteModifier::shift: return 0xffe1;   // Shift_L
    case RemoteModifier::command: return 0xffeb; // Super_L
    case RemoteModifier::function: return std::nullopt;
    }
    return std::nullopt;
}

KeySymbol keySymbol(transport::RemoteSystemKey key)
{
    // No entry of this table is empty, so the symbol is returned as it is.
    return systemKeySymbols.at(std::size_t(key));
}

} // namespace quorvel::desktop
