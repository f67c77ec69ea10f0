#pragma once

#include <QUuid>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::transport {

enum class TransportDiagnosticLevel { info, success, warning, error };

std::string_view toRaw(TransportDiagnosticLevel level);
std::optional<TransportDiagnosticLevel> transportDiagnosticLevelFromRaw(std::string_view raw);

// One entry of the diagnostic timeline shown to the user. Entries are told apart by id.
struct TransportDiagnosticEvent {
    QUuid id;
    std::chrono::system_clock::time_point timestamp;
    TransportDiagnosticLevel level = TransportDiagnosticLevel::info;
    std::string message;
};

} // namespace quorvel::transport
