#pragma once

#include "platform/workspace.h"
#include "shell/application_entries.h"
#include "ui/shell/main_window_source.h"

#include <functional>

namespace quorvel::accounts {
class MacAuthSessionStore;
}

namespace quorvel::shell {
class AppModel;
}

namespace quorvel::app {

// The main window's view of the application model and the session store. Every read goes to
// the model, the pairing service or the store, and every signal follows one of theirs, which
// report only real changes; the session signal fires only when the signed-in user changes.
// Main thread only.
class AppWindowSource final : public ui::MainWindowSource {
    Q_OBJECT

public:
    // The open panels; each ends, when the user confirms, in the model's operation.
    struct Panels {
        std::function<void()> pickApplications;
        std::function<void()> pickStickerFiles;
    };

    // Everything given must outlive this object.
    AppWindowSource(shell::AppModel &model, accounts::MacAuthSessionStore &store,
                    shell::ApplicationEntryReader &entries, platform::Workspace &workspace, Panels panels,
                    QObject *parent = nullptr);

    QString pairingCode() const override;
    QString pairingStatus() const override;
    std::vector<transport::TransportDiagnosticEvent> pairingDiagnostics() const override;
    QStringList connectedDevices() const override;
    QString captureDisplayName() const override;
    QString captureStatus() const override;
    QString diagnosticReport(bool includeHistory) const override;
    void refreshCodeAndRestart() override;
    bool resetTrustedPeerCertificates() override;
    void recordDiagnostic(const QString &message, transport::TransportDiagnosticLevel level) override;
    void setPairingStatus(const QString &status) override;
    void refreshCaptureWindows() override;
    bool sharingStoppedFromDesktop() const override;
    void resumeSharing() override;

    bool hasAccessibilityAccess() const override;
    bool hasScreenCaptureAccess() const override;
    void requestSystemPermission(platform::DesktopPermission permission) override;
    void refreshAccessibilityStatus() override;

    std::vector<accounts::ManagedApp> managedApps() const override;
    std::vector<accounts::ManagedApp> availableApps() const override;
    bool isManagedApp(const accounts::ManagedApp &app) const override;
    void addApp(const accounts::ManagedApp &app) override;
    void removeApp(const accounts::ManagedApp &app) override;
    void pickApplication() override;
    std::optional<QByteArray> applicationIconPNG(const QString &path, int size) override;

    std::vector<shell::StickerAsset> stickers() const override;
    void pickStickerFile() override;
    void deleteSticker(const shell::StickerAsset &sticker) override;
    std::vector<shell::EmojiSlide> emojiSlides() const override;
    void addEmoji(const QUuid &slideID, const QString &emoji) override;
    void moveEmoji(const QUuid &slideID, const QString &emoji, int direction) override;
    void removeEmoji(const QUuid &slideID, const QString &emoji) override;

    ui::Section selectedSection() const override;
    void setSelectedSection(ui::Section section) override;

    std::optional<accounts::AuthUser> signedInUser() const override;
    std::optional<QUrl> avatarURL(const std::optional<QString> &address) const override;
    void signOut() override;
    bool openLink(const QUrl &url) override;

private:
    void forwardChanges();

    shell::AppModel &model_;
    accounts::MacAuthSessionStore &store_;
    shell::ApplicationEntryReader &entries_;
    platform::Workspace &workspace_;
    Panels panels_;
};

} // namespace quorvel::app
