#pragma once

#include "platform/keychain.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel::platform {

// The keychain on the Secret Service of the user's session (libsecret). Items live in the
// default collection under a schema of our own whose attributes mirror the keychain's; the data
// is stored as a binary secret. A locked collection is never unlocked from here, since that
// would raise a prompt: the operation fails with interactionNotAllowed instead. Every call ends
// within the operation limit; one that would run longer fails with notAvailable.
class SecretKeychain final : public Keychain {
public:
    struct Options {
        // The schema name partitions the items: tests use a name of their own.
        std::string schemaName = "com.quorvel.desktop.Keychain";
        std::chrono::milliseconds operationLimit = std::chrono::seconds(5);
    };

    SecretKeychain();
    explicit SecretKeychain(Options options);
    ~SecretKeychain() override;

    KeychainStatus add(const KeychainItem &item) override;
    KeychainStatus update(const KeychainQuery &query, const Bytes &data) override;
    KeychainMatches copyMatching(const KeychainQuery &query) override;
    KeychainStatus delete_(const KeychainQuery &query) override;

private:
    Options options_;
    struct SchemaHolder;
    std::unique_ptr<SchemaHolder> schema_;
    // The Secret Service has no transactions; one operation at a time keeps a check and the
    // write that follows it together.
    std::mutex mutex_;
};

} // namespace quorvel::platform
