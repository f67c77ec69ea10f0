/*
 * Adapts the application model, its pairing service and the account session store to the interface
 * the main window reads. Getters and commands are forwarded straight to those objects, with little
 * more than type conversions on the way, and their change signals are re-emitted under the
 * window's coarser names. Apart from the last announced user, held inside one connection, no state
 * is copied here, so a read reflects its source at that moment. File picking goes out through the
 * supplied panel callbacks instead.
 */
#include "app/app_window_source.h"

#include "accounts/auth_session_store.h"
#include "shell/app_model.h"
#include "desktop/pairing_service.h"
#include "runtime/task.h"

namespace quorvel::app {

namespace {

// Both enumerations list the sections in sidebar order.
ui::Section toWindowSection(shell::AppModel::Section section) { return static_cast<ui::Section>(section); }
// Both casts go by numeric value, so a section added to or moved in one enumeration needs the same
// change in the other, or the window would select a different section from the model's.
shell::AppModel::Section toModelSection(ui::Section section) { return static_cast<shell::AppModel::Section>(section); }

} // namespace

AppWindowSource::AppWindowSource(shell::AppModel &model, accounts::MacAuthSessionStore &store,
                                 shell::ApplicationEntryReader &entries, platform::Workspace &workspace, Panels panels,
                                 QObject *parent)
    : MainWindowSource(parent), model_(model), store_(store), entries_(entries), workspace_(workspace),
      panels_(std::move(panels))
{
    // Needs the members in place, because connecting to the store already reads the signed-in user
    // through store_.
    forwardChanges();
}

void AppWindowSource::forwardChanges()
{
    // The code, the status line and the stopped-sharing flag share one signal, so a listener to
    // pairingChanged has to reread all three.
    connect(&model_, &shell::AppModel::pairingCodeChanged, this, &MainWindowSource::pairingChanged);
    connect(&model_, &shell::AppModel::pairingURLChanged, this, &MainWindowSource::pairingChanged);
    // Connected to the pairing service itself, because sharingStoppedFromDesktop() reads the flag
    // there and not from the model.
    connect(&model_.pairingService(), &desktop::MacPairingService::sharingStoppedFromDesktopChanged, this,
            &MainWindowSource::pairingChanged);
    connect(&model_, &shell::AppModel::pairingDiagnosticsChanged, this, &MainWindowSource::diagnosticsChanged);
    connect(&model_, &shell::AppModel::connectedDevicesChanged, this, &MainWindowSource::connectedDevicesChanged);
    connect(&model_, &shell::AppModel::captureStatusChanged, this, &MainWindowSource::captureChanged);
    connect(&model_, &shell::AppModel::captureDisplayNameChanged, this, &MainWindowSource::captureChanged);
    // Both access flags collapse into permissionsChanged, which does not say which one changed.
    connect(&model_.permissions(), &shell::SystemPermissions::hasScreenCaptureAccessChanged, this,
            &MainWindowSource::permissionsChanged);
    connect(&model_.permissions(), &shell::SystemPermissions::hasAccessibilityAccessChanged, this,
            &MainWindowSource::permissionsChanged);
    connect(&model_, &shell::AppModel::managedAppsChanged, this, &MainWindowSource::managedAppsChanged);
    connect(&model_, &shell::AppModel::availableAppsChanged, this, &MainWindowSource::availableAppsChanged);
    connect(&model_, &shell::AppModel::stickersChanged, this, &MainWindowSource::stickersChanged);
    connect(&model_, &shell::AppModel::emojiSlidesChanged, this, &MainWindowSource::emojiSlidesChanged);
    connect(&model_, &shell::AppModel::selectedSectionChanged, this, &MainWindowSource::selectedSectionChanged);
    // The store republishes the session whenever a request refreshes it; the window cares only
    // about who is signed in.
    connect(&store_, &accounts::MacAuthSessionStore::sessionChanged, this,
            [this, shown = signedInUser()]() mutable {
                // The captured user starts as the one signed in at connection time, and the
                // mutable lambda carries it from call to call. A refresh that leaves the user
                // equal returns early; going from no user to one, or back, is announced.
                std::optional<accounts::AuthUser> user = signedInUser();
                if (user == shown)
                    return;
                // Stored before emitting, so that a slot which changes the session again is
                // compared with the user just announced.
                shown = std::move(user);
                emit sessionChanged();
            });
}

QString AppWindowSource::pairingCode() const { return model_.pairingCode(); }
// The model mirrors the pairing service's status under the dashboard's address line.
QString AppWindowSource::pairingStatus() const { return model_.pairingURL(); }
std::vector<transport::TransportDiagnosticEvent> AppWindowSource::pairingDiagnostics() const
{
    return model_.pairingDiagnostics();
}
QStringList AppWindowSource::connectedDevices() const { return model_.connectedDevices(); }
QString AppWindowSource::captureDisplayName() const { return model_.captureDisplayName(); }
QString AppWindowSource::captureStatus() const { return model_.captureStatus(); }

QString AppWindowSource::diagnosticReport(bool includeHistory) const
{
    return QString::fromStdString(model_.pairingService().diagnosticReport(includeHistory));
}

void AppWindowSource::refreshCodeAndRestart() { model_.pairingService().refreshCodeAndRestart(); }

bool AppWindowSource::resetTrustedPeerCertificates()
{
    // Certificates and diagnostic records belong to the transport, reached through the pairing
    // service; its result is handed back unchanged.
    return model_.pairingService().transport().resetTrustedPeerCertificates();
}

void AppWindowSource::recordDiagnostic(const QString &message, transport::TransportDiagnosticLevel level)
{
    model_.pairingService().transport().recordDiagnostic(message.toStdString(), level);
}

// Writes to the pairing service although pairingStatus() reads the model, so the text shows only
// once the model has mirrored it.
void AppWindowSource::setPairingStatus(const QString &status) { model_.pairingService().setStatus(status.toStdString()); }
void AppWindowSource::refreshCaptureWindows() { model_.refreshCaptureWindows(); }

bool AppWindowSource::sharingStoppedFromDesktop() const { return model_.pairingService().sharingStoppedFromDesktop(); }

void AppWindowSource::resumeSharing() { model_.pairingService().resumeSharing(); }

bool AppWindowSource::hasAccessibilityAccess() const { return model_.permissions().hasAccessibilityAccess(); }
bool AppWindowSource::hasScreenCaptureAccess() const { return model_.permissions().hasScreenCaptureAccess(); }
void AppWindowSource::requestSystemPermission(platform::DesktopPermission permission)
{
    model_.requestSystemPermission(permission);
}
void AppWindowSource::refreshAccessibilityStatus() { model_.refreshAccessibilityStatus(); }

std::vector<accounts::ManagedApp> AppWindowSource::managedApps() const { return model_.managedApps(); }
std::vector<accounts::ManagedApp> AppWindowSource::availableApps() const { return model_.availableApps(); }
bool AppWindowSource::isManagedApp(const accounts::ManagedApp &app) const { return model_.isManagedApp(app); }
void AppWindowSource::addApp(const accounts::ManagedApp &app) { model_.addApp(app); }
void AppWindowSource::removeApp(const accounts::ManagedApp &app) { model_.removeApp(app); }
// Calling an empty std::function throws std::bad_function_call, so both panel callbacks must be
// set at construction.
void AppWindowSource::pickApplication() { panels_.pickApplications(); }

bool AppWindowSource::openLink(const QUrl &url)
{
    // The fully encoded form hands the workspace plain ASCII: a space in the path goes out as %20.
    return workspace_.openURL(url.toString(QUrl::FullyEncoded).toStdString());
}

std::optional<QByteArray> AppWindowSource::applicationIconPNG(const QString &path, int size)
{
    return entries_.iconPNG(path, size);
}

std::vector<shell::StickerAsset> AppWindowSource::stickers() const { return model_.stickers(); }
void AppWindowSource::pickStickerFile() { panels_.pickStickerFiles(); }
void AppWindowSource::deleteSticker(const shell::StickerAsset &sticker) { model_.removeSticker(sticker); }
std::vector<shell::EmojiSlide> AppWindowSource::emojiSlides() const { return model_.emojiSlides(); }
void AppWindowSource::addEmoji(const QUuid &slideID, const QString &emoji) { model_.addEmoji(slideID, emoji); }
void AppWindowSource::moveEmoji(const QUuid &slideID, const QString &emoji, int direction)
{
    model_.moveEmoji(slideID, emoji, direction);
}
void AppWindowSource::removeEmoji(const QUuid &slideID, const QString &emoji) { model_.removeEmoji(slideID, emoji); }

ui::Section AppWindowSource::selectedSection() const { return toWindowSection(model_.selectedSection()); }
// Nothing is emitted here; the window hears of the new section through the model's
// selectedSectionChanged.
void AppWindowSource::setSelectedSection(ui::Section section) { model_.setSelectedSection(toModelSection(section)); }

std::optional<accounts::AuthUser> AppWindowSource::signedInUser() const
{
    const auto &session = store_.session();
    // Copies the user out, so the result stays valid when the store later replaces or drops its
    // session.
    return session ? std::optional(session->user) : std::nullopt;
}

std::optional<QUrl> AppWindowSource::avatarURL(const std::optional<QString> &address) const
{
    return store_.service().avatarURL(address);
}

void AppWindowSource::signOut()
{
    // The task is bound to the store and holds no pointer to this object, so it does not depend on
    // the window source staying alive. The call gives the window nothing to wait for; it learns
    // the outcome through sessionChanged, once the store's user is gone.
    runtime::spawnWeak(&store_, [](QPointer<accounts::MacAuthSessionStore> store, runtime::CancellationToken)
                                    -> QCoro::Task<> { co_await store->signOut(); });
}

} // namespace quorvel::app
