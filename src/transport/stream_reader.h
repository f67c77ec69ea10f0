#pragma once

#include "runtime/task.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace quorvel::transport {

// Starts a task that reads one stream of `source` (picked by `select`) until it ends or the task
// is cancelled, handing each item to `deliver` with the owner. It keeps `source` alive while it
// reads, holds the owner weakly and ends quietly once the owner is gone.
template <typename Owner, typename Source, typename Select, typename Deliver>
runtime::TaskHandle spawnStreamReader(Owner *owner, std::shared_ptr<Source> source, Select select, Deliver deliver)
{
    return runtime::spawnWeak(
        owner,
        [source = std::move(source), select, deliver](QPointer<Owner> self,
                                                      runtime::CancellationToken token) -> QCoro::Task<> {
            auto &stream = select(*source);
            while (true) {
                auto item = co_await stream.next(token);
                if (!item || !self)
                    co_return;
                deliver(*self, std::move(*item));
            }
        });
}

} // namespace quorvel::transport
