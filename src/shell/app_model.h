#pragma once

#include "shell/application_entries.h"
#include "shell/emoji_bar.h"
#include "shell/managed_applications.h"
#include "shell/managed_apps_account_sync.h"
#include "shell/sticker_collection.h"
#include "shell/system_permissions.h"
#include "desktop/configured_shortcut.h"
#include "transport/diagnostics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QSettings;

namespace quorvel::desktop {
class MacPairingService;
class WindowCaptureService;
} // namespace quorvel::desktop

namespace quorvel::shell {

// The model behind the main window: the pairing session's state as the pages read it, the
// lists the pages edit and the permission handling. Mirrors of the pairing and capture services
// follow their sources one event-loop pass late. Main thread only; one per run.
class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(Section selectedSection READ selectedSection WRITE setSelectedSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QString pairingURL READ pairingURL NOTIFY pairingURLChanged)
    Q_PROPERTY(QStringList connectedDevices READ connectedDevices NOTIFY connectedDevicesChanged)
    Q_PROPERTY(QString captureStatus READ captureStatus NOTIFY captureStatusChanged)
    Q_PROPERTY(QString captureDisplayName READ captureDisplayName NOTIFY captureDisplayNameChanged)
    Q_PROPERTY(std::vector<quorvel::transport::TransportDiagnosticEvent> pairingDiagnostics READ pairingDiagnostics
                   NOTIFY pairingDiagnosticsChanged)

public:
    // The main window's sections, in sidebar order.
    enum class Section { dashboard, apps, stickers, account, about };
    Q_ENUM(Section)
    static const std::vector<Section> &allSections();
    // The section's sidebar title, which is also its identifier.
    static QString title(Section section);
    static std::optional<Section> sectionFromTitle(const QString &title);

    static constexpr int shortcutIconSize = 96;
    static inline const QString unsetPairingCode = QStringLiteral("------");

    // Everything given must outlive the model; the model holds the services' callbacks weakly.
    struct Dependencies {
        desktop::MacPairingService &pairingService;
        desktop::WindowCaptureService &captureService;
        QSettings &settings;
        QString stickerFolder;
        QStringList applicationFolders;
        QString applicationSuffix;
        ApplicationEntryReader &applicationEntries;
        platform::PermissionProbe &permissions;
        std::function<void()> requestAccessibilityAccess;
        PermissionPrompts &prompts;
        AccountAppsStore &accountApps;
        runtime::Clock &clock;
        // The kind of desktop the backends were chosen for: the permission texts name what it has.
        platform::DesktopSession desktopSession = platform::DesktopSession::x11;
    };

    explicit AppModel(Dependencies dependencies, QObject *parent = nullptr);
    ~AppModel() override;

    Section selectedSection() const { return selectedSection_; }
    void setSelectedSection(Section section);
    const QString &pairingCode() const { return pairingCode_; }
    const QString &pairingURL() const { return pairingURL_; }
    const QStringList &connectedDevices() const { return connectedDevices_; }
    const QString &captureStatus() const { return captureStatus_; }
    const QString &captureDisplayName() const { return captureDisplayName_; }
    const std::vector<transport::TransportDiagnosticEvent> &pairingDiagnostics() const { return pairingDiagnostics_; }

    desktop::MacPairingService &pairingService() { return pairingService_; }
    SystemPermissions &permissions() { return permissions_; }
    ManagedAppsAccountSync &accountSync() { return accountSync_; }

    // Makes the first pairing code (only while none has reached the model) and refreshes the
    // main display.
    void startPairingListener();
    // Refreshes the main display only.
    void refreshCaptureWindows();

    // Configured applications; every change is stored, sent to the headset and uploaded.
    const std::vector<ManagedApp> &managedApps() const { return managedApplications_.apps(); }
    void addApp(const ManagedApp &app);
    void replaceManagedApplications(const std::vector<ManagedApp> &apps);
    void removeApp(const ManagedApp &app);
    bool isManagedApp(const ManagedApp &app) const { return managedApplications_.isManaged(app); }
    // Adds each application file the user picked, in order.
    void addPickedApplications(const QStringList &paths);
    // What the headset is offered: each configured application whose entry file exists.
    std::vector<desktop::ConfiguredMacShortcut> configuredMacShortcuts();

    const std::vector<ManagedApp> &availableApps() const { return availableApps_; }
    void discoverApplications();

    const std::vector<StickerAsset> &stickers() const { return stickerCollection_.stickers(); }
    void uploadStickers(const QStringList &files);
    void removeSticker(const StickerAsset &sticker);

    const std::vector<EmojiSlide> &emojiSlides() const { return emojiBar_.slides(); }
    void moveEmoji(const QUuid &slideID, const QString &emoji, int direction);
    void removeEmoji(const QUuid &slideID, const QString &emoji);
    void addEmoji(const QUuid &slideID, const QString &emoji);

    // The permission operations.
    void refreshAccessibilityStatus() { permissions_.refreshAccessibilityStatus(); }
    void applicationDidBecomeActive() { permissions_.applicationDidBecomeActive(); }
    void checkRequiredPermissions() { permissions_.checkRequiredPermissions(); }
    // The user's press of a permission button.
    void requestSystemPermission(DesktopPermission permission) { permissions_.requestSystemPermission(permission); }

signals:
    void selectedSectionChanged();
    void pairingCodeChanged();
    void pairingURLChanged();
    void connectedDevicesChanged();
    void captureStatusChanged();
    void captureDisplayNameChanged();
    void pairingDiagnosticsChanged();
    void managedAppsChanged();
    void availableAppsChanged();
    void stickersChanged();
    void emojiSlidesChanged();

private:
    void bindMirrors();
    template <typename Source, typename Value>
    void mirror(Source *source, void (Source::*changed)(), std::function<Value()> read, Value AppModel::*target,
                void (AppModel::*targetChanged)());
    void managedAppsDidChange();
    // After a replace or remove: managedAppsDidChange on a change, else only the headset's list.
    void publishManagedApplications(const std::vector<ManagedApp> &before);

    desktop::MacPairingService &pairingService_;
    desktop::WindowCaptureService &captureService_;
    ApplicationEntryReader &applicationEntries_;
    QStringList applicationFolders_;
    QString applicationSuffix_;

    Section selectedSection_ = Section::dashboard;
    QString pairingCode_ = unsetPairingCode;
    QString pairingURL_ = QStringLiteral("等待网络地址");
    QStringList connectedDevices_;
    QString captureStatus_ = QStringLiteral("正在准备窗口采集");
    QString captureDisplayName_ = QStringLiteral("主显示器");
    std::vector<ManagedApp> availableApps_;
    EmojiBar emojiBar_;
    StickerCollection stickerCollection_;
    std::vector<transport::TransportDiagnosticEvent> pairingDiagnostics_;

    ManagedApplications managedApplications_;
    SystemPermissions permissions_;
    ManagedAppsAccountSync accountSync_;
};

} // namespace quorvel::shell
