#pragma once

// Internal to the session store.

#include "accounts/apple_authorization.h"

#include <exception>
#include <memory>

namespace quorvel::accounts {

// The error's text as the account views show it.
QString describeFailure(std::exception_ptr error);

// Runs one Sign in with Apple request for the session store and keeps its controller while it
// runs. The outcome goes to `completion` even when the coordinator is gone by then: the store
// still handles a result that arrives late.
class MacAppleAuthorizationCoordinator {
public:
    MacAppleAuthorizationCoordinator(std::shared_ptr<PresentationAnchor> anchor,
                                     AppleAuthorizationProvider::Completion completion);
    MacAppleAuthorizationCoordinator(const MacAppleAuthorizationCoordinator &) = delete;
    MacAppleAuthorizationCoordinator &operator=(const MacAppleAuthorizationCoordinator &) = delete;

    void start(AppleAuthorizationProvider &provider, const AppleAuthorizationRequest &request);
    // Withdraws the request in flight, if any.
    void cancel();
    bool hasController() const { return bool(state_->controller); }

private:
    struct State {
        std::unique_ptr<AppleAuthorizationController> controller;
        bool outcomeArrived = false;
    };

    std::shared_ptr<PresentationAnchor> anchor_;
    AppleAuthorizationProvider::Completion completion_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace quorvel::accounts
