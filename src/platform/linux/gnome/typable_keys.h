#pragma once

#include "platform/input_sink.h"

#include <optional>
#include <string_view>
#include <unordered_set>

struct xkb_keymap;

namespace quorvel::platform::gnome {

// The key symbols that mutter's remote desktop types on a keyboard map. mutter looks a symbol up
// in the layout in use only: on the first key that has it (by keycode, then level), pressed with
// Shift for the second level and with the third-level key for the third; it drops a symbol that
// the layout lacks and cannot reach a higher level. We have no keyboard focus, and so cannot
// know which layout is locked: a symbol counts only when every layout of the map types it.
class TypableKeys {
public:
    explicit TypableKeys(xkb_keymap *keymap);
    // From a keymap's text, as the compositor sends it to its clients; none when it does not
    // compile.
    static std::optional<TypableKeys> fromText(std::string_view text);

    // The symbol that types the character on every layout: Return for a line break, Tab for a
    // tab, else the character's legacy or Unicode symbol, whichever the map has. None for a
    // control character and for what the map cannot type.
    std::optional<KeySymbol> symbolFor(char32_t character) const;

private:
    std::unordered_set<KeySymbol> symbols_;
};

} // namespace quorvel::platform::gnome
