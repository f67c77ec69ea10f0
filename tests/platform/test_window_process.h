#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::testing {

// The test window client, run as a process of its own on a test display; ended by PID.
class TestWindowProcess {
public:
    TestWindowProcess(const std::string &display, const std::vector<std::string> &arguments = {});
    ~TestWindowProcess();
    TestWindowProcess(const TestWindowProcess &) = delete;
    TestWindowProcess &operator=(const TestWindowProcess &) = delete;

    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
};

} // namespace quorvel::testing
