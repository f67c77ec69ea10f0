/*
 * Ties the model's work to the signed-in user: the constructor and every later session signal that
 * brings a different user ID end in run(), which drops the previous account synchronisation and
 * then takes the signed-out or the signed-in path.
 */
#include "app/sign_in_gate.h"

#include "accounts/auth_session_store.h"
#include "shell/app_model.h"

namespace quorvel::app {

namespace {

std::optional<QString> signedInUserID(const accounts::MacAuthSessionStore &store)
{
    const auto &session = store.session();
    return session ? std::optional(session->user.id) : std::nullopt;
}

} // namespace

// userID_ is filled before run(), so a later signal for the same user does not start the work
// twice.
SignInGate::SignInGate(shell::AppModel &model, accounts::MacAuthSessionStore &store, QObject *parent)
    : QObject(parent), model_(model), store_(store), userID_(signedInUserID(store))
{
    connect(&store_, &accounts::MacAuthSessionStore::sessionChanged, this, &SignInGate::sessionMayHaveChanged);
    run();
}

SignInGate::~SignInGate() { running_.cancel(); }

void SignInGate::sessionMayHaveChanged()
{
    std::optional<QString> userID = signedInUserID(store_);
    // A refreshed session of the same user is no new sign-in.
    if (userID == userID_)
        return;
    userID_ = std::move(userID);
    run();
}

void SignInGate::run()
{
    // Cancelled before the session is checked, so a sign-out also ends a synchronisation still
    // under way.
    running_.cancel();
    running_ = {};
    if (!store_.isAuthenticated()) {
        model_.accountSync().signedOut();
        return;
    }
    model_.startPairingListener();
    model_.checkRequiredPermissions();
    running_ = runtime::spawnWeak(&model_.accountSync(),
                                  [](QPointer<shell::ManagedAppsAccountSync> sync, runtime::CancellationToken)
                                      -> QCoro::Task<> { co_await sync->signedIn(); });
}

} // namespace quorvel::app
