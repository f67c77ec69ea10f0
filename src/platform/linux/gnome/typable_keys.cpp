#include "platform/linux/gnome/typable_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <unordered_map>

namespace quorvel::platform::gnome {

namespace {

struct Place {
    xkb_keycode_t keycode;
    xkb_level_index_t level;
};
using Places = std::unordered_map<KeySymbol, Place>;

// Where mutter finds each symbol of one layout: on the lowest keycode that has it, at its lowest
// level there. Like mutter, the search stops short of the highest keycode.
Places firstPlaces(xkb_keymap *keymap, xkb_layout_index_t layout)
{
    Places places;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key < xkb_keymap_max_keycode(keymap); ++key)
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, layout); ++level) {
            const xkb_keysym_t *symbols = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &symbols);
            for (int i = 0; i < count; ++i)
                places.try_emplace(symbols[i], Place{key, level});
        }
    return places;
}

// Whether mutter's press of the key at that place types the symbol in the layout. It holds Shift
// for the second level, the third-level key for the third and nothing for a higher one; and the
// modifier must really bring the key to that level (Shift does not, on a keypad key).
bool types(xkb_state *state, xkb_layout_index_t layout, const Places &places, KeySymbol symbol, Place place)
{
    const KeySymbol modifierSymbol = place.level == 1   ? XKB_KEY_Shift_L
                                     : place.level == 2 ? XKB_KEY_ISO_Level3_Shift
                                                        : XKB_KEY_NoSymbol;
    const auto modifier = places.find(modifierSymbol);
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, layout);
    if (modifier != places.end())
        xkb_state_update_key(state, modifier->second.keycode, XKB_KEY_DOWN);
    const bool typed = xkb_state_key_get_one_sym(state, place.keycode) == symbol;
    if (modifier != places.end())
        xkb_state_update_key(state, modifier->second.keycode, XKB_KEY_UP);
    return typed;
}

} // namespace

TypableKeys::TypableKeys(xkb_keymap *keymap)
{
    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap), xkb_state_unref);
    if (!state)
        return;
    // Each layout keeps those of the earlier layouts' symbols that it types too.
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
        const auto places = firstPlaces(keymap, layout);
        std::unordered_set<KeySymbol> typed;
        for (const auto &[symbol, place] : places)
            if ((layout == 0 || symbols_.count(symbol)) && types(state.get(), layout, places, symbol, place))
                typed.insert(symbol);
        symbols_ = std::move(typed);
    }
}

std::optional<TypableKeys> TypableKeys::fromText(std::string_view text)
{
    // The text holds the whole map, so no rules or include files are read.
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
        xkb_context_unref);
    if (!context)
        return std::nullopt;
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_buffer(context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    return TypableKeys(keymap.get());
}

std::optional<KeySymbol> TypableKeys::symbolFor(char32_t character) const
{
    const auto typable = [&](KeySymbol symbol) {
        return symbol != XKB_KEY_NoSymbol && symbols_.count(symbol) ? std::optional(symbol) : std::nullopt;
    };
    if (character == '\n' || character == '\r')
        return typable(XKB_KEY_Return);
    if (character == '\t')
        return typable(XKB_KEY_Tab);
    if (character < 0x20 || (character >= 0x7f && character < 0xa0))
        return std::nullopt;
    // Layouts name most characters by their legacy symbols (Cyrillic_a), some by the Unicode ones.
    if (const auto legacy = typable(xkb_utf32_to_keysym(character)))
        return legacy;
    return typable(0x01000000u | KeySymbol(character));
}

} // namespace quorvel::platform::gnome
