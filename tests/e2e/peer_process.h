#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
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
    // The per-display summaries, by source byte.
    std::vector<nlohmann::json> summaries() const;
    // Every media packet the peer received, decodable or not.
    std::size_t mediaPackets() const;
    // The messages of one case, each as its value.
    std::vector<nlohmann::json> messagesNamed(const std::string &name) const;
};

// tools/peer running beside the desktop, which this thread's event loop keeps serving while
// the test waits on the peer.
class PeerProcess {
public:
    // `cores`: the only cores the peer may run on; empty leaves it on this process's.
    // `environment`: the peer's, when not this process's.
    explicit PeerProcess(const QStringList &arguments, const std::vector<int> &cores = {},
                         const std::optional<QProcessEnvironment> &environment = std::nullopt);
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // The lines printed so far.
    const std::vector<nlohmann::json> &lines();
    // Serves the event loop until the peer printed a line the predicate accepts.
    bool waitForLine(const std::function<bool(const nlohmann::json &)> &accepts,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Ends the input of a peer started with --hold, which then says goodbye.
    void closeInput() { process_.closeWriteChannel(); }
    // Kills the peer (SIGKILL), as when the headset's app dies or leaves the network: no word
    // of goodbye, not even the close of its connection.
    void kill();
    // Waits for the peer to end; stops it by its PID when it outlives the timeout.
    PeerRun finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void readLines();

    QProcess process_;
    QByteArray pending_;
    PeerRun run_;
};

// Runs the peer with the arguments to its end.
PeerRun runPeer(const QStringList &arguments, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                const std::vector<int> &cores = {});

} // namespace quorvel::testing
