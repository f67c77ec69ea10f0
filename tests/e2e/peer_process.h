#pragma once

#include <nlohmann/json.hpp>

#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::testing {

// What tools/peer printed and how it ended.
struct PeerRun {
    bool finished = false;
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
    std::string errors;

    // The control messages' case names, in arrival order.
    std::vector<std::string> messageNames() const;
    // The states of the streamingState messages, in arrival order.
    std::vector<std::string> streamingStates() const;
    // The decoded frames' reports.
    std::vector<nlohmann::json> frames() const;
};

// Runs build/bin/peer with the arguments while this thread's event loop keeps serving the
// desktop; stops it by its PID when it outlives the timeout.
PeerRun runPeer(const QStringList &arguments, std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace quorvel::testing
