#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// An executable file held by an O_PATH descriptor: it stays the same file, and can be started
// through launchPath(), whatever later happens to the name it was found under (a package
// upgrade or a rebuild renames a new file over it, or removes it). Move-only.
class PinnedExecutable {
public:
    // The first candidate that is an executable regular file, held open; none when no candidate is.
    static std::optional<PinnedExecutable> pinFirst(const std::vector<std::string> &candidates);

    PinnedExecutable(PinnedExecutable &&other) noexcept;
    PinnedExecutable &operator=(PinnedExecutable &&other) noexcept;
    PinnedExecutable(const PinnedExecutable &) = delete;
    PinnedExecutable &operator=(const PinnedExecutable &) = delete;
    ~PinnedExecutable();

    // The path to exec: /proc/self/fd/N, which a child inherits with the descriptor.
    std::string launchPath() const;
    // The name it was found under.
    const std::string &foundAt() const { return foundAt_; }

private:
    PinnedExecutable(int descriptor, std::string foundAt) : descriptor_(descriptor), foundAt_(std::move(foundAt)) {}

    int descriptor_ = -1;
    std::string foundAt_;
};

// The folder of the running program, as /proc/self/exe names it now; none once the program
// file has been renamed over or removed. Read it at start, before an upgrade can do that.
std::optional<std::string> runningProgramDirectory();

} // namespace quorvel::platform
