#pragma once

// The local account service binary, started for one benchmark run on a database file in a fresh
// folder under /tmp, with development codes; stopped and its folder removed at the end.
#include "support/child_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::bench {

class StartedService {
public:
    // None when the folder cannot be made or the service does not start (its log says why).
    static std::unique_ptr<StartedService> start(const std::string &binary, const std::string &folderPrefix,
                                                 const std::vector<std::string> &options = {})
    {
        std::string folderTemplate = "/tmp/" + folderPrefix + ".XXXXXX";
        if (!mkdtemp(folderTemplate.data()))
            return nullptr;
        auto started = std::unique_ptr<StartedService>(new StartedService(folderTemplate));
        std::vector<std::string> argv{binary, "--port", "0", "--database", started->database(), "--dev-codes"};
        argv.insert(argv.end(), options.begin(), options.end());
        started->process_ = std::make_unique<testing::ChildProcess>(
            testing::ChildProcess::Options{.argv = argv, .announceFd = 1, .logPath = started->folder_ + "/service.log"});
        const auto announced = started->process_->readAnnouncement(std::chrono::seconds(15));
        if (!announced) {
            std::fprintf(stderr, "the service did not start; see %s/service.log\n", started->folder_.c_str());
            return nullptr;
        }
        started->port_ = std::atoi(announced->substr(announced->rfind(':') + 1).c_str());
        return started;
    }

    ~StartedService()
    {
        stop();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    void stop()
    {
        if (process_)
            process_->stop();
    }
    int port() const { return port_; }
    std::string database() const { return folder_ + "/accounts.sqlite"; }
    const std::string &folder() const { return folder_; }

private:
    explicit StartedService(std::string folder) : folder_(std::move(folder)) {}

    std::string folder_;
    std::unique_ptr<testing::ChildProcess> process_;
    int port_ = 0;
};

} // namespace quorvel::bench
