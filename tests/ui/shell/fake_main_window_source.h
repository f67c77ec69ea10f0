/*
 * Holds the main window's data in plain public fields, so view models can be tested without the
 * real services. Tests set the fields and the overridden getters hand them out; actions change the
 * fields that later reads depend on and emit the matching signal, and many also add their name to
 * `calls`. Setting a field directly emits nothing, so a test that needs a listener to react must
 * emit the signal itself. Diagnostics, status texts, emoji edits and section changes are not
 * listed in `calls` and can be seen only in the state they leave.
 */
#pragma once

#include "ui/shell/main_window_source.h"

#include <QStringList>

#include <map>

namespace quorvel::testing {

// A main-window source over plain lists that records what the views ask of it.
class FakeMainWindowSource final : public ui::MainWindowSource {
public:
    // Six dashes stand for a code that does not exist yet, and the dashboard draws one box for
    // each.
    QString code = QStringLiteral("------");
    QString status = QStringLiteral("等待网络地址");
    std::vector<transport::TransportDiagnosticEvent> diagnostics;
    QStringList devices;
    QString displayName = QStringLiteral("主显示器");
    QString capture = QStringLiteral("正在准备窗口采集");
    bool accessibility = false;
    bool linksOpen = true;
    bool screenCapture = false;
    bool resetSucceeds = true;
    std::vector<accounts::ManagedApp> managed;
    std::vector<accounts::ManagedApp> available;
    std::vector<shell::StickerAsset> stickerList;
    // The real emoji bar, so the editing rules are the model's.
    shell::EmojiBar emojiBar;
    ui::Section section = ui::Section::dashboard;
    std::optional<accounts::AuthUser> user;
    // Every call the views made, in order, by name.
    QStringList calls;
    std::map<QString, QByteArray> icons;

    QString pairingCode() const override { return code; }
    QString pairingStatus() const override { return status; }
    std::vector<transport::TransportDiagnosticEvent> pairingDiagnostics() const override { return diagnostics; }
    QStringList connectedDevices() const override { return devices; }
    QString captureDisplayName() const override { return displayName; }
    QString captureStatus() const override { return capture; }
    QString diagnosticReport(bool includeHistory) const override
    {
        // The text depends only on the code, the status and the number of events, so tests can
        // compare it whole. The history part appears even for an empty list, as a count of 0.
        return QStringLiteral("配对码：%1\n状态：%2").arg(code, status) +
               (includeHistory ? QStringLiteral("\n\n最近事件：\n%1 条").arg(diagnostics.size()) : QString());
    }
    void refreshCodeAndRestart() override
    {
        calls << QStringLiteral("refreshCodeAndRestart");
        // Multiplication and remainder come before the addition, so the result lies between 100000
        // and 999999 and has six digits. This call is already counted: as the first one it gives
        // 107919, as the second 115838.
        code = QStringLiteral("%1").arg(100000 + calls.size() * 7919 % 900000);
        status = QStringLiteral("正在发布局域网配对服务…");
        // Replaces the whole list, so anything recorded before a restart is gone afterwards; the
        // signals follow once all fields hold their new values.
        diagnostics = {event(QStringLiteral("开始本地网络服务（配对码 %1）").arg(code), transport::TransportDiagnosticLevel::info)};
        devices.clear();
        emit pairingChanged();
        emit diagnosticsChanged();
        emit connectedDevicesChanged();
    }
    bool resetTrustedPeerCertificates() override
    {
        calls << QStringLiteral("resetTrustedPeerCertificates");
        // Only reports the outcome the test chose; code, status and devices stay as they are.
        return resetSucceeds;
    }
    void recordDiagnostic(const QString &message, transport::TransportDiagnosticLevel level) override
    {
        diagnostics.push_back(event(message, level));
        emit diagnosticsChanged();
    }
    void setPairingStatus(const QString &text) override
    {
        status = text;
        emit pairingChanged();
    }
    void refreshCaptureWindows() override { calls << QStringLiteral("refreshCaptureWindows"); }
    bool hasAccessibilityAccess() const override { return accessibility; }
    bool hasScreenCaptureAccess() const override { return screenCapture; }
    void requestSystemPermission(platform::DesktopPermission permission) override
    {
        // The raw name is passed with its length, so it need not end in a zero byte. An entry
        // reads, for example, "request:accessibility".
        calls << QStringLiteral("request:") + QString::fromLatin1(platform::toRaw(permission).data(), qsizetype(platform::toRaw(permission).size()));
    }
    void refreshAccessibilityStatus() override { calls << QStringLiteral("refreshAccessibilityStatus"); }
    std::vector<accounts::ManagedApp> managedApps() const override { return managed; }
    std::vector<accounts::ManagedApp> availableApps() const override { return available; }
    bool isManagedApp(const accounts::ManagedApp &app) const override
    {
        // Apps count as the same when their paths match, whereas removeApp goes by id.
        return std::any_of(managed.begin(), managed.end(), [&](const auto &m) { return m.path == app.path; });
    }
    void addApp(const accounts::ManagedApp &app) override
    {
        calls << QStringLiteral("addApp:") + app.path;
        // A repeated add still appears in `calls` but changes nothing and emits nothing.
        if (isManagedApp(app))
            return;
        managed.push_back(app);
        emit managedAppsChanged();
    }
    void removeApp(const accounts::ManagedApp &app) override
    {
        calls << QStringLiteral("removeApp:") + app.id;
        // Takes out every entry with this id, whatever its path; the signal follows even if none
        // matched.
        std::erase_if(managed, [&](const auto &m) { return m.id == app.id; });
        emit managedAppsChanged();
    }
    void pickApplication() override { calls << QStringLiteral("pickApplication"); }
    bool openLink(const QUrl &url) override
    {
        calls << QStringLiteral("openLink:") + url.toString();
        return linksOpen;
    }
    std::optional<QByteArray> applicationIconPNG(const QString &path, int) override
    {
        const auto found = icons.find(path);
        // A path with no entry gives no value at all, which differs from an icon with empty data.
        return found == icons.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<shell::StickerAsset> stickers() const override { return stickerList; }
    void pickStickerFile() override { calls << QStringLiteral("pickStickerFile"); }
    void deleteSticker(const shell::StickerAsset &sticker) override
    {
        calls << QStringLiteral("deleteSticker:") + sticker.path;
        // Matches by id, while the recorded call names the path.
        std::erase_if(stickerList, [&](const auto &s) { return s.id == sticker.id; });
        emit stickersChanged();
    }
    std::vector<shell::EmojiSlide> emojiSlides() const override { return emojiBar.slides(); }
    void addEmoji(const QUuid &slideID, const QString &emoji) override { changed(emojiBar.addEmoji(slideID, emoji)); }
    void moveEmoji(const QUuid &slideID, const QString &emoji, int direction) override
    {
        changed(emojiBar.moveEmoji(slideID, emoji, direction));
    }
    void removeEmoji(const QUuid &slideID, const QString &emoji) override { changed(emojiBar.removeEmoji(slideID, emoji)); }
    ui::Section selectedSection() const override { return section; }
    void setSelectedSection(ui::Section value) override
    {
        // Choosing the current section again emits nothing, so a view that writes the value back
        // on each change does not loop.
        if (value == section)
            return;
        section = value;
        emit selectedSectionChanged();
    }
    std::optional<accounts::AuthUser> signedInUser() const override { return user; }
    std::optional<QUrl> avatarURL(const std::optional<QString> &address) const override
    {
        // Puts a fixed local origin in front of the path the account carries; no path means no
        // link.
        return address ? std::optional(QUrl(QStringLiteral("http://127.0.0.1:1") + *address)) : std::nullopt;
    }
    void signOut() override { calls << QStringLiteral("signOut"); }

    // Static, so tests can build events without a source. The time is that of the call, and a test
    // that checks times has to overwrite it.
    static transport::TransportDiagnosticEvent event(const QString &message, transport::TransportDiagnosticLevel level)
    {
        return {QUuid::createUuid(), std::chrono::system_clock::now(), level, message.toStdString()};
    }

private:
    // Takes the emoji bar's own answer on whether an edit had an effect, so a rejected edit
    // reaches no view.
    void changed(bool slidesChanged)
    {
        if (slidesChanged)
            emit emojiSlidesChanged();
    }
};

} // namespace quorvel::testing
