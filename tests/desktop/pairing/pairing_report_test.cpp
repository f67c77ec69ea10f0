/*
 * Checks the plain-text connection diagnosis that the service builds: its fixed lines, the values
 * that follow the device and transport state, and the event history. Each test brings the
 * fixture's service into a state, asks for the report and compares the text, split into lines
 * where single ones matter. diagnosticReport(false) gives the fixed part alone. Passing true
 * appends entries from the transport's timeline, so the history tests first settle what that
 * timeline holds.
 */
#include "pairing_fixture.h"

#include <gmock/gmock.h>

#include <QStringList>

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Empty parts are kept, so a closing line feed yields a last empty element: "a\nb\n" becomes "a",
// "b", "". The full listing below relies on this.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    for (const auto &line : QString::fromStdString(text).split(QLatin1Char('\n')))
        result.push_back(line.toStdString());
    return result;
}

TEST_F(PairingServiceTest, ReportHasItsFourteenLinesAndEndsWithALineFeed)
{
    permissions.setAccessibilityGranted(false);
    const auto report = service->diagnosticReport(false);
    EXPECT_THAT(report, EndsWith("开发模拟：仅本地 Debug 构建可用\n"));
    EXPECT_THAT(lines(report), ElementsAre("Oribel 连接诊断", "版本：1.0.0 (7)", "协议版本：5", "配对码：------",
                                           "本地网络权限预检：" + service->transport().localNetworkStatus(),
                                           "局域网服务（DNS-SD）监听：未确认 ready", "传输状态：" + service->transport().lastTransportStatus(),
                                           "传输错误：无", "已连接设备：无已连接 Vision Pro", "屏幕录制（系统）：已授权",
                                           "辅助功能（系统）：未授权", "屏幕录制（当前服务）：可用", "辅助功能（当前服务）：不可用",
                                           "开发模拟：仅本地 Debug 构建可用", ""));
}

TEST_F(PairingServiceTest, ReportListsDevicesAndTheTransportState)
{
    pair("A");
    deliver(msg::ClientHello{5, "B"});
    endpointReports(transport::connection_event::ListenerRunning{});
    endpointReports(transport::connection_event::ServiceStopped{transport::NetworkError{transport::NetworkError::Domain::posix, 1, "坏了"}});
    const auto report = lines(service->diagnosticReport(false));
    EXPECT_EQ(report.at(8), "已连接设备：A, B");
    // The error is shown by its number; the text it carries, "坏了", does not appear.
    EXPECT_EQ(report.at(7), "传输错误：网络错误（错误码 1）");
}

TEST_F(PairingServiceTest, ReportWithoutAVersionSaysUnknown)
{
    build = {std::nullopt, "7"};
    createService();
    EXPECT_EQ(lines(service->diagnosticReport(false)).at(1), "版本：未知 (7)");
}

TEST_F(PairingServiceTest, HistoryShowsTheLastSixteenEntriesOldestFirst)
{
    service->refreshCodeAndRestart(); // empties the timeline, then records its restart entry
    drainEvents();
    // The restart leaves entries of its own, so later counts are measured from here and not from
    // zero.
    const auto before = service->transport().diagnosticEvents().size();
    for (int i = 1; i <= 20; ++i)
        service->transport().recordDiagnostic("entry " + std::to_string(i), transport::TransportDiagnosticLevel::warning);
    // The timeline holds all twenty, so the cut to sixteen is made by the report.
    ASSERT_EQ(service->transport().diagnosticEvents().size(), before + 20);

    const auto report = service->diagnosticReport(true);
    const auto all = lines(report);
    const auto history = std::find(all.begin(), all.end(), "最近事件：");
    ASSERT_NE(history, all.end());
    EXPECT_EQ(*(history - 1), "");
    const std::vector<std::string> shown(history + 1, all.end());
    ASSERT_EQ(shown.size(), 16u);
    // Sixteen of twenty entries leave 20 - 16 + 1 = 5 as the oldest one shown.
    EXPECT_THAT(shown.front(), EndsWith(" [warning] entry 5"));
    EXPECT_THAT(shown.back(), EndsWith(" [warning] entry 20"));
    EXPECT_THAT(shown.front(), ::testing::MatchesRegex(".*[0-9]+:[0-9]{2}:[0-9]{2}.* \\[warning\\] entry 5"));
}

TEST_F(PairingServiceTest, HistoryOfAnEmptyTimelineSaysNone)
{
    createService(); // before its first permission poll has recorded anything
    ASSERT_TRUE(service->transport().diagnosticEvents().empty());
    EXPECT_THAT(service->diagnosticReport(true), EndsWith("构建可用\n\n最近事件：\n暂无"));
}

} // namespace
} // namespace quorvel::testing
