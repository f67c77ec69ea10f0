#pragma once

#include "transport/raw_value.h"

#include <string_view>

namespace quorvel::transport {

// The left or right virtual extension display. Every walk over the slots uses allCases() order.
enum class ExtensionDisplaySlot { left, right };

template <>
struct EnumNames<ExtensionDisplaySlot> {
    static constexpr std::array<std::string_view, 2> names{"left", "right"};
};

constexpr std::string_view localizedChineseName(ExtensionDisplaySlot slot)
{
    return slot == ExtensionDisplaySlot::left ? "左扩展屏" : "右扩展屏";
}

// The display-like value that stands for an extension slot. Specialised by the types that
// name displays; the result is optional by convention but never empty.
template <typename T>
std::optional<T> fromExtensionSlot(ExtensionDisplaySlot slot);

} // namespace quorvel::transport
