#pragma once

#include "accounts/apple_authorization.h"

#include <functional>
#include <optional>
#include <vector>

namespace quorvel::accounts::testing {

// A Sign in with Apple provider that answers as the test scripts it: a credential, the user's
// cancellation, a failure, or silence. Answers come on a later event-loop pass, as the system's
// do. A test can also hand a result to the newest request at any time, even after it was
// cancelled, like a system answer that comes too late.
class ScriptedAppleProvider final : public AppleAuthorizationProvider {
public:
    // Nothing means silence: the request waits until the test delivers.
    using Answer = std::function<std::optional<AppleAuthorizationResult>(const AppleAuthorizationRequest &)>;

    static Answer succeeding(std::function<AppleIDCredential(const AppleAuthorizationRequest &)> credential);
    static Answer answering(AppleAuthorizationResult result);
    static Answer cancelling();
    static Answer silent();

    explicit ScriptedAppleProvider(Answer answer) : answer_(std::move(answer)) {}

    std::unique_ptr<AppleAuthorizationController> perform(const AppleAuthorizationRequest &request,
                                                          PresentationAnchor &anchor, Completion completion) override;

    void deliver(AppleAuthorizationResult result);

    const std::vector<AppleAuthorizationRequest> &requests() const { return requests_; }
    int cancellations() const { return *cancellations_; }

private:
    Answer answer_;
    std::vector<AppleAuthorizationRequest> requests_;
    Completion newest_;
    std::shared_ptr<int> cancellations_ = std::make_shared<int>(0);
};

} // namespace quorvel::accounts::testing
