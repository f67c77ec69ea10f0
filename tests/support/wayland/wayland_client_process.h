#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// One of the test clients (test surface, text field) running in a GNOME session: commands go
// to its stdin, its stdout is read as lines. The waits serve this thread's event loop, so code
// under test on it keeps running. Killed by PID when it goes.
class WaylandClientProcess {
public:
    WaylandClientProcess(const QString &program, const std::vector<std::pair<std::string, std::string>> &environment,
                         const QStringList &arguments = {});
    ~WaylandClientProcess();
    WaylandClientProcess(const WaylandClientProcess &) = delete;
    WaylandClientProcess &operator=(const WaylandClientProcess &) = delete;

    void send(const std::string &line);
    // Every line so far.
    const std::vector<std::string> &lines();
    // Waits until a line that the predicate accepts has come (also one that came before);
    // returns it, or an empty string after the timeout.
    std::string waitForLine(const std::function<bool(const std::string &)> &accepts,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string waitForLineStartingWith(const std::string &prefix,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // What it wrote on stderr so far, for failure messages.
    std::string errors();

private:
    void readLines();

    QProcess process_;
    QByteArray pending_;
    std::vector<std::string> lines_;
};

} // namespace quorvel::testing
