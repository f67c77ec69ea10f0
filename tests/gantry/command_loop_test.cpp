/*
 * Tests the loop that answers request lines such as "create|left" with "ACTIVE|left|100|",
 * "INACTIVE|..." or "ERROR|...", against a scripted backend in place of a display system. The
 * backend's clock moves only in runFor, so waits of seconds pass at once and can be measured.
 * Fixture tests give single requests to handle, while the CommandLoopRun tests send whole inputs
 * through memory streams to check reading, exit status and cleanup. The remaining tests cover
 * UTF-8 validation and the EDID that carries a display's tag.
 */
#include "gantry/command_loop.h"
#include "gantry/edid.h"

#include "platform/virtual_display_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

namespace quorvel::gantry {
namespace {

using namespace std::chrono_literals;
using Clock = VirtualDisplayBackend::Clock;

// A display system in virtual time: displays go offline when asked, or at a set moment.
class ScriptedBackend final : public VirtualDisplayBackend {
public:
    struct Display {
        DisplayTag tag;
        // The default means the display stays online until something sets an earlier moment.
        Clock::time_point offlineAt = Clock::time_point::max();
    };

    Clock::time_point now() override { return now_; }
    void runFor(std::chrono::milliseconds slice) override
    {
        now_ += slice;
        ++slices;
    }
    bool isOnline(std::uint32_t id) override
    {
        const auto found = displays.find(id);
        // The comparison is strict: at offlineAt itself the display is already gone, so with an
        // offlineDelay of 0 destroy takes it offline without time passing.
        return found != displays.end() && now_ < found->second.offlineAt;
    }
    std::optional<std::vector<DisplayTag>> onlineDisplayTags() override
    {
        // No value says the list could not be read, which differs from an empty list, where no
        // display is online.
        if (listFails)
            return std::nullopt;
        std::vector<DisplayTag> tags;
        for (const auto &[id, display] : displays)
            if (isOnline(id))
                tags.push_back(display.tag);
        return tags;
    }
    DisplayBounds mainDisplayBounds() override { return main; }
    void clearAbandonedDisplays() override { ++abandonedChecks; }
    QXVirtualDisplayHandle *create(const DisplayRequest &request, std::uint32_t *id, char *error,
                                   std::uint32_t size) override
    {
        requests.push_back(request);
        // Tests whether a text is set, not whether it has characters: an empty text still makes
        // create fail, as the "NoText" case needs.
        if (failureText) {
            std::snprintf(error, size, "%s", failureText->c_str());
            return nullptr;
        }
        // Ids count up from 100 and are not reused, so an answer with 101 proves that a second
        // display was made.
        const std::uint32_t newID = nextID++;
        // The serial number becomes the tag's model, 1 for left and 2 for right, which is how a
        // leftover display is matched to its slot.
        displays[newID] = Display{{virtual_display_tag::vendor, std::uint16_t(request.serialNumber)}};
        *id = newID;
        // The handle is just the id in a pointer's clothing; destroy casts it back.
        return reinterpret_cast<QXVirtualDisplayHandle *>(std::uintptr_t(newID));
    }
    void destroy(QXVirtualDisplayHandle *handle) override
    {
        if (!handle)
            return;
        const auto id = std::uint32_t(reinterpret_cast<std::uintptr_t>(handle));
        ++destroyed;
        // Throws for an id this backend never made, so a wrong handle fails the test.
        auto &display = displays.at(id);
        // Taking the earlier moment keeps a display that already went away from coming back online
        // when its handle is destroyed.
        display.offlineAt = std::min(display.offlineAt, now_ + offlineDelay);
    }

    Clock::time_point now_{};
    std::map<std::uint32_t, Display> displays;
    std::vector<DisplayRequest> requests;
    DisplayBounds main{0, 0, 2560, 1440};
    std::chrono::milliseconds offlineDelay{0};
    std::optional<std::string> failureText;
    bool listFails = false;
    std::uint32_t nextID = 100;
    int slices = 0;
    int destroyed = 0;
    int abandonedChecks = 0;
};

struct LoopFixture : ::testing::Test {
    ScriptedBackend backend;
    // No streams are needed, since these tests call handle directly and never run the loop.
    CommandLoop loop{backend, nullptr, nullptr};

    std::string handle(std::string_view request) { return loop.handle(request).value_or("<none>"); }
};

// Runs the loop over `input` and answers what it wrote.
std::string runLoop(ScriptedBackend &backend, const std::string &input, int *status = nullptr)
{
    // The cast is sound because mode "r" only reads the buffer.
    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    CommandLoop loop(backend, in, out);
    const int exitStatus = loop.run();
    std::fclose(in);
    // Closing flushes the stream and settles buffer and size, so it must come before the copy. The
    // buffer is malloc'd by open_memstream and belongs to the caller, hence the free.
    std::fclose(out);
    std::string written(buffer, size);
    std::free(buffer);
    if (status)
        *status = exitStatus;
    return written;
}

struct RequestCase {
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
    const char *name;
    std::string request;
    std::string response;
};

// Uses WithParamInterface, not TestWithParam, because LoopFixture already brings in the Test base.
class InvalidRequests : public LoopFixture, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(InvalidRequests, AreAnsweredWithTheirError)
{
    EXPECT_EQ(handle(GetParam().request), GetParam().response);
    EXPECT_TRUE(backend.requests.empty());
}

// The answer echoes the slot field as received, or "unknown" when it is missing, empty or not
// valid UTF-8. The slot is checked before the command, so "open|up" reports the slot. Both are
// case-sensitive, and only line ends at the edges are trimmed, U+0085, U+2028 and U+2029 among
// them; a carriage return inside the slot stays and comes back in the answer.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidRequests,
    ::testing::Values(
        RequestCase{"Empty", "\n", "ERROR|unknown|0|扩展屏标识无效。\n"},
        RequestCase{"NoSlot", "create\n", "ERROR|unknown|0|扩展屏标识无效。\n"},
        RequestCase{"EmptySlot", "create|\n", "ERROR|unknown|0|扩展屏标识无效。\n"},
        RequestCase{"InvalidUtf8", "create|left\xff\n", "ERROR|unknown|0|扩展屏标识无效。\n"},
        RequestCase{"Overlong", "create|\xc0\xafleft\n", "ERROR|unknown|0|扩展屏标识无效。\n"},
        RequestCase{"SlotCase", "create|LEFT\n", "ERROR|LEFT|0|扩展屏标识无效。\n"},
        RequestCase{"TrailingSpace", "create|left \n", "ERROR|left |0|扩展屏标识无效。\n"},
        RequestCase{"UnknownCommand", "open|left\n", "ERROR|left|0|扩展屏命令无效。\n"},
        RequestCase{"CommandCase", "Create|right\n", "ERROR|right|0|扩展屏命令无效。\n"},
        RequestCase{"SlotCheckedFirst", "open|up\n", "ERROR|up|0|扩展屏标识无效。\n"},
        RequestCase{"OnlyEdgeNewlinesTrimmed", "open|le\rft\n", "ERROR|le\rft|0|扩展屏标识无效。\n"},
        RequestCase{"UnicodeNewlinesTrimmed", "\xe2\x80\xa8open|left\xc2\x85\xe2\x80\xa9\n",
                    "ERROR|left|0|扩展屏命令无效。\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoopFixture, CreateTwiceGivesTheSameDisplay)
{
    EXPECT_EQ(handle("create|left\n"), "ACTIVE|left|100|\n");
    EXPECT_EQ(handle("create|left\n"), "ACTIVE|left|100|\n");
    // A single backend request shows that the second answer came from the display already held.
    EXPECT_EQ(backend.requests.size(), 1u);
}

TEST_F(LoopFixture, CrlfAndExtraFieldsAreTheSameRequest)
{
    EXPECT_EQ(handle("create|left\r\n"), "ACTIVE|left|100|\n");
    EXPECT_EQ(handle("create|left|extra|more\n"), "ACTIVE|left|100|\n");
    EXPECT_EQ(backend.requests.size(), 1u);
}

TEST_F(LoopFixture, DisplaysGetTheirSlotsParametersBesideTheMainDisplay)
{
    handle("create|left\n");
    handle("create|right\n");
    ASSERT_EQ(backend.requests.size(), 2u);
    const auto &left = backend.requests[0];
    const auto &right = backend.requests[1];
    EXPECT_STREQ(left.name, "Tessaro 左扩展屏");
    EXPECT_EQ(left.serialNumber, 1u);
    // The left display ends where the main one starts, 0 - 1920; the right one starts where it
    // ends, 0 + 2560.
    EXPECT_EQ(left.originX, -1920);
    EXPECT_EQ(left.originY, 0);
    EXPECT_STREQ(right.name, "Tessaro 右扩展屏");
    EXPECT_EQ(right.serialNumber, 2u);
    EXPECT_EQ(right.originX, 2560);
    EXPECT_EQ(right.originY, 0);
    for (const auto &request : backend.requests) {
        EXPECT_EQ(request.width, 1920u);
        EXPECT_EQ(request.height, 1080u);
        EXPECT_DOUBLE_EQ(request.refreshRate, 60.0);
    }
}

TEST_F(LoopFixture, OriginsRoundHalvesAwayFromZero)
{
    backend.main = {-0.5, 10.5, 1000, 800};
    handle("create|left\n");
    handle("create|right\n");
    // -0.5 - 1920 = -1920.5 becomes -1921 and 10.5 becomes 11. Rounding halves to even would give
    // -1920 and 10.
    EXPECT_EQ(backend.requests[0].originX, -1921);
    EXPECT_EQ(backend.requests[0].originY, 11);
    EXPECT_EQ(backend.requests[1].originX, 1000); // 999.5
}

TEST_F(LoopFixture, RemoveWithoutDisplayIsInactive)
{
    EXPECT_EQ(handle("remove|right\n"), "INACTIVE|right|0|\n");
    EXPECT_EQ(backend.destroyed, 0);
}

TEST_F(LoopFixture, RemoveWaitsForTheDisplayToGoOffline)
{
    handle("create|right\n");
    // Set after create, so that only the removal is slow. The wait for it runs in virtual time.
    backend.offlineDelay = 1s;
    EXPECT_EQ(handle("remove|right\n"), "INACTIVE|right|0|\n");
    EXPECT_GE(backend.now_ - Clock::time_point{}, 1s);
    EXPECT_EQ(handle("remove|right\n"), "INACTIVE|right|0|\n");
}

TEST_F(LoopFixture, RemoveThatDoesNotGoOfflineIsAnErrorAndForgetsTheDisplay)
{
    handle("create|right\n");
    backend.offlineDelay = 10s;
    // The error names id 100, since that display is still online when the wait gives up.
    EXPECT_EQ(handle("remove|right\n"), "ERROR|right|100|显示服务器正在移除该扩展屏，请稍后重试。\n");
    EXPECT_GE(backend.now_ - Clock::time_point{}, 3s);
    // Leaves less than 100 ms over the three-second limit, so a coarse polling step would fail
    // here.
    EXPECT_LT(backend.now_ - Clock::time_point{}, 3100ms);
    // The display stays online until 10 s, yet the slot no longer holds it, so there is nothing
    // left to remove.
    EXPECT_EQ(handle("remove|right\n"), "INACTIVE|right|0|\n");
}

TEST_F(LoopFixture, StaleRecordIsReplacedByANewDisplay)
{
    handle("create|left\n");
    backend.displays.at(100).offlineAt = backend.now_; // went away on its own
    EXPECT_EQ(handle("create|left\n"), "ACTIVE|left|101|\n");
    // The old handle is still released, although its display had already gone.
    EXPECT_EQ(backend.destroyed, 1);
}

TEST_F(LoopFixture, LeftoverOfTheSlotDelaysCreateUntilItIsGone)
{
    backend.displays[7] = {{virtual_display_tag::vendor, 2}, Clock::time_point{} + 1s};
    // This one never goes offline; if it counted, create would run into the three-second limit
    // instead of succeeding.
    backend.displays[8] = {{virtual_display_tag::vendor, 1}}; // the other slot's does not matter
    EXPECT_EQ(handle("create|right\n"), "ACTIVE|right|100|\n");
    EXPECT_GE(backend.now_ - Clock::time_point{}, 1s);
    // Abandoned displays are cleared once per create, not on each poll of the wait.
    EXPECT_EQ(backend.abandonedChecks, 1);
}

TEST_F(LoopFixture, LeftoverThatStaysFailsCreateAfterThreeSeconds)
{
    backend.displays[7] = {{virtual_display_tag::vendor, 2}};
    EXPECT_EQ(handle("create|right\n"), "ERROR|right|0|显示服务器尚未完成旧扩展屏的释放，请稍后重试。\n");
    EXPECT_GE(backend.now_ - Clock::time_point{}, 3s);
    EXPECT_LT(backend.now_ - Clock::time_point{}, 3100ms);
    EXPECT_TRUE(backend.requests.empty());
}

TEST_F(LoopFixture, UnlistableDisplaysFailCreateAtOnce)
{
    backend.listFails = true;
    EXPECT_EQ(handle("create|left\n"), "ERROR|left|0|显示服务器尚未完成旧扩展屏的释放，请稍后重试。\n");
    // No slice ran: an unreadable list is not retried, though the text is the same as for a
    // leftover that stays.
    EXPECT_EQ(backend.slices, 0);
}

struct FailureCase {
    const char *name;
    std::string text;
    std::string response;
};

class CreateFailures : public LoopFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CreateFailures, AnswerTheBackendsTextCleaned)
{
    backend.failureText = GetParam().text;
    EXPECT_EQ(handle("create|left\n"), GetParam().response);
    // A failed create must leave no record behind, or this would try to destroy a display that
    // never existed.
    EXPECT_EQ(handle("remove|left\n"), "INACTIVE|left|0|\n");
}

// An empty text gets a default sentence, while invalid UTF-8 leaves the field empty. A bar or line
// feed would break the answer's fields or its line, so they become "/" and a space.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateFailures,
    ::testing::Values(FailureCase{"Text", "无法定位虚拟显示器（错误 8）。", "ERROR|left|0|无法定位虚拟显示器（错误 8）。\n"},
                      FailureCase{"NoText", "", "ERROR|left|0|显示服务器未能创建虚拟扩展屏。\n"},
                      FailureCase{"InvalidUtf8", "bad\xff", "ERROR|left|0|\n"},
                      FailureCase{"BarsAndLineFeeds", "a|b\nc", "ERROR|left|0|a/b c\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandLoopRun, LongLineIsReadAsTwoRequests)
{
    ScriptedBackend backend;
    // Lines are read in pieces of at most 127 bytes. The first holds "open|" and 122 x's; the
    // second holds the other 72 x's and the newline, has no bar, and so is answered with
    // "unknown".
    const std::string line = "open|" + std::string(194, 'x') + "\n"; // 200 bytes
    const std::string written = runLoop(backend, line);
    EXPECT_EQ(written, "ERROR|" + std::string(122, 'x') + "|0|扩展屏标识无效。\n" + "ERROR|unknown|0|扩展屏标识无效。\n");
}

TEST(CommandLoopRun, ShutdownAndEndOfInputRemoveEveryDisplayAndExitZero)
{
    // The create after "shutdown" must not be carried out, the second ending shows that a further
    // field does not matter, and the empty one is plain end of input. The removals at exit write
    // no answers.
    for (const std::string ending : {"shutdown\ncreate|left\n", "shutdown|left\n", ""}) {
        ScriptedBackend backend;
        int status = -1;
        const std::string written = runLoop(backend, "create|left\ncreate|right\n" + ending, &status);
        EXPECT_EQ(written, "ACTIVE|left|100|\nACTIVE|right|101|\n") << ending;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(backend.destroyed, 2);
        EXPECT_EQ(backend.requests.size(), 2u);
    }
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText)
{
    EXPECT_TRUE(isValidUtf8("create|左"));
    EXPECT_TRUE(isValidUtf8("\xf0\x9f\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xe5\xb7"));          // cut short, as a 127-byte piece may be
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(Edid, CarriesTheTagAndAValidChecksum)
{
    const auto edid = makeEdid({virtual_display_tag::vendor, 2, 2, "Tessaro 右扩展屏", 1920, 1080, 60});
    // The vendor is stored high byte first (0x5156), the model low byte first (0x0002).
    EXPECT_EQ(edid[8], 0x51);
    EXPECT_EQ(edid[9], 0x56);
    EXPECT_EQ(edid[10], 0x02);
    EXPECT_EQ(edid[11], 0x00);
    // The checksum byte is chosen so that all bytes add up to a multiple of 256.
    unsigned sum = 0;
    for (auto byte : edid)
        sum += byte;
    EXPECT_EQ(sum % 256, 0u);
    const auto tag = virtual_display_tag::readEdidTag(edid);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->vendor, 0x5156);
    EXPECT_EQ(tag->model, 2);
    // The second 18-byte descriptor starts at 54 + 18 = 72, with its text 5 bytes in. Only the
    // ASCII part of the name is stored, ended by a line feed.
    EXPECT_EQ(std::memcmp(edid.data() + 72 + 5, "Tessaro\n", 8), 0);
    // Lacks the fixed EDID header, so no tag may be read from it.
    const std::uint8_t notEdid[12] = {1, 2, 3};
    EXPECT_FALSE(virtual_display_tag::readEdidTag(notEdid));
}

} // namespace
} // namespace quorvel::gantry
