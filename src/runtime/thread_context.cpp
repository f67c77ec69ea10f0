#include "runtime/thread_context.h"

#include <QMetaObject>
#include <QObject>

#include <memory>

#if defined(__SANITIZE_THREAD__)
#define QUORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUORVEL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace quorvel::runtime {

namespace {

// Work on its way to another thread's event loop. Qt hands it over under a lock of its own,
// which ThreadSanitizer does not see in a Qt built without it; so the hand-off is announced
// here, once the work sits where Qt keeps it, and taken up before it runs.
class PostedWork {
public:
    explicit PostedWork(std::function<void()> work) : work_(std::move(work)) {}
    PostedWork(PostedWork &&other) noexcept : work_(std::move(other.work_))
    {
#ifdef QUORVEL_THREAD_SANITIZER
        __tsan_release(this);
#endif
    }
    // Work that never ran (its thread's loop ended first) is taken up here instead.
    ~PostedWork()
    {
#ifdef QUORVEL_THREAD_SANITIZER
        __tsan_acquire(this);
#endif
    }
    PostedWork(const PostedWork &) = delete;
    PostedWork &operator=(const PostedWork &) = delete;
    PostedWork &operator=(PostedWork &&) = delete;

    void operator()()
    {
#ifdef QUORVEL_THREAD_SANITIZER
        __tsan_acquire(this);
#endif
        work_();
    }

private:
    std::function<void()> work_;
};

} // namespace

QObject *currentThreadContext()
{
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

void postTo(QObject *context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, PostedWork(std::move(work)), Qt::QueuedConnection);
}

} // namespace quorvel::runtime
