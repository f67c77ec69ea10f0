/*
 * Judges a new client by the connections held and by what is remembered of its host. A host that
 * had a connection accepted skips the per-host limits; any other needs a free slot, then room
 * among its unaccepted connections, then budget for the current second.
 */
#include "transport/quic/handshake_admission.h"

#include <algorithm>

namespace quorvel::transport::quic {
namespace {

constexpr std::uint64_t second = 1'000'000'000;

} // namespace

HandshakeAdmission::Verdict HandshakeAdmission::admit(const std::vector<Held> &held, const std::string &host,
                                                      std::uint64_t now)
{
    const bool full = held.size() >= maximumConnections;
    if (isPinnedHost(held, host)) {
        if (!full)
            return Verdict::admit;
        const bool anyUnaccepted = std::any_of(held.begin(), held.end(), [](const Held &h) { return !h.accepted; });
        return anyUnaccepted ? Verdict::admitInPlaceOfAnUnaccepted : Verdict::tooManyConnections;
    }
    if (full)
        return Verdict::tooManyConnections;
    const auto unaccepted =
        std::count_if(held.begin(), held.end(), [&](const Held &h) { return !h.accepted && h.host == host; });
    if (std::size_t(unaccepted) >= maximumUnacceptedPerHost)
        return Verdict::tooManyFromHost;
    // Spent last, so that an attempt refused for another reason costs the host nothing.
    return spendBudget(host, now) ? Verdict::admit : Verdict::throttled;
}

bool HandshakeAdmission::isPinnedHost(const std::vector<Held> &held, const std::string &host)
{
    // Hosts of the connections accepted now join those remembered.
    for (const auto &connection : held) {
        if (!connection.accepted)
            continue;
        // Erasing before appending keeps each host listed once and moves it to the newest end, so
        // the host dropped is the one longest without an accepted connection.
        std::erase(pinnedHosts_, connection.host);
        pinnedHosts_.push_back(connection.host);
        if (pinnedHosts_.size() > rememberedPinnedHosts)
            pinnedHosts_.pop_front();
    }
    return std::find(pinnedHosts_.begin(), pinnedHosts_.end(), host) != pinnedHosts_.end();
}

bool HandshakeAdmission::spendBudget(const std::string &host, std::uint64_t now)
{
    // Expired windows are cleared only when a new host finds the table full. If none has expired,
    // that host is throttled without getting an entry.
    if (budgets_.size() >= maximumBudgetedHosts && !budgets_.contains(host))
        std::erase_if(budgets_, [now](const auto &entry) { return now - entry.second.windowStart >= second; });
    if (budgets_.size() >= maximumBudgetedHosts && !budgets_.contains(host))
        return false;
    auto &budget = budgets_[host];
    // The window starts with a host's first handshake: after four by 0.3 s, one at 0.9 s is
    // refused and one at 1.0 s opens a new window.
    if (budget.begun == 0 || now - budget.windowStart >= second) {
        budget.windowStart = now;
        budget.begun = 0;
    }
    if (budget.begun >= handshakesPerHostPerSecond)
        return false;
    ++budget.begun;
    return true;
}

} // namespace quorvel::transport::quic
