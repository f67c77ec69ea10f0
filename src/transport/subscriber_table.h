#pragma once

#include "runtime/async_stream.h"
#include "runtime/thread_context.h"

#include <QUuid>

#include <map>
#include <memory>

namespace quorvel::transport {

// The readers of one kind of item. Every subscribe() makes a new unbounded stream that gets
// only what is broadcast after it was made; a reader that drops its stream is removed on the
// subscribing thread. Used from one thread; only the removal may be triggered from another.
template <typename T>
class SubscriberTable {
public:
    runtime::AsyncStream<T> subscribe()
    {
        auto [stream, continuation] = runtime::AsyncStream<T>::make();
        const QUuid id = QUuid::createUuid();
        entries_->emplace(id, continuation);
        // The reader may go away on any thread; the table is only touched on its own, and
        // only while it still exists.
        continuation.setOnTermination(
            [entries = std::weak_ptr(entries_), home = runtime::currentThreadContext(), id] {
                runtime::postTo(home, [entries, id] {
                    if (auto alive = entries.lock())
                        alive->erase(id);
                });
            });
        return std::move(stream);
    }

    // Hands the item to every current reader; with none, it is lost.
    void broadcast(const T &item) const
    {
        for (const auto &[id, continuation] : *entries_)
            continuation.yield(item);
    }

    std::size_t size() const { return entries_->size(); }

private:
    using Entries = std::map<QUuid, typename runtime::AsyncStream<T>::Continuation>;
    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

} // namespace quorvel::transport
