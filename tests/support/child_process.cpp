/*
 * Runs a program through fork and execvp, sends its output to a log and can hand back one line it
 * writes on a pipe. The PID is the shared state: positive while the child is unreaped, and set to
 * -1 by whichever of hasExited() and stop() reaps it, so neither signals nor waits for it again.
 * The destructor goes through the same stop() before it closes the pipe.
 */
#include "support/child_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::testing {

ChildProcess::ChildProcess(Options options)
{
    int announce[2] = {-1, -1};
    if (options.announceFd >= 0 && pipe2(announce, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int log = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // Follows the log's dup2 calls, so with announceFd 1 the pipe replaces the log on stdout.
        if (options.announceFd >= 0)
            dup2(announce[1], options.announceFd); // dup2 clears close-on-exec on the copy
        for (const auto &[name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> args;
        for (auto &arg : options.argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (options.announceFd >= 0) {
        // Without this the parent's own write end would keep the pipe open, and a child that dies
        // silently would look like a slow one until the timeout.
        close(announce[1]);
        announceRead_ = announce[0];
    }
}

ChildProcess::~ChildProcess()
{
    stop();
    if (announceRead_ >= 0)
        close(announceRead_);
}

std::optional<std::string> ChildProcess::readAnnouncement(std::chrono::milliseconds timeout)
{
    if (announceRead_ < 0)
        return std::nullopt;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        // Taken anew for each byte, so a slow writer cannot stretch the timeout; less than a
        // millisecond rounds to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{announceRead_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0)
            return std::nullopt;
        char byte;
        // One byte per read leaves what follows the newline in the pipe.
        if (read(announceRead_, &byte, 1) != 1)
            return std::nullopt;
        line.push_back(byte);
    }
    line.pop_back();
    return line;
}

bool ChildProcess::hasExited()
{
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ <= 0;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

pid_t childNamed(const std::string &name)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        // A zombie keeps its /proc entry until it is reaped, so state Z is passed over.
        if (rest >> state >> parent && parent == ::getpid() && state != 'Z')
            return pid_t(std::stol(entry.path().filename().string()));
    }
    return 0;
}

} // namespace quorvel::testing
