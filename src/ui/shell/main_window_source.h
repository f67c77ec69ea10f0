#pragma once

#include "accounts/managed_app.h"
#include "accounts/models.h"
#include "platform/desktop_permission.h"
#include "shell/emoji_bar.h"
#include "shell/sticker_collection.h"
#include "transport/diagnostics.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel::ui {

// The five sections of the main window, in sidebar order.
enum class Section { dashboard, apps, stickers, account, about };

// The sidebar title of a section.
QString sectionTitle(Section section);

// What the main window reads from and asks of the application model and the session store.
// The views never keep a copy of a list: they read it here each time it changes. Every signal
// is emitted only on a real change. Main thread only.
class MainWindowSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Pairing, as the pairing service publishes it.
    virtual QString pairingCode() const = 0;
    virtual QString pairingStatus() const = 0;
    virtual std::vector<transport::TransportDiagnosticEvent> pairingDiagnostics() const = 0;
    virtual QStringList connectedDevices() const = 0;
    virtual QString captureDisplayName() const = 0;
    virtual QString captureStatus() const = 0;
    virtual QString diagnosticReport(bool includeHistory) const = 0;
    virtual void refreshCodeAndRestart() = 0;
    // Forgets every remembered headset; false when the stored identities could not be deleted.
    virtual bool resetTrustedPeerCertificates() = 0;
    virtual void recordDiagnostic(const QString &message, transport::TransportDiagnosticLevel level) = 0;
    virtual void setPairingStatus(const QString &status) = 0;
    virtual void refreshCaptureWindows() = 0;
    // Sharing the user stopped from the desktop, and its resumption from this window.
    virtual bool sharingStoppedFromDesktop() const { return false; }
    virtual void resumeSharing() {}

    // System permissions.
    virtual bool hasAccessibilityAccess() const = 0;
    virtual bool hasScreenCaptureAccess() const = 0;
    virtual void requestSystemPermission(platform::DesktopPermission permission) = 0;
    virtual void refreshAccessibilityStatus() = 0;

    // Applications offered to the headset, and those found on the desktop.
    virtual std::vector<accounts::ManagedApp> managedApps() const = 0;
    virtual std::vector<accounts::ManagedApp> availableApps() const = 0;
    virtual bool isManagedApp(const accounts::ManagedApp &app) const = 0;
    virtual void addApp(const accounts::ManagedApp &app) = 0;
    virtual void removeApp(const accounts::ManagedApp &app) = 0;
    virtual void pickApplication() = 0;
    // The icon the desktop shows for the application at `path`, as a PNG of `size` pixels.
    virtual std::optional<QByteArray> applicationIconPNG(const QString &path, int size) = 0;

    // Stickers and the emoji bar.
    virtual std::vector<shell::StickerAsset> stickers() const = 0;
    virtual void pickStickerFile() = 0;
    virtual void deleteSticker(const shell::StickerAsset &sticker) = 0;
    virtual std::vector<shell::EmojiSlide> emojiSlides() const = 0;
    virtual void addEmoji(const QUuid &slideID, const QString &emoji) = 0;
    virtual void moveEmoji(const QUuid &slideID, const QString &emoji, int direction) = 0;
    virtual void removeEmoji(const QUuid &slideID, const QString &emoji) = 0;

    // The shown section.
    virtual Section selectedSection() const = 0;
    virtual void setSelectedSection(Section section) = 0;

    // The account: the signed-in user, where to load an avatar from, signing out.
    virtual std::optional<accounts::AuthUser> signedInUser() const = 0;
    virtual std::optional<QUrl> avatarURL(const std::optional<QString> &address) const = 0;
    virtual void signOut() = 0;

    // Opens a web or mail link in the user's application for it; false when there is none.
    virtual bool openLink(const QUrl &url) = 0;

signals:
    void pairingChanged();
    void diagnosticsChanged();
    void connectedDevicesChanged();
    void captureChanged();
    void permissionsChanged();
    void managedAppsChanged();
    void availableAppsChanged();
    void stickersChanged();
    void emojiSlidesChanged();
    void selectedSectionChanged();
    void sessionChanged();
};

} // namespace quorvel::ui
