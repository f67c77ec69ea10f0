/*
 * Saves images as PNG files on one worker thread fed by a bounded queue. offer() adds jobs, run()
 * takes them in order, and finish() waits until none is queued or being written. One mutex guards
 * the queue and both flags, and one condition variable signals their changes.
 */
#include "png_writer.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel::peer {

PngWriter::PngWriter(std::size_t capacity) : capacity_(capacity), thread_([this] { run(); }) {}

PngWriter::~PngWriter()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool PngWriter::offer(QImage image, QString path)
{
    {
        std::lock_guard lock(mutex_);
        // The image being written counts too: with capacity 2, one in work and one queued refuse
        // the next.
        if (jobs_.size() + (busy_ ? 1 : 0) >= capacity_)
            return false;
        jobs_.push_back({std::move(image), std::move(path)});
    }
    changed_.notify_all();
    return true;
}

void PngWriter::finish()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void PngWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        if (!job.image.save(job.path, "PNG")) {
            std::fprintf(stderr, "peer: cannot write %s\n", qPrintable(job.path));
            std::fflush(stderr);
            std::_Exit(2);
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace quorvel::peer
