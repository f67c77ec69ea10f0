/*
 * Runs the peer program, directly or at the end of a shell pipeline, and keeps only those output
 * lines that are JSON with a "summary" or "media" key. The other functions pick figures out of
 * these lines, measure CPU time and print a result row.
 */
#include "clock_runs.h"

#include <QEventLoop>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace quorvel::bench {

// User plus system time: 1 s + 2 s and 300000 + 400000 microseconds give 3.7. RUSAGE_CHILDREN
// covers only children already waited for, so read it after they end.
double processSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A missing key counts as 0. encoderCpuSeconds also stays 0, for the caller to fill in.
ClockFigures clockFigures(const nlohmann::json &summary)
{
    const auto number = [&](const char *key) { return summary.value(key, 0.0); };
    return {number("glassP50Milliseconds"), number("glassP99Milliseconds"), number("glassSamples"),
            number("frames"),               number("unreadableFrames"),     number("dropped")};
}

double peerCpuSeconds(const std::vector<nlohmann::json> &lines)
{
    for (const auto &line : lines)
        if (line.contains("media"))
            return line["media"].value("cpuSeconds", 0.0);
    return 0;
}

std::vector<nlohmann::json> runPeerQuietly(const QStringList &arguments)
{
    QProcess peer;
    QEventLoop loop;
    // Connected before the start so that the exit can wake the loop.
    QObject::connect(&peer, &QProcess::finished, &loop, &QEventLoop::quit);
    peer.start(QStringLiteral(QUORVEL_PEER_PROGRAM), arguments);
    if (!peer.waitForStarted())
        return {};
    loop.exec();
    std::vector<nlohmann::json> lines;
    for (const QByteArray &line : peer.readAllStandardOutput().split('\n')) {
        // With exceptions off, a line that is not JSON, such as the empty piece after the last
        // newline, comes back discarded.
        auto json = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!json.is_discarded() && (json.contains("summary") || json.contains("media")))
            lines.push_back(std::move(json));
    }
    // A failure is only printed; the lines gathered so far are still returned.
    if (peer.exitCode() != 0)
        std::printf("  peer failed: %s\n", peer.readAllStandardError().constData());
    return lines;
}

std::vector<nlohmann::json> runPeerPipeline(const std::string &command, int &status)
{
    std::vector<nlohmann::json> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return lines;
    }
    char buffer[1 << 16];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        auto line = nlohmann::json::parse(buffer, nullptr, false);
        if (!line.is_discarded() && (line.contains("summary") || line.contains("media")))
            lines.push_back(std::move(line));
    }
    // Waits for the shell and gives a wait status, not a plain exit code: exit 1 reads as 256.
    status = pclose(pipe);
    return lines;
}

// The result points into `lines`, so the vector must outlive it; null if no line has a summary.
const nlohmann::json *summaryIn(const std::vector<nlohmann::json> &lines)
{
    const auto summary = std::find_if(lines.begin(), lines.end(), [](const auto &l) { return l.contains("summary"); });
    return summary == lines.end() ? nullptr : &(*summary)["summary"];
}

// CPU is the encoding side's seconds spread over the frames: 3 s over 450 frames prints 6.67 ms,
// and no frames prints 0.
void printClock(const char *name, const ClockFigures &f)
{
    std::printf("  %-7s glass to glass p50 %6.1f  p99 %6.1f ms  (%4.0f samples, %4.0f frames, %3.0f unreadable, "
                "%3.0f dropped)  CPU %.2f ms per frame\n",
                name, f.p50, f.p99, f.samples, f.frames, f.unreadable, f.dropped,
                f.frames > 0 ? 1000 * f.encoderCpuSeconds / f.frames : 0.0);
}

} // namespace quorvel::bench
