/*
 * Runs the peer program as a child process and turns its standard output into JSON values that
 * tests can query. Output is pulled, not pushed: lines(), waitForLine() and finish() drain the
 * pipe through readLines() into run_.lines, and runUntil() sits between looks while a test waits.
 * The PeerRun getters filter those lines by key, so their results cover what has been read so far.
 */
#include "peer_process.h"

#include "support/event_loop.h"

#include <sched.h>

namespace quorvel::testing {

std::vector<std::string> PeerRun::messageNames() const
{
    std::vector<std::string> names;
    for (const auto &line : lines)
        if (line.is_object() && line.size() == 1 && !line.contains("frame") && !line.contains("summary") &&
            !line.contains("media"))
            names.push_back(line.begin().key());
    return names;
}

std::vector<std::string> PeerRun::streamingStates() const
{
    std::vector<std::string> states;
    // Each value is itself an object whose first member holds the state, whatever its key; get()
    // throws if that is not a string.
    for (const auto &state : messagesNamed("streamingState"))
        states.push_back(state.begin()->get<std::string>());
    return states;
}

std::vector<nlohmann::json> PeerRun::frames() const
{
    return messagesNamed("frame");
}

std::vector<nlohmann::json> PeerRun::summaries() const
{
    return messagesNamed("summary");
}

std::size_t PeerRun::mediaPackets() const
{
    const auto media = messagesNamed("media");
    // The last report stands for the whole run, not the sum: reports of 3 and then 7 packets give
    // 7.
    return media.empty() ? 0 : media.back()["packets"].get<std::size_t>();
}

std::vector<nlohmann::json> PeerRun::messagesNamed(const std::string &name) const
{
    std::vector<nlohmann::json> values;
    for (const auto &line : lines)
        if (line.is_object() && line.contains(name))
            values.push_back(line[name]);
    return values;
}

PeerProcess::PeerProcess(const QStringList &arguments, const std::vector<int> &cores,
                         const std::optional<QProcessEnvironment> &environment)
{
    if (environment)
        process_.setProcessEnvironment(*environment);
    if (!cores.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int core : cores)
            CPU_SET(core, &set);
        // In the child, before exec: every thread of the peer inherits it.
        process_.setChildProcessModifier([set] { sched_setaffinity(0, sizeof set, &set); });
    }
    process_.start(QStringLiteral(QUORVEL_PEER_PROGRAM), arguments);
    // finish() takes non-empty errors as the sign of a peer that never ran.
    if (!process_.waitForStarted())
        run_.errors = "peer did not start";
}

PeerProcess::~PeerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

void PeerProcess::readLines()
{
    pending_ += process_.readAllStandardOutput();
    qsizetype end;
    // A read can stop mid-line: from {"a":1}\n{"b" the first object is stored and {"b" stays in
    // pending_ for the next read.
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        // Parsing without exceptions stores a malformed line as a discarded value, which the
        // is_object() checks of the getters skip.
        if (!line.isEmpty())
            run_.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    }
}

const std::vector<nlohmann::json> &PeerProcess::lines()
{
    readLines();
    return run_.lines;
}

bool PeerProcess::waitForLine(const std::function<bool(const nlohmann::json &)> &accepts,
                              std::chrono::milliseconds timeout)
{
    // Counts from zero in each call, so lines printed earlier can match too, while repeated looks
    // offer no line twice.
    std::size_t seen = 0;
    bool found = false;
    const auto look = [&] {
        const auto &all = lines();
        for (; !found && seen < all.size(); ++seen)
            found = accepts(all[seen]);
        return found;
    };
    runUntil([&] { return look() || process_.state() == QProcess::NotRunning; }, timeout);
    return look(); // a peer that ended may have printed the line last
}

void PeerProcess::kill()
{
    process_.kill();
    process_.waitForFinished();
}

PeerRun PeerProcess::finish(std::chrono::milliseconds timeout)
{
    if (process_.state() != QProcess::NotRunning) {
        run_.finished = runUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout);
        if (!run_.finished) {
            process_.kill();
            process_.waitForFinished();
        }
    } else {
        // Already ended, or never started; only the latter left text in errors.
        run_.finished = run_.errors.empty();
    }
    run_.exitCode = process_.exitCode();
    run_.errors += process_.readAllStandardError().toStdString();
    readLines();
    return run_;
}

PeerRun runPeer(const QStringList &arguments, std::chrono::milliseconds timeout, const std::vector<int> &cores)
{
    PeerProcess peer(arguments, cores);
    return peer.finish(timeout);
}

} // namespace quorvel::testing
