#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace quorvel::transport::quic {

// Decides, from a new client's first packet alone and before any TLS work, whether the server
// takes it on. It holds at most maximumConnections, the served headset among them. Each host
// (an address without its port) may hold at most maximumUnacceptedPerHost connections whose
// hello the application has not accepted, and begin at most handshakesPerHostPerSecond, so that
// one host can neither fill the slots nor keep the network thread busy with handshakes. A host
// that a connection was accepted from is a pinned headset's: its handshakes are never refused,
// and when every slot is held one that was never accepted gives way to it.
class HandshakeAdmission {
public:
    // Connections held at most, handshaking or established.
    static constexpr std::size_t maximumConnections = 16;
    static constexpr std::size_t maximumUnacceptedPerHost = 4;
    static constexpr std::size_t handshakesPerHostPerSecond = 4;
    // Hosts whose handshakes of the last second are counted; a flood of others waits.
    static constexpr std::size_t maximumBudgetedHosts = 256;
    // Hosts of accepted connections kept in mind after their connections are gone.
    static constexpr std::size_t rememberedPinnedHosts = 8;

    enum class Verdict {
        admit,
        // Admit once the oldest connection never accepted is closed: every slot is held.
        admitInPlaceOfAnUnaccepted,
        tooManyConnections,
        tooManyFromHost,
        throttled,
    };

    // A connection the endpoint holds, handshaking or established.
    struct Held {
        std::string host;
        bool accepted = false;
    };

    // `host` is the new peer's address without its port; `now` in monotonic nanoseconds.
    Verdict admit(const std::vector<Held> &held, const std::string &host, std::uint64_t now);

private:
    bool isPinnedHost(const std::vector<Held> &held, const std::string &host);
    bool spendBudget(const std::string &host, std::uint64_t now);

    struct Budget {
        std::uint64_t windowStart = 0;
        std::size_t begun = 0;
    };
    std::map<std::string, Budget> budgets_;
    std::deque<std::string> pinnedHosts_; // most recent last
};

} // namespace quorvel::transport::quic
