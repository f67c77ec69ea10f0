/*
 * Forks and executes the window client on the given display, keeping its pid until stop() or the
 * destructor ends and reaps it.
 */
#include "platform/test_window_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QUORVEL_TEST_WINDOW_CLIENT
#error "QUORVEL_TEST_WINDOW_CLIENT must name the test window program"
#endif

namespace quorvel::testing {

TestWindowProcess::TestWindowProcess(const std::string &display, const std::vector<std::string> &arguments)
{
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(QUORVEL_TEST_WINDOW_CLIENT)};
        for (const auto &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        // Returns only on failure, which the constructor doesn't report: the child just exits with
        // 127.
        execv(argv[0], argv.data());
        _exit(127);
    }
}

TestWindowProcess::~TestWindowProcess()
{
    stop();
}

void TestWindowProcess::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Makes a second stop(), such as the destructor's, do nothing instead of signalling a pid that
    // may be reused.
    pid_ = -1;
}

} // namespace quorvel::testing
