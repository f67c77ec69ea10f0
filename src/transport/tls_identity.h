#pragma once

#include "network/local_identity.h"
#include "platform/keychain.h"

#include <QSettings>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

namespace quorvel::transport {

// The device's TLS identity: a P-256 key and a self-signed certificate in the keychain, both
// filed under a label made from the installation identifier in the settings. Made on first use,
// read on every later start, and made anew (after its leftovers are removed) when it is gone.
class TLSIdentity {
public:
    class IdentityError;

    static constexpr const char *installationIdKey = "com.nimbel.tessaro.transport.installation-id";
    static constexpr const char *labelPrefix = "com.nimbel.tessaro.transport.";
    static constexpr const char *dnsName = "Tessaro Mac._tessaro._udp.local";

    // Opens the settings that hold the installation identifier; called on every use.
    using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;

    explicit TLSIdentity(platform::Keychain &keychain);
    TLSIdentity(platform::Keychain &keychain, SettingsFactory openSettings);

    // The stored identity, made when there is none. Throws IdentityError, or the CryptoError of
    // the certificate builder unchanged. Safe to call from any thread.
    LocalIdentity localIdentity();

    // "com.nimbel.tessaro.transport." and the installation identifier, which it makes and
    // stores when the settings have none.
    std::string label() const;

private:
    std::string makeLabel() const;
    LocalIdentity identityFromKeychain(const std::string &label);
    void createIdentity(const std::string &label);
    void deleteLocalIdentityComponents(const std::string &label);

    platform::Keychain &keychain_;
    SettingsFactory openSettings_;
    // Two endpoints starting at once must not make two identifiers or two identities.
    mutable std::mutex mutex_;
};

class TLSIdentity::IdentityError : public std::runtime_error {
public:
    enum class Operation { read, convert, saveCertificate, cleanUpLeftovers };

    struct KeyGeneration {
        std::string message;
        bool operator==(const KeyGeneration &) const = default;
    };
    struct Keychain {
        Operation operation;
        std::int32_t status;
        bool operator==(const Keychain &) const = default;
    };
    struct Certificate {
        bool operator==(const Certificate &) const = default;
    };
    using Case = std::variant<KeyGeneration, Keychain, Certificate>;

    explicit IdentityError(Case error);

    static IdentityError keyGeneration(std::string message) { return IdentityError(KeyGeneration{std::move(message)}); }
    static IdentityError keychain(Operation operation, std::int32_t status)
    {
        return IdentityError(Keychain{operation, status});
    }
    static IdentityError keychain(Operation operation, platform::KeychainStatus status)
    {
        return keychain(operation, platform::toRaw(status));
    }
    static IdentityError certificate() { return IdentityError(Certificate{}); }

    const Case &error() const { return error_; }
    std::string description() const { return what(); }

    // The word that names a keychain step in the description.
    static const char *operationText(Operation operation);

private:
    Case error_;
};

} // namespace quorvel::transport
