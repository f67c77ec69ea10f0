#pragma once

#include "runtime/task.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quorvel::accounts {
class MacAuthSessionStore;
}

namespace quorvel::shell {
class AppModel;
}

namespace quorvel::app {

// The work that follows a sign-in. Each time the signed-in user changes (the end of a restore
// that found a session, a sign-in, a sign-out, a switch of account) the run for the earlier
// user is cancelled; with a session the pairing listener starts (keeping a code already made),
// the missing permissions are asked for and the configured applications are synchronised with
// the account; without one, uploads stop. Signing out leaves pairing and connection alone.
// Main thread only.
class SignInGate final : public QObject {
    Q_OBJECT

public:
    // Both must outlive the gate. Runs for the current user at once.
    SignInGate(shell::AppModel &model, accounts::MacAuthSessionStore &store, QObject *parent = nullptr);
    ~SignInGate() override;

    // Whether the account synchronisation of the current sign-in is still reading the account.
    bool isSynchronizing() const { return !running_.isFinished(); }

private:
    void sessionMayHaveChanged();
    void run();

    shell::AppModel &model_;
    accounts::MacAuthSessionStore &store_;
    std::optional<QString> userID_;
    runtime::TaskHandle running_;
};

} // namespace quorvel::app
