#pragma once

#include "platform/input_sink.h"
#include "transport/remote_input_event.h"

#include <optional>

namespace quorvel::desktop {

// The key symbol of each remote key, by the key of the same name on a US layout. `fn` has no
// key of its own and so no symbol.
std::optional<platform::KeySymbol> keySymbol(transport::RemoteKey key);
// The modifier's left-hand key; `function` has none.
std::optional<platform::KeySymbol> keySymbol(transport::RemoteModifier modifier);
// The media and brightness keys' symbols.
platform::KeySymbol keySymbol(transport::RemoteSystemKey key);

} // namespace quorvel::desktop
