// Linked into every test program: before main, the process gets settings, data, cache and
// temporary folders of its own, so tests that ctest runs side by side share no state. The
// temporary folder also holds the single-instance socket, which Qt places there.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

class IsolatedEnvironment {
public:
    IsolatedEnvironment()
    {
        const char *parent = std::getenv("TMPDIR");
        std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/quorvel-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a private folder for the test: " + pattern);
        root_ = pattern;
        for (const auto &[variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"}, {"TMPDIR", "tmp"}}) {
            const auto path = root_ / folder;
            std::filesystem::create_directory(path);
            ::setenv(variable, path.c_str(), 1);
        }
    }

    ~IsolatedEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    IsolatedEnvironment(const IsolatedEnvironment &) = delete;
    IsolatedEnvironment &operator=(const IsolatedEnvironment &) = delete;

private:
    std::filesystem::path root_;
};

const IsolatedEnvironment isolatedEnvironment;

} // namespace
