#include "peer_process.h"

#include "support/event_loop.h"

#include <QProcess>

namespace quorvel::testing {

std::vector<std::string> PeerRun::messageNames() const
{
    std::vector<std::string> names;
    for (const auto &line : lines)
        if (line.is_object() && line.size() == 1 && !line.contains("frame") && !line.contains("summary"))
            names.push_back(line.begin().key());
    return names;
}

std::vector<std::string> PeerRun::streamingStates() const
{
    std::vector<std::string> states;
    for (const auto &line : lines)
        if (line.contains("streamingState"))
            states.push_back(line["streamingState"].begin()->get<std::string>());
    return states;
}

std::vector<nlohmann::json> PeerRun::frames() const
{
    std::vector<nlohmann::json> frames;
    for (const auto &line : lines)
        if (line.contains("frame"))
            frames.push_back(line["frame"]);
    return frames;
}

PeerRun runPeer(const QStringList &arguments, std::chrono::milliseconds timeout)
{
    QProcess peer;
    peer.start(QStringLiteral(QUORVEL_PEER_PROGRAM), arguments);
    PeerRun run;
    if (!peer.waitForStarted()) {
        run.errors = "peer did not start";
        return run;
    }
    run.finished = runUntil([&] { return peer.state() == QProcess::NotRunning; }, timeout);
    if (!run.finished) {
        peer.kill();
        peer.waitForFinished();
    }
    run.exitCode = peer.exitCode();
    run.errors = peer.readAllStandardError().toStdString();
    for (const QByteArray &line : peer.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    return run;
}

} // namespace quorvel::testing
