#pragma once

// The real helper making and removing extension displays for the contract suites, on whatever
// session the environment names.
#include "gantry/gantry_process.h"
#include "support/wait.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// Asks the helper for a slot's display ("left", "right") and returns its id from the answer
// "ACTIVE|slot|id|"; throws with the answer when there is none.
inline std::uint32_t createExtensionDisplay(GantryProcess &helper, const std::string &slot)
{
    helper.send("create|" + slot + "\n");
    const std::string answer = helper.readLine(generousWait).value_or("<no answer>");
    const std::string prefix = "ACTIVE|" + slot + "|";
    if (!answer.starts_with(prefix) || !answer.ends_with("|"))
        throw std::runtime_error("the helper answered " + answer + "; " + helper.standardError());
    return std::uint32_t(std::stoul(answer.substr(prefix.size())));
}

// Has the helper remove the slot's display; returns whether it answered that it is gone.
inline bool removeExtensionDisplay(GantryProcess &helper, const std::string &slot)
{
    helper.send("remove|" + slot + "\n");
    return helper.readLine(generousWait) == "INACTIVE|" + slot + "|0|";
}

} // namespace quorvel::testing
