#include "support/thread_census.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quorvel::testing {

std::size_t threadsNamed(std::string_view name)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        // A thread that ended while the folder was read has no name to give.
        if (std::getline(comm, threadName) && threadName == name)
            ++count;
    }
    return count;
}

} // namespace quorvel::testing
