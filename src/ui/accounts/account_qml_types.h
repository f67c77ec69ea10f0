#pragma once

#include "accounts/mac_auth_session_store.h"
#include "accounts/verification_code_button.h"

#include <QtQml/qqml.h>

// The account objects the views are handed, made known to QML by type so that views can
// declare properties of them. Only the application creates them.
namespace quorvel::ui {

struct MacAuthSessionStoreForeign {
    Q_GADGET
    QML_FOREIGN(quorvel::accounts::MacAuthSessionStore)
    QML_NAMED_ELEMENT(MacAuthSessionStore)
    QML_UNCREATABLE("The application owns the one session store.")
};

struct VerificationCodeButtonControllerForeign {
    Q_GADGET
    QML_FOREIGN(quorvel::accounts::VerificationCodeButtonController)
    QML_NAMED_ELEMENT(VerificationCodeButtonController)
    QML_UNCREATABLE("Each account view model makes its own code buttons.")
};

} // namespace quorvel::ui
