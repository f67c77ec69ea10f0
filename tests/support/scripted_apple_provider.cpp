/*
 * Runs each authorization request through the scripted answer function and posts any result to the
 * event loop, so a completion never runs inside perform(). The newest completion is also kept,
 * which lets a test deliver a result by hand.
 */
#include "support/scripted_apple_provider.h"

#include <QCoreApplication>
#include <QTimer>

namespace quorvel::accounts::testing {
namespace {

// Only counts: a cancelled request's queued answer still arrives. The counter is shared, so a
// controller may outlive its provider.
class CountingController final : public AppleAuthorizationController {
public:
    explicit CountingController(std::shared_ptr<int> cancellations) : cancellations_(std::move(cancellations)) {}
    void cancel() override { ++*cancellations_; }

private:
    std::shared_ptr<int> cancellations_;
};

} // namespace

ScriptedAppleProvider::Answer
ScriptedAppleProvider::succeeding(std::function<AppleIDCredential(const AppleAuthorizationRequest &)> credential)
{
    return [credential = std::move(credential)](const AppleAuthorizationRequest &request) {
        return std::optional<AppleAuthorizationResult>(AppleAuthorization{credential(request)});
    };
}

ScriptedAppleProvider::Answer ScriptedAppleProvider::answering(AppleAuthorizationResult result)
{
    return [result](const AppleAuthorizationRequest &) { return std::optional(result); };
}

ScriptedAppleProvider::Answer ScriptedAppleProvider::cancelling()
{
    return answering(AppleAuthorizationError{AppleAuthorizationError::canceled, QStringLiteral("操作已取消。")});
}

ScriptedAppleProvider::Answer ScriptedAppleProvider::silent()
{
    return [](const AppleAuthorizationRequest &) { return std::optional<AppleAuthorizationResult>(); };
}

std::unique_ptr<AppleAuthorizationController>
ScriptedAppleProvider::perform(const AppleAuthorizationRequest &request, PresentationAnchor &, Completion completion)
{
    requests_.push_back(request);
    newest_ = completion;
    // The timer's lambda owns copies of the completion and the result, so a newer request does not
    // redirect this answer. An empty answer schedules nothing.
    if (auto result = answer_(request))
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [completion, result = std::move(*result)] { completion(result); });
    return std::make_unique<CountingController>(cancellations_);
}

void ScriptedAppleProvider::deliver(AppleAuthorizationResult result)
{
    // Does nothing before the first request. The completion is kept afterwards, so a test can
    // deliver more than once.
    if (newest_)
        newest_(std::move(result));
}

} // namespace quorvel::accounts::testing
