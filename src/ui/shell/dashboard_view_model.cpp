/*
 * Turns the state of the shared MainWindowSource into values the page can bind to, and passes the
 * page's actions back to it. Nothing is cached here: a source signal is forwarded under the same
 * name, the binding then calls its getter again, and the getter reads the source afresh. Changes
 * that an action makes in the source reach the page by that same path. The source is held by
 * reference, so it must outlive this object.
 */
#include "ui/shell/dashboard_view_model.h"

#include "ui/shell/main_window_source.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QVariantMap>

namespace quorvel::ui {
namespace {

using transport::TransportDiagnosticLevel;

// A level outside the four cases falls past the switch and gives a null string. There is no
// default label, so a compiler that checks enum switches can point out a level added later.
QString levelColor(TransportDiagnosticLevel level)
{
    switch (level) {
    case TransportDiagnosticLevel::info: return QStringLiteral("#8e8e93");
    case TransportDiagnosticLevel::success: return QStringLiteral("#34c759");
    case TransportDiagnosticLevel::warning: return QStringLiteral("#ff9500");
    case TransportDiagnosticLevel::error: return QStringLiteral("#ff3b30");
    }
    return {};
}

// The locale's short time format, with seconds where it leaves them out.
QString timeOfDay(std::chrono::system_clock::time_point timestamp)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // "HH:mm" becomes "HH:mm:ss" and "h:mm AP" becomes "h:mm:ss AP". A format that has no "mm"
    // stays as it is.
    if (!format.contains(QLatin1Char('s')))
        format.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    // fromMSecsSinceEpoch gives local time, so the row shows the machine's time zone and not UTC.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(milliseconds).time(), format);
}

} // namespace

DashboardViewModel::DashboardViewModel(MainWindowSource &source, QObject *parent)
    : QObject(parent), source_(source)
{
    connect(&source, &MainWindowSource::pairingChanged, this, &DashboardViewModel::pairingChanged);
    connect(&source, &MainWindowSource::permissionsChanged, this, &DashboardViewModel::permissionsChanged);
    connect(&source, &MainWindowSource::captureChanged, this, &DashboardViewModel::captureChanged);
    connect(&source, &MainWindowSource::diagnosticsChanged, this, &DashboardViewModel::diagnosticsChanged);
    connect(&source, &MainWindowSource::connectedDevicesChanged, this, &DashboardViewModel::connectedDevicesChanged);
    // Each of these signals gets a second connection, because the report is redrawn on any of
    // them. Slots run in connection order, so pairingChanged is forwarded before reportChanged. A
    // further source signal that alters the report has to join this list, or an open sheet keeps
    // its old text.
    for (auto signal : {&MainWindowSource::pairingChanged, &MainWindowSource::permissionsChanged,
                        &MainWindowSource::captureChanged, &MainWindowSource::diagnosticsChanged,
                        &MainWindowSource::connectedDevicesChanged})
        connect(&source, signal, this, &DashboardViewModel::reportChanged);
}

QStringList DashboardViewModel::codeCharacters() const
{
    QStringList characters;
    const QString code = source_.pairingCode();
    // For "A1" followed by an emoji stored as a surrogate pair, size() is 4 and the steps are 1, 1
    // and 2, which gives three boxes. A high surrogate in last place has no partner and is taken
    // alone.
    for (qsizetype i = 0; i < code.size();) {
        // One box per character, a surrogate pair being one character.
        const qsizetype length = code.at(i).isHighSurrogate() && i + 1 < code.size() ? 2 : 1;
        characters.append(code.mid(i, length));
        i += length;
    }
    return characters;
}

QString DashboardViewModel::status() const { return source_.pairingStatus(); }

QString DashboardViewModel::accessibilityButtonTitle() const
{
    return source_.hasAccessibilityAccess() ? QStringLiteral("辅助功能已授权") : QStringLiteral("打开辅助功能授权");
}

QString DashboardViewModel::screenCaptureButtonTitle() const
{
    return source_.hasScreenCaptureAccess() ? QStringLiteral("屏幕录制已授权") : QStringLiteral("授权屏幕录制");
}

QString DashboardViewModel::captureDisplayName() const { return source_.captureDisplayName(); }
QString DashboardViewModel::captureStatus() const { return source_.captureStatus(); }
QVariantList DashboardViewModel::timeline() const { return timelineRows(source_.pairingDiagnostics()); }
QStringList DashboardViewModel::connectedDevices() const { return source_.connectedDevices(); }
QString DashboardViewModel::diagnosticReport() const { return source_.diagnosticReport(false); }

void DashboardViewModel::makeNewCode() { source_.refreshCodeAndRestart(); }
void DashboardViewModel::restartPairing() { source_.refreshCodeAndRestart(); }

void DashboardViewModel::rePair()
{
    // The new code is made either way; a failed deletion must not read as a clean reset, since
    // a remembered headset would still be trusted.
    const bool forgotten = source_.resetTrustedPeerCertificates();
    // Runs after the deletion and before the messages, so the status set below is the last one
    // this method writes.
    source_.refreshCodeAndRestart();
    if (forgotten) {
        source_.recordDiagnostic(QStringLiteral("已清除已记住的 Vision Pro 安全身份；已生成新的配对码"),
                                 TransportDiagnosticLevel::warning);
        source_.setPairingStatus(QStringLiteral("已重置安全配对；请在 Vision Pro 也重置后使用新配对码"));
    } else {
        source_.recordDiagnostic(QStringLiteral("未能清除已记住的 Vision Pro 安全身份；已生成新的配对码"),
                                 TransportDiagnosticLevel::error);
        source_.setPairingStatus(QStringLiteral("未能清除已记住的安全身份；请再次点击“重新配对”"));
    }
}

void DashboardViewModel::copyDiagnostics()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Passes true for the history, unlike the diagnosticReport getter, so the copied text can
    // differ from the one on the sheet.
    clipboard->setText(source_.diagnosticReport(true));
}

void DashboardViewModel::requestAccessibility()
{
    source_.requestSystemPermission(platform::DesktopPermission::accessibility);
}

void DashboardViewModel::requestScreenCapture()
{
    source_.requestSystemPermission(platform::DesktopPermission::screenCapture);
}

void DashboardViewModel::refreshDisplays() { source_.refreshCaptureWindows(); }

QVariantList DashboardViewModel::timelineRows(const std::vector<transport::TransportDiagnosticEvent> &events)
{
    QVariantList rows;
    // With 45 events this is 15, so indexes 15 to 44 are kept; with 12 events it is 0 and all are
    // kept. The sizes are compared first because the subtraction is unsigned and would wrap for a
    // short list.
    const std::size_t first = events.size() > timelineLength ? events.size() - timelineLength : 0;
    for (std::size_t i = first; i < events.size(); ++i) {
        const auto &event = events[i];
        rows.append(QVariantMap{{QStringLiteral("id"), event.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("time"), timeOfDay(event.timestamp)},
                                {QStringLiteral("color"), levelColor(event.level)},
                                {QStringLiteral("level"), QString::fromUtf8(transport::toRaw(event.level))},
                                {QStringLiteral("message"), QString::fromStdString(event.message)}});
    }
    return rows;
}

bool DashboardViewModel::sharingStopped() const { return source_.sharingStoppedFromDesktop(); }

void DashboardViewModel::resumeSharing() { source_.resumeSharing(); }

} // namespace quorvel::ui
