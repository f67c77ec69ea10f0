#pragma once

#include <type_traits>
#include <utility>

namespace quorvel::runtime {

// Stores `value` in `field` and emits `changed` on `object`, but only when the value differs,
// so that a property's notify signal always means a real change. Returns whether it changed.
template <typename Object, typename Owner, typename T>
bool assignIfChanged(Object &object, T &field, std::type_identity_t<T> value, void (Owner::*changed)())
{
    if (field == value)
        return false;
    field = std::move(value);
    (object.*changed)();
    return true;
}

} // namespace quorvel::runtime
