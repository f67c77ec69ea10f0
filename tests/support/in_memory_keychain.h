#pragma once

#include "platform/keychain.h"

#include <mutex>
#include <optional>
#include <vector>

namespace quorvel::testing {

// A keychain in memory that records every call and fails the operations it is told to fail.
// It follows the real keychain's rules on matching, duplicates and not-found.
class InMemoryKeychain final : public platform::Keychain {
public:
    enum class Operation { add, update, copyMatching, delete_ };

    struct Call {
        Operation operation;
        platform::KeychainItemClass itemClass;
        bool operator==(const Call &) const = default;
    };

    // From now on `operation` on items of `itemClass` (of every class when none is given)
    // answers `status` and leaves the store alone.
    void failOperation(Operation operation, platform::KeychainStatus status,
                       std::optional<platform::KeychainItemClass> itemClass = std::nullopt);
    void clearFailures();

    std::vector<platform::KeychainItem> items() const;
    std::vector<Call> calls() const;
    // The calls that change the store: add, update and delete.
    std::vector<Call> writes() const;
    void clearCalls();

    platform::KeychainStatus add(const platform::KeychainItem &item) override;
    platform::KeychainStatus update(const platform::KeychainQuery &query, const platform::Bytes &data) override;
    platform::KeychainMatches copyMatching(const platform::KeychainQuery &query) override;
    platform::KeychainStatus delete_(const platform::KeychainQuery &query) override;

private:
    struct Failure {
        Operation operation;
        platform::KeychainStatus status;
        std::optional<platform::KeychainItemClass> itemClass;
    };

    // Records the call; the injected failure for it, if any.
    std::optional<platform::KeychainStatus> begin(Operation operation, platform::KeychainItemClass itemClass);

    mutable std::mutex mutex_;
    std::vector<platform::KeychainItem> items_;
    std::vector<Call> calls_;
    std::vector<Failure> failures_;
};

} // namespace quorvel::testing
