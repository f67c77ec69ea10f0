#include "desktop/virtual_display_manager.h"

#include "support/event_loop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDir>

#include <fstream>

#ifndef QUORVEL_SCRIPTED_GANTRY
#error "QUORVEL_SCRIPTED_GANTRY must name the stand-in helper"
#endif

namespace quorvel::desktop {
namespace {

using Availability = ExtensionDisplayAvailability;
using Slot = ExtensionDisplaySlot;
using testing::runTask;
using testing::runUntil;

// Identifier and message stay empty unless given, so an expected status also asserts that neither
// was set.
ExtensionDisplayStatus status(Slot slot, Availability availability, std::optional<std::uint32_t> id = std::nullopt,
                              std::optional<std::string> message = std::nullopt)
{
    return {slot, availability, id, std::move(message)};
}

// Starts `request` and keeps its result; parameters live in the coroutine frame, unlike a
// lambda's captures.
QCoro::Task<> keepResult(QCoro::Task<ExtensionDisplayStatus> request, std::optional<ExtensionDisplayStatus> *result)
{
    *result = co_await std::move(request);
}

// The manager driving the scripted stand-in, which logs every request line it reads.
struct ManagerFixture : ::testing::Test {
    // Declared before the manager and so destroyed after it: the script and log files outlive the
    // helper that uses them.
    QTemporaryDir folder;
    VirtualDisplayManager manager{[] { return std::optional<QString>(QStringLiteral(QUORVEL_SCRIPTED_GANTRY)); }};

    // Writes one reply per line and must run before the first request, since the helper picks up
    // these variables at its start. Call it once per test: the log is not emptied, and its line
    // count selects the next reply, so a second script would begin in the middle.
    void script(const std::vector<std::string> &steps)
    {
        const QString scriptPath = folder.filePath("script");
        std::ofstream file(scriptPath.toStdString());
        for (const auto &step : steps)
            file << step << '\n';
        qputenv("SCRIPTED_GANTRY_SCRIPT", scriptPath.toUtf8());
        qputenv("SCRIPTED_GANTRY_LOG", folder.filePath("log").toUtf8());
        qputenv("SCRIPTED_GANTRY_STARTS", folder.filePath("starts").toUtf8());
    }
    // A file that does not exist yet gives an empty list, so tests can poll the log before the
    // helper has written anything.
    std::vector<std::string> linesOf(const QString &name)
    {
        std::vector<std::string> lines;
        std::ifstream file(folder.filePath(name).toStdString());
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> requests() { return linesOf("log"); }
    std::size_t helperStarts() { return linesOf("starts").size(); }
    // Waits for the answer. If the task gives no result, the status becomes unavailable, which no
    // caller here expects, so a request without an answer fails its comparison.
    ExtensionDisplayStatus set(bool enabled, Slot slot)
    {
        return runTask(manager.setEnabled(enabled, slot)).value_or(status(slot, Availability::unavailable));
    }
};

TEST_F(ManagerFixture, NewManagerReportsBothSlotsInactiveLeftFirst)
{
    const std::vector<ExtensionDisplayStatus> expected{status(Slot::left, Availability::inactive),
                                                       status(Slot::right, Availability::inactive)};
    EXPECT_EQ(manager.statuses(), expected);
    EXPECT_EQ(manager.statusesBySlot().size(), 2u);
}

// One reply from the helper with everything it should lead to: the status for the slot and the
// request line that must have been logged.
struct ReplyCase {
    const char *name;
    bool enabled;
    Slot slot;
    std::string reply;
    ExtensionDisplayStatus expected;
    std::string request;
};

class Replies : public ManagerFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, BecomeTheStoredAndReturnedStatus)
{
    const auto &row = GetParam();
    script({row.reply});
    EXPECT_EQ(set(row.enabled, row.slot), row.expected);
    EXPECT_EQ(manager.status(row.slot), row.expected);
    EXPECT_EQ(requests(), std::vector<std::string>{row.request});
}

// A display identifier that cannot be used does not undo success: "x" and 4294967296, one more
// than 32 bits can hold, both leave the slot active without an identifier. In "LineInTwoReads" a
// flush and a pause split the line after "le", so the manager must join the parts. In
// "InvalidLinesAreSkipped" the first line lacks its last bar, the second names an unknown slot and
// the third holds a byte that is not valid UTF-8; the request waits on until the fourth gives 9.
INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        ReplyCase{"Active", true, Slot::left, "ACTIVE|left|5|\\n", status(Slot::left, Availability::active, 5),
                  "create|left"},
        ReplyCase{"ActiveWithoutNumber", true, Slot::left, "ACTIVE|left|x|\\n", status(Slot::left, Availability::active),
                  "create|left"},
        ReplyCase{"ActiveOutOfRange", true, Slot::left, "ACTIVE|left|4294967296|\\n",
                  status(Slot::left, Availability::active), "create|left"},
        ReplyCase{"Inactive", false, Slot::right, "INACTIVE|right|0|\\n", status(Slot::right, Availability::inactive),
                  "remove|right"},
        ReplyCase{"ErrorWithoutMessage", true, Slot::right, "ERROR|right|0|\\n",
                  status(Slot::right, Availability::failed, std::nullopt, "显示服务器未能创建虚拟扩展屏。"), "create|right"},
        ReplyCase{"ErrorDropsItsIdentifier", true, Slot::right, "ERROR|right|7|旧扩展屏仍在退出，请稍后重试。\\n",
                  status(Slot::right, Availability::failed, std::nullopt, "旧扩展屏仍在退出，请稍后重试。"),
                  "create|right"},
        ReplyCase{"ErrorKeepsFurtherBars", false, Slot::left, "ERROR|left|0|a|b\\n",
                  status(Slot::left, Availability::failed, std::nullopt, "a|b"), "remove|left"},
        ReplyCase{"LineInTwoReads", true, Slot::left, "ACTIVE|le\\pft|3|\\n", status(Slot::left, Availability::active, 3),
                  "create|left"},
        ReplyCase{"InvalidLinesAreSkipped", true, Slot::left,
                  "ACTIVE|left|3\\nACTIVE|top|3|\\nACTIVE|left|\\xff|\\nACTIVE|left|9|\\n",
                  status(Slot::left, Availability::active, 9), "create|left"}),
    [](const auto &info) { return std::string(info.param.name); });

// The line for the right slot comes first and was not asked for. It is stored all the same, and
// the request for the left slot keeps waiting until its own line arrives.
TEST_F(ManagerFixture, TwoLinesInOneReadAreHandledInOrder)
{
    script({"ACTIVE|right|4|\\nACTIVE|left|3|\\n"});
    EXPECT_EQ(set(true, Slot::left), status(Slot::left, Availability::active, 3));
    EXPECT_EQ(manager.status(Slot::right), status(Slot::right, Availability::active, 4));
}

TEST_F(ManagerFixture, ANewerRequestReleasesTheWaitingOneWithTheStoredStatus)
{
    script({"@none", "ACTIVE|left|1|\\n"});
    // The first request will be released with this stored value, which makes it easy to tell from
    // the helper's later reply.
    manager.storeStatus(status(Slot::left, Availability::creating));
    std::optional<ExtensionDisplayStatus> first, second;
    keepResult(manager.setEnabled(true, Slot::left), &first);
    // The second request must wait until the first is logged, so that the first has used up the
    // "@none" step and stays open.
    ASSERT_TRUE(runUntil([&] { return requests().size() == 1; }));
    keepResult(manager.setEnabled(true, Slot::left), &second);
    ASSERT_TRUE(runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, status(Slot::left, Availability::creating));
    ASSERT_TRUE(runUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, status(Slot::left, Availability::active, 1));
}

TEST_F(ManagerFixture, HelperExitFailsBothSlotsAndTheNextRequestStartsANewHelper)
{
    // The helper logs the request before it exits, so its replacement finds one line in the log
    // and continues with the second reply.
    script({"@exit 1", "ACTIVE|right|2|\\n"});
    const auto exited = "虚拟扩展屏辅助组件已退出（状态 1）。";
    EXPECT_EQ(set(true, Slot::left), status(Slot::left, Availability::failed, std::nullopt, exited));
    // One helper serves both slots, so its exit also fails the right one, which had no request
    // waiting.
    EXPECT_EQ(manager.status(Slot::right), status(Slot::right, Availability::failed, std::nullopt, exited));
    EXPECT_EQ(set(true, Slot::right), status(Slot::right, Availability::active, 2));
    EXPECT_EQ(requests(), (std::vector<std::string>{"create|left", "create|right"}));
}

TEST_F(ManagerFixture, TheOwnerHearsOfTheExitWithTheDisplaysLeftAndANewHelperClearsThem)
{
    script({"ACTIVE|left|5|\\n", "@exit 9", "INACTIVE|left|0|\\n"});
    std::vector<std::vector<ExtensionDisplayStatus>> exits;
    manager.setOnHelperExit([&](std::vector<ExtensionDisplayStatus> orphaned) {
        // By the time the owner hears, every slot is marked and the waiting request is answered.
        EXPECT_EQ(manager.status(Slot::right).availability, Availability::failed);
        exits.push_back(std::move(orphaned));
    });
    ASSERT_EQ(set(true, Slot::left), status(Slot::left, Availability::active, 5));
    manager.storeStatus(status(Slot::right, Availability::creating)); // as the owner does while it waits

    const auto exited = "虚拟扩展屏辅助组件已退出（状态 9）。";
    EXPECT_EQ(set(true, Slot::right), status(Slot::right, Availability::failed, std::nullopt, exited));
    ASSERT_EQ(exits.size(), 1u);
    // The owner receives the statuses as they were before the exit overwrote them, including the
    // slot still being created; the stored ones already say failed.
    EXPECT_EQ(exits[0], (std::vector{status(Slot::left, Availability::active, 5), status(Slot::right, Availability::creating)}));
    EXPECT_EQ(manager.status(Slot::left), status(Slot::left, Availability::failed, std::nullopt, exited));

    ASSERT_EQ(helperStarts(), 1u);
    manager.clearLeftoverDisplays(); // a new helper clears at its start, unasked
    manager.clearLeftoverDisplays(); // one runs already
    // The clearing is not sent as a request, so the log still holds the two lines from before the
    // exit and the third reply is left for the next request.
    EXPECT_EQ(requests().size(), 2u);
    // The helper that answers is the one started to clear, and the only one since.
    EXPECT_EQ(set(false, Slot::left), status(Slot::left, Availability::inactive));
    // One start before the exit and one from the first clearing call; neither the second call nor
    // the request started another.
    EXPECT_EQ(helperStarts(), 2u);
}

TEST_F(ManagerFixture, AHelperThatEndsWithTheManagerIsNoExitToRecoverFrom)
{
    script({"ACTIVE|left|5|\\n"});
    int exits = 0;
    // A separate manager, because the test has to destroy it while the counter is still there to
    // be checked.
    auto owned = std::make_unique<VirtualDisplayManager>(
        [] { return std::optional<QString>(QStringLiteral(QUORVEL_SCRIPTED_GANTRY)); });
    owned->setOnHelperExit([&](auto) { ++exits; });
    ASSERT_EQ(runTask(owned->setEnabled(true, Slot::left)).value_or(status(Slot::left, Availability::unavailable)).availability,
              Availability::active);
    owned.reset(); // closes the helper's input and waits for it to end
    EXPECT_EQ(exits, 0);
}

TEST_F(ManagerFixture, ADeadHelpersLateExitEndsOnlyItsOwnRequests)
{
    int exitsHeard = 0;
    manager.setOnHelperExit([&](auto) { ++exitsHeard; });
    // The first helper stops reading at the right slot's request, so the next write fails and
    // a new helper takes over; the old one's exit arrives while the new one still works.
    script({"ACTIVE|left|1|\\n", "@close-exit 3", "\\p\\p\\p\\p\\p\\p\\pACTIVE|left|2|\\n"});
    EXPECT_EQ(set(true, Slot::left), status(Slot::left, Availability::active, 1));
    std::optional<ExtensionDisplayStatus> right, left;
    keepResult(manager.setEnabled(false, Slot::right), &right);
    ASSERT_TRUE(runUntil([&] { return requests().size() == 2; })); // and the helper has closed its input

    EXPECT_EQ(set(true, Slot::left),
              status(Slot::left, Availability::failed, std::nullopt, "无法向虚拟扩展屏辅助组件发送命令。"));
    // The failed write is returned to the caller but not stored: the slot keeps the status from
    // the last reply.
    EXPECT_EQ(manager.status(Slot::left), status(Slot::left, Availability::active, 1));
    // The command that failed was never logged, so this request is the third and gets the slow
    // reply. Its seven pauses take 700 ms, while the old helper exits 300 ms after closing its
    // input, so the exit arrives first.
    keepResult(manager.setEnabled(true, Slot::left), &left);

    ASSERT_TRUE(runUntil([&] { return right.has_value(); }));
    EXPECT_EQ(*right, status(Slot::right, Availability::failed, std::nullopt, "虚拟扩展屏辅助组件已退出（状态 3）。"));
    // The old helper's exit answers the right slot's request, which had been sent to it, and
    // leaves this one waiting for the new helper.
    EXPECT_FALSE(left.has_value());
    ASSERT_TRUE(runUntil([&] { return left.has_value(); }));
    EXPECT_EQ(*left, status(Slot::left, Availability::active, 2));
    EXPECT_EQ(manager.status(Slot::left), status(Slot::left, Availability::active, 2));
    EXPECT_EQ(exitsHeard, 0); // the helper that went was no longer the one that serves
}

TEST(VirtualDisplayManagerWithoutHelper, FailsAndStoresTheUnavailableStatus)
{
    const auto unavailable = status(Slot::right, Availability::failed, std::nullopt,
                                    "虚拟扩展屏辅助组件不可用。请重新安装桌面端应用。");
    // No path at all, and a path where nothing can be started: both must end in the same message,
    // returned and stored.
    const VirtualDisplayManager::HelperLocator locators[] = {
        [] { return std::optional<QString>(); },
        [] { return std::optional<QString>(QStringLiteral("/nonexistent/Gantry")); },
    };
    for (const auto &locate : locators) {
        VirtualDisplayManager manager(locate);
        EXPECT_EQ(runTask(manager.setEnabled(true, Slot::right)), unavailable);
        EXPECT_EQ(manager.status(Slot::right), unavailable);
    }
}

TEST(HelperBesideProgram, LooksOnlyInTheRunningProgramsFolder)
{
    // Tests run from their own build folder, which holds no Gantry; a Gantry in the working
    // directory must not be picked up either.
    QTemporaryDir folder;
    QFile decoy(folder.filePath("Gantry"));
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    // Made executable so that the decoy would be a believable helper if the working directory were
    // searched.
    decoy.setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    decoy.close();
    // The working directory belongs to the whole process, so it is restored before the temporary
    // folder is deleted. The check in between is an expectation, not an assertion, so a failure
    // does not skip the restoring.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    EXPECT_EQ(helperBesideProgram(), std::nullopt);
    QDir::setCurrent(previous);
}

} // namespace
} // namespace quorvel::desktop
