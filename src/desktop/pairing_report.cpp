// The connection diagnostics report of the pairing service.
#include "desktop/pairing_service.h"

#include "network/network_service.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace quorvel::desktop {

namespace {

// Null and the empty string both become none, so that the report can print its word for unknown in
// their place.
std::optional<std::string> compiledIn(const char *value)
{
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::string joined(const std::vector<std::string> &parts, const std::string &separator)
{
    std::string text;
    // The separator goes ahead of every part but the first: "a" and "b" with ", " give "a, b", and
    // an empty list gives an empty text.
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? separator : std::string()) + parts[i];
    return text;
}

// The locale's standard time of day, with seconds and without the zone.
std::string timeOfDay(std::chrono::system_clock::time_point timestamp)
{
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Qt writes the zone as t in a time pattern; the trim below takes off the space it leaves, so
    // "HH:mm:ss t" ends as "HH:mm:ss".
    format.remove(QLatin1Char('t'));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    return locale.toString(time, format.trimmed()).toStdString();
}

} // namespace

BuildIdentity BuildIdentity::current()
{
    return {compiledIn(QUORVEL_VERSION), compiledIn(QUORVEL_BUILD_NUMBER)};
}

// Asks the transport and the permission probe directly instead of using the service's copies,
// which follow only with the next snapshot. The pairing code and the device list are the service's
// own state.
std::string MacPairingService::diagnosticReport(bool includeHistory) const
{
    auto &permissions = deps_.permissions;
    const auto granted = [](bool value) { return std::string(value ? "已授权" : "未授权"); };
    const auto usable = [](bool value) { return std::string(value ? "可用" : "不可用"); };
    const std::vector<std::string> lines{
        "Oribel 连接诊断",
        "版本：" + deps_.build.version.value_or("未知") + " (" + deps_.build.build.value_or("未知") + ")",
        "协议版本：" + std::to_string(transport::TessaroNetworkService::protocolVersion),
        "配对码：" + pairingCode_,
        "本地网络权限预检：" + transport_->localNetworkStatus(),
        std::string("局域网服务（DNS-SD）监听：") + (transport_->isLocalServiceReady() ? "已确认 ready" : "未确认 ready"),
        "传输状态：" + transport_->lastTransportStatus(),
        "传输错误：" + transport_->errorMessage().value_or("无"),
        "已连接设备：" + (connectedDevices_.empty() ? std::string("无已连接 Vision Pro") : joined(connectedDevices_, ", ")),
        "屏幕录制（系统）：" + granted(permissions.screenRecordingGranted()),
        "辅助功能（系统）：" + granted(permissions.accessibilityGranted()),
        "屏幕录制（当前服务）：" + usable(permissions.screenRecordingGranted()),
        "辅助功能（当前服务）：" + usable(permissions.accessibilityGranted()),
        "开发模拟：仅本地 Debug 构建可用",
    };
    std::string report = joined(lines, "\n") + "\n";
    if (includeHistory)
        report += "\n最近事件：\n" + formattedDiagnosticEvents();
    return report;
}

std::string MacPairingService::formattedDiagnosticEvents() const
{
    const auto &events = transport_->diagnosticEvents();
    if (events.empty())
        return "暂无";
    constexpr std::size_t shown = 16;
    std::vector<std::string> lines;
    // With 20 events the list starts at index 4 and ends at 19, in stored order. The size is
    // compared first because stepping back from end() beyond begin() is undefined: with 5 events
    // all five are listed.
    for (auto it = events.size() > shown ? events.end() - shown : events.begin(); it != events.end(); ++it)
        lines.push_back(timeOfDay(it->timestamp) + " [" + std::string(transport::toRaw(it->level)) + "] " + it->message);
    return joined(lines, "\n");
}

} // namespace quorvel::desktop
