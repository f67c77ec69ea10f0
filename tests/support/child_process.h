#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quorvel::testing {

// A program a fixture starts, stopped by its PID (SIGTERM, then SIGKILL after a grace time)
// when the fixture ends. The child can announce readiness with a line on a chosen descriptor.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        // The child's descriptor wired to a pipe whose first line readAnnouncement() returns;
        // -1 for none.
        int announceFd = -1;
        // Where the child's stdout and stderr go (stdout stays the pipe when announceFd is 1).
        std::string logPath = "/dev/null";
        std::vector<std::pair<std::string, std::string>> environment;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The first line the child writes on its announce descriptor, without the newline; none when
    // it ends or stays silent for `timeout`.
    std::optional<std::string> readAnnouncement(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }
    // Whether the child has ended (it is reaped then, and stop() has nothing to do).
    bool hasExited();
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    int announceRead_ = -1;
};

// The running child of this process with that program name, by /proc; 0 when there is none.
pid_t childNamed(const std::string &name);

} // namespace quorvel::testing
