#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::runtime {

// Cooperative cancellation shared between a task and whoever holds its handle. Cancelling
// never interrupts code; it sets the flag and runs the registered wake-ups (a sleep or a
// stream read waiting on the token resumes early).
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const;
    void cancel() const;

    // Runs `wake` once when the token is cancelled (at once if it already is). The returned id
    // removes the registration before that happens.
    using Registration = unsigned long;
    Registration onCancel(std::function<void()> wake) const;
    void removeOnCancel(Registration id) const;

    // A token that is never cancelled, for callers with nothing to cancel.
    static CancellationToken none();

private:
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        Registration nextId = 1;
        std::vector<std::pair<Registration, std::function<void()>>> wakes;
    };
    std::shared_ptr<State> state_;
};

} // namespace quorvel::runtime
