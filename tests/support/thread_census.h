#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::testing {

// How many threads of this process carry `name` (as top shows it, at most 15 bytes).
std::size_t threadsNamed(std::string_view name);

} // namespace quorvel::testing
