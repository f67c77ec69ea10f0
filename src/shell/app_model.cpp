/*
 * Gathers the pairing and capture services, the managed applications, stickers, emoji and account
 * sync into one object that views can observe. Service values are copied into members by queued
 * calls, which signal when the copy is taken. Edits to the application list go through a shared
 * step that signals the views, has the pairing service publish its shortcuts and informs the
 * account sync. The pairing service gets those shortcuts through a provider that the constructor
 * installs, which builds them from the current list.
 */
#include "shell/app_model.h"

#include "shell/application_discovery.h"
#include "desktop/pairing_service.h"
#include "desktop/window_capture_service.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace quorvel::shell {

namespace {

// For diagnostic events the plain overload below wins over this template, so == is not needed for
// their type.
template <typename Value>
bool differs(const Value &current, const Value &next)
{
    return !(current == next);
}

// Timeline entries have no equality: every copy the service publishes is taken.
bool differs(const std::vector<transport::TransportDiagnosticEvent> &, const std::vector<transport::TransportDiagnosticEvent> &)
{
    return true;
}

QStringList toStringList(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const std::string &text : texts)
        list.append(QString::fromStdString(text));
    return list;
}

} // namespace

const std::vector<AppModel::Section> &AppModel::allSections()
{
    // sectionFromTitle() finds only what is listed here, so a new section has to be added both
    // here and in title().
    static const std::vector<Section> sections{Section::dashboard, Section::apps, Section::stickers, Section::account,
                                               Section::about};
    return sections;
}

QString AppModel::title(Section section)
{
    switch (section) {
    case Section::dashboard:
        return QStringLiteral("投屏连接");
    case Section::apps:
        return QStringLiteral("桌面应用");
    case Section::stickers:
        return QStringLiteral("表情包");
    case Section::account:
        return QStringLiteral("账户与个人资料");
    case Section::about:
        return QStringLiteral("关于");
    }
    // Reached only by a value outside the cases above. Without a default case the compiler can
    // warn when a new section has no title.
    return {};
}

// Titles act as keys here and must match exactly, so changing one means that a title kept from
// before no longer finds its section.
std::optional<AppModel::Section> AppModel::sectionFromTitle(const QString &title)
{
    for (Section section : allSections()) {
        if (AppModel::title(section) == title)
            return section;
    }
    return std::nullopt;
}

// The account sync reads and writes the list through callbacks, so that a list coming from the
// account takes the same publishing path as a local edit.
AppModel::AppModel(Dependencies deps, QObject *parent)
    : QObject(parent)
    , pairingService_(deps.pairingService)
    , captureService_(deps.captureService)
    , applicationEntries_(deps.applicationEntries)
    , applicationFolders_(deps.applicationFolders)
    , applicationSuffix_(deps.applicationSuffix)
    , stickerCollection_(deps.stickerFolder)
    , managedApplications_(deps.settings)
    , permissions_(deps.permissions, deps.prompts,
                   PermissionServices{
                       [this] { pairingService_.publishPermissionsIfNeeded(true); },
                       [this] { captureService_.requestScreenCaptureAccess(); },
                       deps.requestAccessibilityAccess,
                   },
                   deps.clock, deps.desktopSession)
    , accountSync_(
          deps.accountApps, [this] { return managedApps(); },
          [this](std::vector<ManagedApp> apps) { replaceManagedApplications(apps); }, deps.clock,
          [this](const QString &note) {
              pairingService_.recordDiagnostic(note.toStdString(), transport::TransportDiagnosticLevel::warning);
          })
{
    // The stored data is loaded before the provider below is installed, so the service cannot ask
    // for shortcuts while the list is still unloaded.
    stickerCollection_.load();
    managedApplications_.load();
    discoverApplications();

    // The model holds the service, so the callbacks hold the model weakly: once it is gone they are inert.
    pairingService_.setConfiguredShortcutsProvider([self = QPointer<AppModel>(this)] {
        return self ? self->configuredMacShortcuts() : std::vector<desktop::ConfiguredMacShortcut>{};
    });
    pairingService_.setPermissionRequiredHandler([self = QPointer<AppModel>(this)](DesktopPermission permission) {
        if (self)
            self->permissions_.requestSystemPermissionAutomatically(permission);
    });
    bindMirrors();
}

AppModel::~AppModel() = default;

// The value is read when the service signals, but compared and stored only when the queued call
// runs. If a code goes from A to B and back to A before that, two calls are waiting, and the views
// see B and then A. The model is the context of both the connection and the queued call, so Qt
// drops them when it is destroyed; the raw this captures depend on that.
template <typename Source, typename Value>
void AppModel::mirror(Source *source, void (Source::*changed)(), std::function<Value()> read, Value AppModel::*target,
                      void (AppModel::*targetChanged)())
{
    // Each value is delivered on a later pass of the event loop, also the current one now.
    auto deliver = [this, read, target, targetChanged] {
        QMetaObject::invokeMethod(
            this,
            [this, value = read(), target, targetChanged]() mutable {
                if (!differs(this->*target, value))
                    return;
                this->*target = std::move(value);
                emit(this->*targetChanged)();
            },
            Qt::QueuedConnection);
    };
    connect(source, changed, this, deliver);
    // Without this first call the member would keep its initial value until the service next
    // signals.
    deliver();
}

void AppModel::bindMirrors()
{
    using desktop::MacPairingService;
    using desktop::WindowCaptureService;
    MacPairingService *pairing = &pairingService_;
    WindowCaptureService *capture = &captureService_;
    mirror<MacPairingService, QString>(
        pairing, &MacPairingService::pairingCodeChanged,
        [pairing] { return QString::fromStdString(pairing->pairingCode()); }, &AppModel::pairingCode_,
        &AppModel::pairingCodeChanged);
    // Despite its name, pairingURL_ holds the text of the service's status() and follows
    // statusChanged.
    mirror<MacPairingService, QString>(
        pairing, &MacPairingService::statusChanged, [pairing] { return QString::fromStdString(pairing->status()); },
        &AppModel::pairingURL_, &AppModel::pairingURLChanged);
    mirror<MacPairingService, QStringList>(
        pairing, &MacPairingService::connectedDevicesChanged,
        [pairing] { return toStringList(pairing->connectedDevices()); }, &AppModel::connectedDevices_,
        &AppModel::connectedDevicesChanged);
    mirror<MacPairingService, std::vector<transport::TransportDiagnosticEvent>>(
        pairing, &MacPairingService::diagnosticEventsChanged, [pairing] { return pairing->diagnosticEvents(); },
        &AppModel::pairingDiagnostics_, &AppModel::pairingDiagnosticsChanged);
    mirror<WindowCaptureService, QString>(
        capture, &WindowCaptureService::statusChanged, [capture] { return capture->status(); },
        &AppModel::captureStatus_, &AppModel::captureStatusChanged);
    mirror<WindowCaptureService, QString>(
        capture, &WindowCaptureService::displayNameChanged, [capture] { return capture->displayName(); },
        &AppModel::captureDisplayName_, &AppModel::captureDisplayNameChanged);
}

void AppModel::setSelectedSection(Section section)
{
    if (section == selectedSection_)
        return;
    selectedSection_ = section;
    emit selectedSectionChanged();
}

void AppModel::startPairingListener()
{
    // Decided on the mirror: once a code has reached the model, a new sign-in keeps it.
    if (pairingCode_ == unsetPairingCode)
        pairingService_.refreshCodeAndRestart();
    // Done on each call, also when the pairing code was kept.
    refreshCaptureWindows();
}

void AppModel::refreshCaptureWindows()
{
    captureService_.refreshDisplay();
}

// Call this after the list has changed: the shortcut provider and the account sync both work from
// managedApps(), so an earlier call would hand out the old applications.
void AppModel::managedAppsDidChange()
{
    emit managedAppsChanged();
    pairingService_.publishShortcutApplications();
    // This also runs when the account sync itself replaced the list, so it is told of changes that
    // it made.
    accountSync_.localAppsChanged(managedApps());
}

void AppModel::addApp(const ManagedApp &app)
{
    // An add that the store turns down publishes nothing, unlike replace and remove, which reach
    // the pairing service either way.
    if (managedApplications_.add(app))
        managedAppsDidChange();
}

void AppModel::replaceManagedApplications(const std::vector<ManagedApp> &apps)
{
    // This has to be a copy, since a reference into the store would show the new list after
    // replace() and hide the change.
    const std::vector<ManagedApp> before = managedApps();
    managedApplications_.replace(apps);
    publishManagedApplications(before);
}

void AppModel::removeApp(const ManagedApp &app)
{
    const std::vector<ManagedApp> before = managedApps();
    managedApplications_.remove(app);
    publishManagedApplications(before);
}

// With [A, B] before and [A, B] after, only the shortcuts are published. With [A] after,
// managedAppsDidChange() runs and publishes them itself, so each branch does so once.
void AppModel::publishManagedApplications(const std::vector<ManagedApp> &before)
{
    // The headset hears of every replace and remove, also one that changed nothing; the views
    // and the account only of a real change.
    if (managedApps() != before)
        managedAppsDidChange();
    else
        pairingService_.publishShortcutApplications();
}

// Each accepted file is announced on its own: three new applications mean three signals and three
// shortcut publications.
void AppModel::addPickedApplications(const QStringList &paths)
{
    for (const QString &path : paths)
        addApp(pickedApplication(path, applicationEntries_));
}

// Built afresh on each call, with entries and icons read again, so changes to the entry files show
// up at the next publication.
std::vector<desktop::ConfiguredMacShortcut> AppModel::configuredMacShortcuts()
{
    std::vector<desktop::ConfiguredMacShortcut> shortcuts;
    for (const ManagedApp &app : managedApps()) {
        // An application whose file is gone is only left out of this result. It stays in the
        // managed list and is offered again once the file is back.
        if (!QFileInfo::exists(app.path))
            continue;
        // The identifier and the icon start empty and stay so when the entry cannot be read or
        // yields no icon; the application is still offered.
        transport::RemoteShortcutApplication presentation{app.id.toStdString(), app.name.toStdString(), {}, {}};
        if (const std::optional<ApplicationEntry> entry = applicationEntries_.read(app.path))
            presentation.bundleIdentifier = entry->desktopId.toStdString();
        if (const std::optional<QByteArray> icon = applicationEntries_.iconPNG(app.path, shortcutIconSize))
            presentation.iconPNGData = transport::Bytes(icon->begin(), icon->end());
        shortcuts.push_back({std::move(presentation), QUrl::fromLocalFile(app.path)});
    }
    return shortcuts;
}

void AppModel::discoverApplications()
{
    // The shell:: prefix is needed because the plain name would find this method, which takes no
    // arguments.
    std::vector<ManagedApp> found =
        shell::discoverApplications(applicationFolders_, applicationSuffix_, applicationEntries_);
    // Order counts in this comparison, so the same applications found in another order are a
    // change too.
    if (found == availableApps_)
        return;
    availableApps_ = std::move(found);
    emit availableAppsChanged();
}

void AppModel::uploadStickers(const QStringList &files)
{
    // The collection's result decides whether the views are told, here and in removeSticker().
    if (stickerCollection_.upload(files))
        emit stickersChanged();
}

void AppModel::removeSticker(const StickerAsset &sticker)
{
    if (stickerCollection_.remove(sticker))
        emit stickersChanged();
}

// Like the other two emoji edits, this signals only when the bar reports a change, and it sends
// nothing to the pairing service or the account.
void AppModel::moveEmoji(const QUuid &slideID, const QString &emoji, int direction)
{
    if (emojiBar_.moveEmoji(slideID, emoji, direction))
        emit emojiSlidesChanged();
}

void AppModel::removeEmoji(const QUuid &slideID, const QString &emoji)
{
    if (emojiBar_.removeEmoji(slideID, emoji))
        emit emojiSlidesChanged();
}

void AppModel::addEmoji(const QUuid &slideID, const QString &emoji)
{
    if (emojiBar_.addEmoji(slideID, emoji))
        emit emojiSlidesChanged();
}

} // namespace quorvel::shell
