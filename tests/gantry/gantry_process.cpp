/*
 * Runs the Gantry executable as a child with its standard streams on pipes, so tests can speak its
 * line protocol. The constructor starts it, send and readLine exchange requests and answers, and
 * standardError collects its messages. Closing the input tells the child to finish; waitForExit or
 * kill then reaps it and sets pid_ to -1, after which both return at once.
 */
#include "gantry/gantry_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QUORVEL_GANTRY_PATH
#error "QUORVEL_GANTRY_PATH must name the Gantry executable"
#endif

namespace quorvel::testing {

GantryProcess::GantryProcess(const std::string &display)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must also drop its copy of in[1]; while it held a writing end of its own
        // input, it would never see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        setenv("DISPLAY", display.c_str(), 1);
        execl(QUORVEL_GANTRY_PATH, "Gantry", display.empty() ? "--session=gnome-wayland" : "--session=x11",
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // With the child's ends closed here, its exit shows up as end of file on output_ and error_.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // Writing to a child that has died then returns an error instead of killing the test process.
    // This holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
}

GantryProcess::~GantryProcess()
{
    closeInput();
    // Also empty when the child was already reaped; kill then does nothing.
    if (!waitForExit(std::chrono::seconds(5)))
        kill();
    close(output_);
    close(error_);
}

void GantryProcess::send(const std::string &bytes)
{
    [[maybe_unused]] const ssize_t written = write(input_, bytes.data(), bytes.size());
}

std::optional<std::string> GantryProcess::readLine(std::chrono::milliseconds timeout)
{
    // Fixed once, so output that trickles in cannot stretch the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            // One read may bring several lines; the rest stays for the next call.
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{output_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t got = read(output_, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        buffered_.append(chunk, std::size_t(got));
    }
}

void GantryProcess::closeInput()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

std::optional<int> GantryProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so this polls every 10 ms.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // Death by signal is reported as in a shell: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void GantryProcess::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short, and it leaves no zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string GantryProcess::standardError()
{
    std::string text;
    pollfd pfd{error_, POLLIN, 0};
    // A timeout of 0 takes only what has already arrived. A pipe closed by the child also polls as
    // ready, and the read of 0 bytes then ends the loop.
    while (poll(&pfd, 1, 0) > 0) {
        char chunk[256];
        const ssize_t got = read(error_, chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, std::size_t(got));
    }
    return text;
}

} // namespace quorvel::testing
