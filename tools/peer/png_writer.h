#pragma once

#include <QImage>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvel::peer {

// Writes decoded frames as PNG files on a thread of its own, so that a slow disk or a large
// frame never holds up the connection. It takes a frame only while fewer than `capacity` wait;
// a frame offered when it is behind is refused, and the caller counts it as not saved.
class PngWriter {
public:
    explicit PngWriter(std::size_t capacity = 2);
    // Writes what was taken, then ends the thread.
    ~PngWriter();

    bool offer(QImage image, QString path);
    // Blocks until every frame taken is on disk.
    void finish();

private:
    struct Job {
        QImage image;
        QString path;
    };
    void run();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool closing_ = false;
    std::thread thread_;
};

} // namespace quorvel::peer
