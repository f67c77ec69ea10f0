#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quorvel::accounts {

// Every failure an account operation throws: callers show description() as one message line.
class AccountFailure : public std::exception {
public:
    virtual QString description() const = 0;
    const char *what() const noexcept override;

private:
    mutable std::string what_;
};

// The account errors with their fixed user-visible texts; `server` shows the service's message.
class AuthError final : public AccountFailure {
public:
    enum class Case { server, invalidAppleCredential, invalidServerResponse, persistenceFailed, sessionUnreadable };

    static AuthError server(QString code, QString message);
    static AuthError invalidAppleCredential() { return AuthError(Case::invalidAppleCredential); }
    static AuthError invalidServerResponse() { return AuthError(Case::invalidServerResponse); }
    static AuthError persistenceFailed() { return AuthError(Case::persistenceFailed); }
    // The saved session could not be read (a locked keyring, no secret service); it stays saved.
    static AuthError sessionUnreadable() { return AuthError(Case::sessionUnreadable); }
    // The missing-session error of every operation that needs a session.
    static AuthError unauthorized();

    Case errorCase() const { return case_; }
    // The service's machine-readable code; empty for the other cases.
    const QString &code() const { return code_; }
    bool isServer(const QString &code) const { return case_ == Case::server && code_ == code; }
    QString description() const override;

private:
    explicit AuthError(Case errorCase) : case_(errorCase) {}
    Case case_;
    QString code_;
    QString message_;
};

// The transfer itself failed (no connection, time-out, TLS refused). The text says which kind in
// words for the user; the network layer's own wording goes to the log.
class TransferFailure final : public AccountFailure {
public:
    enum class Reason { timedOut, other };
    TransferFailure(Reason reason, QString text) : reason_(reason), text_(std::move(text)) {}
    Reason reason() const { return reason_; }
    QString description() const override { return text_; }

private:
    Reason reason_;
    QString text_;
};

// Bytes to be stored in the account were not a JSON array or object; the parser's wording goes
// to the log.
class JsonParseFailure final : public AccountFailure {
public:
    QString description() const override;
};

// The configured account service address would send secrets in the clear.
class InsecureServiceAddress final : public AccountFailure {
public:
    explicit InsecureServiceAddress(QString address) : address_(std::move(address)) {}
    const QString &address() const { return address_; }
    QString description() const override;

private:
    QString address_;
};

} // namespace quorvel::accounts
