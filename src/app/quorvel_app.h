#pragma once

#include "accounts/auth_session_store.h"
#include "accounts/server_auth_service.h"
#include "shell/app_model.h"
#include "app/app_window_source.h"
#include "shell/desktop_entry_reader.h"
#include "shell/session_store_account_apps.h"
#include "app/sign_in_gate.h"
#include "app/single_instance.h"
#include "desktop/pairing_assembly.h"
#include "ui/shell/main_window_view_model.h"
#include "ui/shell/window_prompts.h"

#include <QObject>
#include <QQmlEngine>
#include <QSettings>

#include <memory>
#include <optional>

class QQuickWindow;

namespace quorvel::app {

// Tells a return of the application to the active state from its first activation at launch,
// which is its initial state and runs no hook.
class ActivationTracker {
public:
    // True when `state` is a return to the active state after the first one.
    bool returnsToActive(Qt::ApplicationState state);

private:
    bool seenActive_ = false;
    bool active_ = false;
};

// The application: the model with its pairing service and the session store, created once each
// for the whole run, and the one window over them. Closing the window hides it; the pairing
// service keeps serving until the process quits. Main thread; one per process.
class QuorvelApp final : public QObject {
    Q_OBJECT

public:
    static constexpr int minimumWindowWidth = 1120;
    static constexpr int minimumWindowHeight = 720;

    struct Options {
        desktop::PairingAssembly::Options pairing;
        // No base URL: the client takes TESSARO_API_BASE_URL, then the build's, then loopback.
        accounts::ServerAuthConfiguration account;
        // Sign in with Apple; this desktop has none, so it fails with a clear message by default.
        std::unique_ptr<accounts::AppleAuthorizationProvider> appleProvider;
        // Where later launches find this instance; none: no single-instance socket.
        std::optional<QString> instanceName = SingleInstance::defaultName();
    };

    // The organisation and application names the settings are kept under, the app's font and
    // the window rule; call once before QuorvelApp is made.
    static void prepareApplication();

    explicit QuorvelApp(Options options);
    QuorvelApp() : QuorvelApp(Options{}) {}
    ~QuorvelApp() override;

    // Shows the window and starts restoring the saved session.
    void start();
    // Shows the window again (or for the first time), raised and activated.
    void showWindow();

    shell::AppModel &model() { return model_; }
    accounts::MacAuthSessionStore &store() { return store_; }
    AppWindowSource &windowSource() { return source_; }
    QQuickWindow *window() const { return window_.get(); }
    QQmlEngine &engine() { return engine_; }

private:
    shell::AppModel::Dependencies modelDependencies();
    void connectPrompts();
    void createWindow();
    void applicationStateChanged(Qt::ApplicationState state);

    QSettings settings_;
    // Made before the model, which asks through it; the window is set once it exists.
    ui::WindowPrompts prompts_;
    desktop::PairingAssembly assembly_;
    shell::DesktopEntryReader entries_;
    // Reads and writes through the store, which is made after the model as the run needs it;
    // the model only keeps the reference until a sign-in.
    shell::SessionStoreAccountApps accountApps_;
    shell::AppModel model_;
    accounts::MacAuthSessionStore store_;
    SignInGate gate_;
    AppWindowSource source_;
    ui::MainWindowViewModel shell_;
    SingleInstance instance_;
    ActivationTracker activation_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

} // namespace quorvel::app
