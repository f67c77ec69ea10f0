#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quorvel::accounts {

// The window a system sign-in sheet is shown over.
class PresentationAnchor {
public:
    virtual ~PresentationAnchor() = default;
    // Brings the application forward, ignoring other applications, and makes this window key
    // and frontmost, so that the sheet is not hidden behind anything.
    virtual void bringToFront() = 0;
};

enum class AppleAuthorizationScope { fullName, email };

struct AppleAuthorizationRequest {
    std::vector<AppleAuthorizationScope> requestedScopes;
    // The SHA-256 hex text of the attempt's raw nonce; Apple writes it into the identity token.
    QString nonce;

    bool operator==(const AppleAuthorizationRequest &) const = default;
};

// The parts of a person's name, as Apple reports the full name.
struct PersonNameComponents {
    std::optional<QString> namePrefix;
    std::optional<QString> givenName;
    std::optional<QString> middleName;
    std::optional<QString> familyName;
    std::optional<QString> nameSuffix;
    std::optional<QString> nickname;

    bool operator==(const PersonNameComponents &) const = default;
};

// The name as one line, in the order its script writes names: family name first and without
// spaces for Chinese, Japanese and Korean names, given name first with spaces otherwise. Empty
// when no part is given.
QString formattedPersonName(const PersonNameComponents &name);

struct AppleIDCredential {
    QString user;
    std::optional<PersonNameComponents> fullName;
    std::optional<QString> email;
    std::optional<QByteArray> identityToken;
    std::optional<QByteArray> authorizationCode;

    bool operator==(const AppleIDCredential &) const = default;
};

// A completed authorization; an authorization that holds a credential of another kind (such as
// a saved password) carries no Apple ID credential.
struct AppleAuthorization {
    std::optional<AppleIDCredential> appleIDCredential;

    bool operator==(const AppleAuthorization &) const = default;
};

struct AppleAuthorizationError {
    // The system's error codes.
    static constexpr int unknown = 1000;
    static constexpr int canceled = 1001;
    static constexpr int notHandled = 1003;
    static constexpr int failed = 1004;

    int code = unknown;
    QString description;

    bool operator==(const AppleAuthorizationError &) const = default;
};

using AppleAuthorizationResult = std::variant<AppleAuthorization, AppleAuthorizationError>;

// One request in flight.
class AppleAuthorizationController {
public:
    virtual ~AppleAuthorizationController() = default;
    // Withdraws the request (its sheet closes). The provider need not report anything after it.
    virtual void cancel() = 0;
};

// Runs Sign in with Apple requests on this system.
class AppleAuthorizationProvider {
public:
    using Completion = std::function<void(AppleAuthorizationResult)>;

    virtual ~AppleAuthorizationProvider() = default;

    // Shows the request over `anchor`. `completion` is called at most once, on the main thread,
    // possibly before perform returns.
    virtual std::unique_ptr<AppleAuthorizationController> perform(const AppleAuthorizationRequest &request,
                                                                  PresentationAnchor &anchor,
                                                                  Completion completion) = 0;
};

// This system has no Sign in with Apple: every request fails at once, with a text that says so.
class UnavailableAppleAuthorizationProvider final : public AppleAuthorizationProvider {
public:
    static QString unavailableDescription();

    std::unique_ptr<AppleAuthorizationController> perform(const AppleAuthorizationRequest &request,
                                                          PresentationAnchor &anchor,
                                                          Completion completion) override;
};

} // namespace quorvel::accounts
