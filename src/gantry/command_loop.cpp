/*
 * Serves a line protocol that creates and removes virtual displays, keeping at most one per slot.
 * run reads a request, handle parses it and passes it to create or remove, and the answer is
 * flushed before the next read. activeDisplays_ is the shared state: a record enters it only after
 * a successful create and leaves it as its handle is destroyed. Since displays come and go with a
 * delay, the waits poll the backend in short slices up to a deadline, using the backend's own
 * clock.
 */
#include "gantry/command_loop.h"

#include "platform/virtual_display_tag.h"

#include <array>
#include <cmath>

namespace quorvel::gantry {
namespace {

using namespace std::chrono_literals;

constexpr auto waitSlice = 25ms;
constexpr auto offlineWait = 3000ms;
constexpr auto leftoverWait = 3000ms;
constexpr std::uint32_t displayWidth = 1920;
constexpr std::uint32_t displayHeight = 1080;
constexpr double refreshRate = 60.0;

const char *const invalidSlotText = "扩展屏标识无效。";
const char *const invalidCommandText = "扩展屏命令无效。";
const char *const staleStillLeavingText = "旧扩展屏仍在退出，请稍后重试。";
const char *const leftoverText = "显示服务器尚未完成旧扩展屏的释放，请稍后重试。";
const char *const createFailedText = "显示服务器未能创建虚拟扩展屏。";
const char *const removeTimeoutText = "显示服务器正在移除该扩展屏，请稍后重试。";

struct SlotParameters {
    const char *displayName;
    std::uint16_t model;
};

// Doubles as the test for a valid slot: handle turns away any name that gives nothing here, so
// create can dereference the result unchecked.
std::optional<SlotParameters> parametersOf(const std::string &slot)
{
    if (slot == "left")
        return SlotParameters{"Tessaro 左扩展屏", virtual_display_tag::leftModel};
    if (slot == "right")
        return SlotParameters{"Tessaro 右扩展屏", virtual_display_tag::rightModel};
    return std::nullopt;
}

// The newline characters of the protocol, as UTF-8.
constexpr std::array<std::string_view, 7> newlineCharacters = {
    "\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

std::size_t newlineLengthAtStart(std::string_view text)
{
    for (auto newline : newlineCharacters)
        if (text.starts_with(newline))
            return newline.size();
    return 0;
}

std::size_t newlineLengthAtEnd(std::string_view text)
{
    for (auto newline : newlineCharacters)
        if (text.ends_with(newline))
            return newline.size();
    return 0;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid, and this check keeps the loop
        // below inside the view.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 =
            // 233, which is U+00E9.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, this is the least code point that needs that many bytes. It
        // rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values above
        // 0x10FFFF are refused as well.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string trimNewlines(std::string_view text)
{
    // One newline goes per round, so "\r\n" takes two; a length of 0 ends the loop. Newlines
    // inside the text stay.
    while (const auto length = newlineLengthAtStart(text))
        text.remove_prefix(length);
    while (const auto length = newlineLengthAtEnd(text))
        text.remove_suffix(length);
    return std::string(text);
}

std::string formatResponse(std::string_view status, std::string_view slot, std::uint32_t id, std::string_view message)
{
    // A message must stay inside its field and its line.
    std::string cleanMessage(message);
    for (char &c : cleanMessage)
        if (c == '|')
            c = '/';
    for (char &c : cleanMessage)
        if (c == '\n')
            c = ' ';
    std::string line;
    line.append(status).append("|").append(slot).append("|").append(std::to_string(id)).append("|");
    line.append(cleanMessage).append("\n");
    return line;
}

CommandLoop::CommandLoop(VirtualDisplayBackend &backend, std::FILE *input, std::FILE *output)
    : backend_(backend), input_(input), output_(output)
{
}

int CommandLoop::run()
{
    // The buffering mode has to be set before anything is written to the stream.
    std::setvbuf(output_, nullptr, _IOLBF, 0);
    // A helper that died left its displays lit and the layout shifted; the app starts this one
    // to put that right, before any request comes.
    backend_.clearAbandonedDisplays();
    while (auto request = readRequest()) {
        const auto response = handle(*request);
        if (!response)
            break;
        // The flush matters because the other side may wait for this answer before it sends its
        // next request.
        std::fwrite(response->data(), 1, response->size(), output_);
        std::fflush(output_);
    }
    removeAll();
    return 0;
}

std::optional<std::string> CommandLoop::readRequest()
{
    std::string bytes;
    // Stops after a line feed, at the end of input or at the size limit; whatever is left of a
    // long line stays in the stream for the next call. A last line without a line feed is still
    // served, as only zero bytes mean the end.
    while (bytes.size() < maxRequestBytes) {
        const int c = std::getc(input_);
        if (c == EOF)
            break;
        bytes.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

std::optional<std::string> CommandLoop::handle(std::string_view rawRequest)
{
    // Invalid UTF-8 is treated as empty text, so it gets an ERROR answer for slot "unknown" and
    // the loop goes on.
    const std::string text = isValidUtf8(rawRequest) ? trimNewlines(rawRequest) : std::string();
    const auto firstBar = text.find('|');
    const std::string command = text.substr(0, firstBar);
    std::string slot;
    // "create|left|x" gives command "create" and slot "left"; anything after the second bar is
    // ignored. Without a bar the whole text is the command and the slot stays empty.
    if (firstBar != std::string::npos) {
        const auto secondBar = text.find('|', firstBar + 1);
        slot = text.substr(firstBar + 1, secondBar == std::string::npos ? std::string::npos : secondBar - firstBar - 1);
    }

    // Tested before the slot, because shutdown needs none.
    if (command == "shutdown")
        return std::nullopt;
    // The slot is checked before the command, so a request with both wrong reports the slot.
    if (!parametersOf(slot))
        return formatResponse("ERROR", slot.empty() ? "unknown" : slot, 0, invalidSlotText);
    if (command == "create")
        return create(slot);
    if (command == "remove")
        return remove(slot);
    return formatResponse("ERROR", slot, 0, invalidCommandText);
}

std::string CommandLoop::create(const std::string &slot)
{
    const auto parameters = *parametersOf(slot);
    if (const auto found = activeDisplays_.find(slot); found != activeDisplays_.end()) {
        // Copied, because the erase below invalidates `found` while the id is still needed.
        const Record record = found->second;
        // Repeating a create is harmless: while the display is online the answer carries the same
        // id and nothing new is made.
        if (backend_.isOnline(record.id))
            return formatResponse("ACTIVE", slot, record.id, "");
        backend_.destroy(record.handle);
        // The record goes before the wait, so after a timeout a later create finds none and takes
        // the path for a new display.
        activeDisplays_.erase(found);
        if (!waitForDisplayToGoOffline(record.id))
            return formatResponse("ERROR", slot, record.id, staleStillLeavingText);
    }

    backend_.clearAbandonedDisplays();
    // Only tags with this slot's model count, and the wait comes before the main display's bounds
    // are read.
    if (!waitForLeftoversOfModel(parameters.model))
        return formatResponse("ERROR", slot, 0, leftoverText);

    const DisplayBounds main = backend_.mainDisplayBounds();
    DisplayRequest request;
    request.name = parameters.displayName;
    request.serialNumber = parameters.model;
    request.width = displayWidth;
    request.height = displayHeight;
    // The display goes directly beside the main one with their tops level. For a main display at x
    // 0 and 2560 wide, left starts at -1920 and right at 2560.
    request.originX = static_cast<std::int32_t>(
        std::round(slot == "left" ? main.x - displayWidth : main.x + main.width));
    request.originY = static_cast<std::int32_t>(std::round(main.y));
    request.refreshRate = refreshRate;

    std::uint32_t id = 0;
    std::array<char, 256> error{};
    QXVirtualDisplayHandle *handle = backend_.create(request, &id, error.data(), error.size());
    // Success needs both a handle and a nonzero id. A handle that came without an id is given back
    // here, since no record would hold it.
    if (!handle || id == 0) {
        backend_.destroy(handle);
        std::string message;
        // The buffer starts zeroed, so an empty first byte means the backend gave no reason and
        // the fixed text is used.
        if (error[0] != '\0') {
            const std::string text(error.data());
            if (isValidUtf8(text))
                message = text;
        } else {
            message = createFailedText;
        }
        return formatResponse("ERROR", slot, 0, message);
    }
    activeDisplays_[slot] = Record{handle, id};
    return formatResponse("ACTIVE", slot, id, "");
}

std::string CommandLoop::remove(const std::string &slot)
{
    const auto found = activeDisplays_.find(slot);
    // Removing a slot that holds no display counts as done, not as an error.
    if (found == activeDisplays_.end())
        return formatResponse("INACTIVE", slot, 0, "");
    const Record record = found->second;
    backend_.destroy(record.handle);
    // Erased before the wait so that the handle cannot be destroyed twice. A repeated remove after
    // a timeout finds no record and answers INACTIVE.
    activeDisplays_.erase(found);
    if (!waitForDisplayToGoOffline(record.id))
        return formatResponse("ERROR", slot, record.id, removeTimeoutText);
    return formatResponse("INACTIVE", slot, 0, "");
}

void CommandLoop::removeAll()
{
    for (const auto &[slot, record] : activeDisplays_)
        backend_.destroy(record.handle);
    // With the records gone, a further call destroys nothing again.
    activeDisplays_.clear();
}

bool CommandLoop::waitForDisplayToGoOffline(std::uint32_t id)
{
    if (id == 0)
        return true;
    const auto deadline = backend_.now() + offlineWait;
    while (backend_.isOnline(id)) {
        if (backend_.now() >= deadline)
            break;
        // Time passes inside the backend, in slices of 25 ms, so a display that leaves early is
        // noticed well before the three seconds are up.
        backend_.runFor(waitSlice);
    }
    // Asked afresh, so a display that left just as the deadline passed still counts as gone.
    return !backend_.isOnline(id);
}

bool CommandLoop::waitForLeftoversOfModel(std::uint16_t model)
{
    const auto deadline = backend_.now() + leftoverWait;
    for (;;) {
        const auto tags = backend_.onlineDisplayTags();
        // When the tags cannot be read, leftovers cannot be ruled out, so the wait fails at once
        // and create answers with an error.
        if (!tags)
            return false;
        bool leftover = false;
        for (const auto &tag : *tags)
            leftover = leftover || (tag.vendor == virtual_display_tag::vendor && tag.model == model);
        // The tags are read before any waiting, so a create with no leftovers loses no time here.
        if (!leftover)
            return true;
        backend_.runFor(waitSlice);
        if (backend_.now() >= deadline)
            return false;
    }
}

} // namespace quorvel::gantry
