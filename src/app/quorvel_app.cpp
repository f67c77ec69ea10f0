#include "app/quorvel_app.h"

#include "platform/linux/consent_permission_probe.h"
#include "ui/shell/qt_chinese_texts.h"
#include "ui/shell/symbol_image_provider.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>

namespace quorvel::app {

namespace {

Q_LOGGING_CATEGORY(lcApp, "com.nimbel.tessaro.Application")

const QUrl mainWindowURL(QStringLiteral("qrc:/qt/qml/Quorvel/App/MainWindow.qml"));

QString stickerFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvel/Stickers"));
}

} // namespace

bool ActivationTracker::returnsToActive(Qt::ApplicationState state)
{
    const bool wasActive = active_;
    active_ = state == Qt::ApplicationActive;
    if (!active_ || wasActive)
        return false;
    const bool first = !seenActive_;
    seenActive_ = true;
    return !first;
}

void QuorvelApp::prepareApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Nimbel"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Oribel"));
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_DESKTOP_ID));
    // CJK text falls back to Japanese forms without it.
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    ui::installQtChineseTexts();
    // The window only hides when closed; the app keeps serving the headset.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

QuorvelApp::QuorvelApp(Options options)
    : assembly_(std::move(options.pairing))
    , entries_(assembly_.workspace())
    , accountApps_(store_)
    , model_(modelDependencies())
    , store_(assembly_.keychain(), settings_, runtime::Clock::system(), std::move(options.account),
             options.appleProvider ? std::move(options.appleProvider)
                                   : std::make_unique<accounts::UnavailableAppleAuthorizationProvider>())
    , gate_(model_, store_)
    , source_(model_, store_, entries_, assembly_.workspace(),
              {.pickApplications = [this] { prompts_.pickApplications(); },
               .pickStickerFiles = [this] { prompts_.pickStickerFiles(); }})
    , shell_(source_, ui::MakerInfo::built())
{
    if (options.instanceName) {
        instance_.listen(*options.instanceName);
        connect(&instance_, &SingleInstance::showRequested, this, &QuorvelApp::showWindow);
    }
    connectPrompts();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &QuorvelApp::applicationStateChanged);
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ui::installMainWindowImageProviders(engine_, source_);
    // The window's quit command ends the run loop; main then tears the app down in order.
    connect(&engine_, &QQmlEngine::quit, qGuiApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

QuorvelApp::~QuorvelApp()
{
    // The window goes first: its views read the model and the store until then.
    window_.reset();
}

shell::AppModel::Dependencies QuorvelApp::modelDependencies()
{
    platform::ConsentPermissionProbe &probe = assembly_.permissions();
    return {
        .pairingService = assembly_.service(),
        .captureService = assembly_.capture(),
        .settings = settings_,
        .stickerFolder = stickerFolder(),
        .applicationFolders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation),
        .applicationSuffix = QStringLiteral(".desktop"),
        .applicationEntries = entries_,
        .permissions = probe,
        .requestAccessibilityAccess = [&probe] { probe.requestAccessibilityAccess(); },
        .prompts = prompts_,
        .accountApps = accountApps_,
        .clock = runtime::Clock::system(),
        .desktopSession = assembly_.desktopSession(),
    };
}

void QuorvelApp::connectPrompts()
{
    platform::ConsentPermissionProbe &probe = assembly_.permissions();
    probe.setRequestHandler([this](platform::DesktopPermission permission) { prompts_.askConsent(permission); });
    connect(&prompts_, &ui::WindowPrompts::consentAnswered, this,
            [this, &probe](platform::DesktopPermission permission, bool granted) {
                probe.setConsent(permission, granted);
                model_.refreshAccessibilityStatus();
                // The consent dialog stands in for the system's own prompt, which the user
                // answers outside the app: its answer is the return the restart guidance waits for.
                model_.applicationDidBecomeActive();
            });
    connect(&prompts_, &ui::WindowPrompts::applicationsPicked, &model_, &shell::AppModel::addPickedApplications);
    connect(&prompts_, &ui::WindowPrompts::stickerFilesPicked, &model_, &shell::AppModel::uploadStickers);
}

void QuorvelApp::start()
{
    showWindow();
}

void QuorvelApp::showWindow()
{
    if (!window_)
        createWindow();
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void QuorvelApp::createWindow()
{
    QQmlComponent component(&engine_, mainWindowURL);
    QObject *created = component.createWithInitialProperties(
        {{QStringLiteral("store"), QVariant::fromValue<QObject *>(&store_)},
         {QStringLiteral("shell"), QVariant::fromValue<QObject *>(&shell_)},
         {QStringLiteral("prompts"), QVariant::fromValue<QObject *>(&prompts_)}});
    window_.reset(qobject_cast<QQuickWindow *>(created));
    if (!window_) {
        delete created;
        qCCritical(lcApp) << "Cannot create the window:" << component.errorString();
        return;
    }
    if (const QScreen *screen = window_->screen()) {
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->setPosition(frame.topLeft());
    }
    prompts_.setWindow(window_.get());
    // Each time the window appears, the permission flags are read again and the saved session
    // is restored, so a window shown again reflects a session that ended meanwhile.
    connect(window_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            return;
        model_.refreshAccessibilityStatus();
        runtime::spawnWeak(&store_, [](QPointer<accounts::MacAuthSessionStore> store, runtime::CancellationToken)
                                        -> QCoro::Task<> { co_await store->restore(); });
    });
}

void QuorvelApp::applicationStateChanged(Qt::ApplicationState state)
{
    if (activation_.returnsToActive(state))
        model_.applicationDidBecomeActive();
}

} // namespace quorvel::app
