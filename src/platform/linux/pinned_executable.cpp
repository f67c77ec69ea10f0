#include "platform/linux/pinned_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace quorvel::platform {

std::optional<PinnedExecutable> PinnedExecutable::pinFirst(const std::vector<std::string> &candidates)
{
    for (const auto &candidate : candidates) {
        const int descriptor = ::open(candidate.c_str(), O_PATH | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        // Judged on the file opened, not on the name, which may change meanwhile.
        struct stat file {};
        if (::fstat(descriptor, &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
            return PinnedExecutable(descriptor, candidate);
        ::close(descriptor);
    }
    return std::nullopt;
}

PinnedExecutable::PinnedExecutable(PinnedExecutable &&other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), foundAt_(std::move(other.foundAt_))
{
}

PinnedExecutable &PinnedExecutable::operator=(PinnedExecutable &&other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        foundAt_ = std::move(other.foundAt_);
    }
    return *this;
}

PinnedExecutable::~PinnedExecutable()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::string PinnedExecutable::launchPath() const
{
    // The descriptor is close-on-exec, but exec resolves the path before it closes any: the
    // helper is a compiled program, which needs nothing from the descriptor after that.
    return "/proc/self/fd/" + std::to_string(descriptor_);
}

std::optional<std::string> runningProgramDirectory()
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // The kernel marks a program file that is no longer under its name.
    if (error || program.empty() || program.string().ends_with(" (deleted)"))
        return std::nullopt;
    return program.parent_path().string();
}

} // namespace quorvel::platform
