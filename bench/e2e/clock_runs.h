#pragma once

// What the glass-to-glass benchmarks share: running tools/peer quietly and reading the clock
// figures from its summary.

#include <QStringList>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorvel::bench {

// CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN so far.
double processSeconds(int who);

struct ClockFigures {
    double p50 = 0, p99 = 0;
    double samples = 0, frames = 0, unreadable = 0, dropped = 0;
    double encoderCpuSeconds = 0; // of the encoding side only
};

ClockFigures clockFigures(const nlohmann::json &summary);
double peerCpuSeconds(const std::vector<nlohmann::json> &lines);
// The peer's summary lines, with this thread's event loop asleep until the peer exits: the
// test-support wait polls, which would count its own CPU against the desktop.
std::vector<nlohmann::json> runPeerQuietly(const QStringList &arguments);
// The same for a shell pipeline that ends in the peer; `status` is the pipeline's.
std::vector<nlohmann::json> runPeerPipeline(const std::string &command, int &status);
const nlohmann::json *summaryIn(const std::vector<nlohmann::json> &lines);
void printClock(const char *name, const ClockFigures &f);

} // namespace quorvel::bench
