/*
 * Runs a child program through QProcess and turns its stdout into a growing list of whole lines.
 * Reads gather in pending_ and move to lines_ once their newline comes; nothing leaves lines_, so
 * the waits can search all past output. Reading happens only inside lines() and the waits.
 */
#include "support/wayland/wayland_client_process.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <stdexcept>

namespace quorvel::testing {

WaylandClientProcess::WaylandClientProcess(const QString &program,
                                           const std::vector<std::pair<std::string, std::string>> &environment,
                                           const QStringList &arguments)
{
    auto variables = QProcessEnvironment::systemEnvironment();
    // Removed before the caller's pairs go in, so an inherited X display does not reach the client
    // unless the caller names one.
    variables.remove("DISPLAY");
    for (const auto &[name, value] : environment)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    process_.setProcessEnvironment(variables);
    process_.start(program, arguments);
    if (!process_.waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
}

WaylandClientProcess::~WaylandClientProcess()
{
    process_.kill();
    process_.waitForFinished();
}

void WaylandClientProcess::send(const std::string &line)
{
    // A client that has ended takes no more commands; its errors tell why.
    if (process_.state() != QProcess::Running)
        return;
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten();
}

void WaylandClientProcess::readLines()
{
    pending_ += process_.readAllStandardOutput();
    // An unfinished tail stays for the next read: "ready\nte" stores "ready" and keeps "te".
    for (auto end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        lines_.push_back(pending_.left(end).toStdString());
        pending_.remove(0, end + 1);
    }
}

const std::vector<std::string> &WaylandClientProcess::lines()
{
    readLines();
    return lines_;
}

std::string WaylandClientProcess::waitForLine(const std::function<bool(const std::string &)> &accepts,
                                              std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts at zero on each call, so a line that satisfied an earlier wait satisfies this one
    // again.
    std::size_t looked = 0;
    while (true) {
        readLines();
        for (; looked < lines_.size(); ++looked)
            if (accepts(lines_[looked]))
                return lines_[looked];
        // Checked after the scan, so even a zero timeout looks at the lines once; an ended client
        // stops the wait early.
        if (std::chrono::steady_clock::now() > deadline || process_.state() == QProcess::NotRunning)
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process_.waitForReadyRead(10);
    }
}

std::string WaylandClientProcess::waitForLineStartingWith(const std::string &prefix, std::chrono::milliseconds timeout)
{
    return waitForLine([&](const std::string &line) { return line.rfind(prefix, 0) == 0; }, timeout);
}

std::string WaylandClientProcess::errors()
{
    // Reading drains QProcess's buffer: a later call returns only what came since.
    return process_.readAllStandardError().toStdString();
}

} // namespace quorvel::testing
