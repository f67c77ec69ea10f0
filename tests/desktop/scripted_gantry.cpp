// A stand-in for the Gantry helper. Each start appends a line to $SCRIPTED_GANTRY_STARTS when
// that is set. Each request it reads is appended to $SCRIPTED_GANTRY_LOG;
// the log's line count picks the reply from $SCRIPTED_GANTRY_SCRIPT, so the script continues
// across restarts. A script line is the raw reply, with "\n" for a line feed and "\p" for a
// flush and a 100 ms pause, or one of:
//   @none            no reply
//   @exit N          exit with status N at once
//   @close-exit N    reply nothing, close standard input, exit with N 300 ms later
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> readLines(const char *path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

void reply(const std::string &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == 'n') {
                std::cout << '\n';
            } else if (next == 'p') {
                std::cout.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } else if (next == 'x' && i + 2 < text.size()) {
                std::cout << char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            continue;
        }
        std::cout << text[i];
    }
    std::cout.flush();
}

} // namespace

int main()
{
    const char *scriptPath = std::getenv("SCRIPTED_GANTRY_SCRIPT");
    const char *logPath = std::getenv("SCRIPTED_GANTRY_LOG");
    if (!scriptPath || !logPath)
        return 2;
    const auto script = readLines(scriptPath);
    if (const char *startsPath = std::getenv("SCRIPTED_GANTRY_STARTS"))
        std::ofstream(startsPath, std::ios::app) << getpid() << '\n';
    for (std::string request; std::getline(std::cin, request);) {
        const std::size_t index = readLines(logPath).size();
        const std::string step = index < script.size() ? script[index] : "@none";
        // Closed before the request shows in the log, so a test that saw it knows writes now fail.
        if (step.rfind("@close-exit ", 0) == 0)
            close(STDIN_FILENO);
        std::ofstream(logPath, std::ios::app) << request << '\n';
        if (step == "@none")
            continue;
        if (step.rfind("@exit ", 0) == 0)
            return std::stoi(step.substr(6));
        if (step.rfind("@close-exit ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::stoi(step.substr(12));
        }
        reply(step);
    }
    return 0;
}
