#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvel::testing {

// The real Gantry executable as a child with pipes on its standard input and output (its
// standard error goes to a pipe of its own, so the test can tell that it stays silent).
class GantryProcess {
public:
    // An empty display means a GNOME-on-Wayland session, whose bus the environment names.
    explicit GantryProcess(const std::string &display);
    ~GantryProcess();
    GantryProcess(const GantryProcess &) = delete;
    GantryProcess &operator=(const GantryProcess &) = delete;

    void send(const std::string &bytes);
    // The next response line without its line feed; none when nothing comes within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string request(const std::string &line) { send(line); return readLine().value_or("<no answer>"); }

    void closeInput();
    // The exit status, or none if the process is still running after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void kill();
    std::string standardError();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string buffered_;
};

} // namespace quorvel::testing
