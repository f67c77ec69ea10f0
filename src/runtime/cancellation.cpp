/*
 * Keeps a cancelled flag and a list of wake-ups that copies of a token share behind one mutex.
 * Cancelling sets the flag and empties the list under the lock, then runs what it took out. A
 * wake-up registered after that runs at once in the registering call.
 */
#include "runtime/cancellation.h"

#include <algorithm>

namespace quorvel::runtime {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

bool CancellationToken::isCancelled() const
{
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void CancellationToken::cancel() const
{
    std::vector<std::pair<Registration, std::function<void()>>> wakes;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled)
            return;
        state_->cancelled = true;
        wakes.swap(state_->wakes);
    }
    // Runs after unlocking, since a wake-up may call back into this token and the mutex is not
    // recursive.
    for (auto &[id, wake] : wakes)
        wake();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> wake) const
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            const Registration id = state_->nextId++;
            state_->wakes.emplace_back(id, std::move(wake));
            return id;
        }
    }
    wake();
    // Ids start at 1, so 0 tells the caller that there is nothing to remove.
    return 0;
}

void CancellationToken::removeOnCancel(Registration id) const
{
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->wakes, [id](const auto &entry) { return entry.first == id; });
}

CancellationToken CancellationToken::none()
{
    return CancellationToken();
}

} // namespace quorvel::runtime
