/*
 * Ties an account screen to a session store that can be replaced or destroyed while the screen
 * lives. Setting a store moves three signal connections to it; its session and busy changes first
 * pass through the storeStateChanged hook, so a subclass can update derived values before they are
 * announced. Operations and code buttons hold guarded pointers, so work that ends late can tell
 * whether the screen is gone.
 */
#include "ui/accounts/account_view_model.h"

#include "accounts/china_mainland_phone.h"
#include "runtime/clock.h"
#include "runtime/task.h"

namespace quorvel::ui {

using accounts::MacAuthSessionStore;

AccountViewModel::AccountViewModel(QObject *parent) : QObject(parent) {}

AccountViewModel::~AccountViewModel() = default;

void AccountViewModel::setStore(MacAuthSessionStore *store)
{
    if (store == store_)
        return;
    // A replaced store that lives on must no longer drive this screen. On the first call the three
    // handles are empty and disconnecting them does nothing.
    disconnect(busyConnection_);
    disconnect(messageConnection_);
    disconnect(sessionConnection_);
    store_ = store;
    if (store) {
        busyConnection_ = connect(store, &MacAuthSessionStore::isBusyChanged, this, [this] {
            storeStateChanged();
            emit isBusyChanged();
        });
        messageConnection_ = connect(store, &MacAuthSessionStore::messageChanged, this, &AccountViewModel::messageChanged);
        // Derived values are brought up to date before anyone hears of the change.
        sessionConnection_ = connect(store, &MacAuthSessionStore::sessionChanged, this, [this] {
            storeStateChanged();
            emit sessionChanged();
        });
    }
    // Every value read through the store may differ now, so all four signals follow, also when the
    // store was set to null.
    storeStateChanged();
    emit storeChanged();
    emit isBusyChanged();
    emit messageChanged();
    emit sessionChanged();
}

const std::optional<accounts::AuthSession> &AccountViewModel::session() const
{
    // session() returns a reference, so the empty value needs static storage to outlive the call.
    static const std::optional<accounts::AuthSession> none;
    return store_ ? store_->session() : none;
}

AccountViewModel::PhoneEdit AccountViewModel::applyPhoneEdit(QString &field, const QString &text)
{
    const QString sanitized = accounts::ChinaMainlandPhone::sanitized(text);
    // When the field holds 138 and the sanitiser reduces 138x to 138, the result is {false, true}:
    // nothing to recompute, but the view must be told to show 138 again.
    if (sanitized == field)
        return {false, text != sanitized};
    field = sanitized;
    return {true, true};
}

accounts::VerificationCodeButtonController *
AccountViewModel::makeCodeButton(const QString &title, std::function<QString()> phone,
                                 std::function<accounts::VerificationPurpose()> purpose,
                                 std::function<void(const QString &)> onDevelopmentCode)
{
    // The callbacks may capture the subclass, so self is checked before any of them is called.
    QPointer<AccountViewModel> self(this);
    auto action = [self, phone = std::move(phone), purpose = std::move(purpose)]()
        -> QCoro::Task<std::optional<accounts::VerificationCodeReceipt>> {
        // Everything is read before the first suspension: the screen may be gone afterwards.
        if (!self || !self->store_)
            co_return std::nullopt;
        const QString number = phone();
        const accounts::VerificationPurpose why = purpose();
        QPointer<MacAuthSessionStore> store = self->store_;
        co_return co_await store->requestCode(number, why);
    };
    auto handler = [self, onDevelopmentCode = std::move(onDevelopmentCode)](const QString &code) {
        if (self)
            onDevelopmentCode(code);
    };
    return new accounts::VerificationCodeButtonController(runtime::Clock::system(), title, std::move(action),
                                                          std::move(handler), this);
}

void AccountViewModel::run(std::function<QCoro::Task<>(MacAuthSessionStore &)> operation, std::function<void()> then)
{
    runChecked(
        [operation = std::move(operation)](MacAuthSessionStore &store) -> QCoro::Task<bool> {
            // The closure lives in the running task until it ends, so its capture stays valid.
            co_await operation(store);
            co_return true;
        },
        [then = std::move(then)](bool) {
            if (then)
                then();
        });
}

void AccountViewModel::runChecked(std::function<QCoro::Task<bool>(MacAuthSessionStore &)> operation,
                                  std::function<void(bool)> then)
{
    // Without a store neither the operation nor then runs.
    if (!store_)
        return;
    // The task keeps the store it started with, so a later setStore does not redirect it. If that
    // store is destroyed before the task begins, then is skipped as well.
    runtime::spawn([store = store_, self = QPointer<AccountViewModel>(this), operation = std::move(operation),
                    then = std::move(then)](runtime::CancellationToken) -> QCoro::Task<> {
        if (!store)
            co_return;
        const bool succeeded = co_await operation(*store);
        if (self && then)
            then(succeeded);
    });
}

} // namespace quorvel::ui
