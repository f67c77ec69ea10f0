/*
 * Turns diagnostic levels into their names and back by searching one table, so the two directions
 * cannot disagree.
 */
#include "transport/diagnostics.h"

#include <array>
#include <utility>

namespace quorvel::transport {
namespace {

constexpr std::array<std::pair<TransportDiagnosticLevel, std::string_view>, 4> levelNames{{
    {TransportDiagnosticLevel::info, "info"},
    {TransportDiagnosticLevel::success, "success"},
    {TransportDiagnosticLevel::warning, "warning"},
    {TransportDiagnosticLevel::error, "error"},
}};

} // namespace

std::string_view toRaw(TransportDiagnosticLevel level)
{
    for (const auto &[value, name] : levelNames)
        if (value == level)
            return name;
    // Reached when a level has no row in the table, such as one added to the enum alone.
    return {};
}

std::optional<TransportDiagnosticLevel> transportDiagnosticLevelFromRaw(std::string_view raw)
{
    // The match is exact, so "Info" gives none.
    for (const auto &[value, name] : levelNames)
        if (name == raw)
            return value;
    return std::nullopt;
}

} // namespace quorvel::transport
