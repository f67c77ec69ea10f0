#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvel::transport {

// Enumerations whose raw value is their case name. A specialisation lists the names in
// declaration order, and the enumerators are numbered from zero in that same order:
//   template <> struct EnumNames<Colour> { static constexpr std::array<std::string_view, 2> names{"red", "blue"}; };
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <NamedEnum E>
constexpr std::string_view toRaw(E value)
{
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// The case whose name equals `raw` exactly (letter case included).
template <NamedEnum E>
constexpr std::optional<E> fromRaw(std::string_view raw)
{
    const auto &names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == raw)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template <NamedEnum E>
constexpr auto allCases()
{
    std::array<E, EnumNames<E>::names.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = static_cast<E>(i);
    return cases;
}

// Enumerations whose raw value is one byte, the enumerator's own value. A specialisation
// lists the valid cases:
//   template <> struct ByteEnumCases<Kind> { static constexpr std::array cases{Kind::a, Kind::b}; };
template <typename E>
struct ByteEnumCases;

template <typename E>
concept ByteEnum = std::is_enum_v<E> && std::is_same_v<std::underlying_type_t<E>, std::uint8_t> &&
                   requires { ByteEnumCases<E>::cases; };

template <ByteEnum E>
constexpr std::uint8_t toRaw(E value)
{
    return static_cast<std::uint8_t>(value);
}

template <ByteEnum E>
constexpr std::optional<E> fromRaw(std::uint8_t raw)
{
    for (E candidate : ByteEnumCases<E>::cases) {
        if (toRaw(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}

} // namespace quorvel::transport
