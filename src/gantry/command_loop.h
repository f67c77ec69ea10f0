#pragma once

#include "gantry/virtual_display_backend.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::gantry {

// The helper's line protocol: one request per line on `input`, one "status|slot|id|message"
// response per request on `output`, strictly in order. Displays made here live until a remove,
// "shutdown" or the end of input.
class CommandLoop {
public:
    // Longest piece one read takes; longer lines are handled as several requests.
    static constexpr std::size_t maxRequestBytes = 127;

    CommandLoop(VirtualDisplayBackend &backend, std::FILE *input, std::FILE *output);

    // Clears what helpers that no longer run left behind, serves requests until "shutdown" or
    // the end of input, then removes every display. Answers the exit status (always 0).
    int run();

    // Handles one raw request; answers the response line (with its line feed), or none for
    // "shutdown".
    std::optional<std::string> handle(std::string_view rawRequest);

    // Removes every display, without waiting or answering.
    void removeAll();

private:
    struct Record {
        QXVirtualDisplayHandle *handle = nullptr;
        std::uint32_t id = 0;
    };

    std::optional<std::string> readRequest();
    std::string create(const std::string &slot);
    std::string remove(const std::string &slot);
    bool waitForDisplayToGoOffline(std::uint32_t id);
    bool waitForLeftoversOfModel(std::uint16_t model);

    VirtualDisplayBackend &backend_;
    std::FILE *input_;
    std::FILE *output_;
    std::map<std::string, Record> activeDisplays_;
};

// Pure helpers of the protocol, exposed for tests.
bool isValidUtf8(std::string_view bytes);
std::string trimNewlines(std::string_view text);
std::string formatResponse(std::string_view status, std::string_view slot, std::uint32_t id,
                           std::string_view message);

} // namespace quorvel::gantry
