/*
 * Keeps keychain items in a vector and answers store operations with keychain status codes. Add,
 * update, copyMatching and delete_ take the same path: lock, begin() to log the call and look for
 * an injected failure, an attribute check, then the work on items_. One mutex guards items, calls
 * and failures, and the inspection methods return copies, so a test can look while other threads
 * use the store.
 */
#include "support/in_memory_keychain.h"

#include <algorithm>

namespace quorvel::testing {

using platform::KeychainItem;
using platform::KeychainItemClass;
using platform::KeychainMatches;
using platform::KeychainQuery;
using platform::KeychainStatus;

// Failures add up and begin() takes the first that fits, so a second one for the same operation
// and class has no effect until clearFailures().
void InMemoryKeychain::failOperation(Operation operation, KeychainStatus status, std::optional<KeychainItemClass> itemClass)
{
    std::lock_guard lock(mutex_);
    failures_.push_back({operation, status, itemClass});
}

void InMemoryKeychain::clearFailures()
{
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::vector<KeychainItem> InMemoryKeychain::items() const
{
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<InMemoryKeychain::Call> InMemoryKeychain::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<InMemoryKeychain::Call> InMemoryKeychain::writes() const
{
    std::lock_guard lock(mutex_);
    std::vector<Call> writes;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(writes),
                 [](const Call &call) { return call.operation != Operation::copyMatching; });
    return writes;
}

void InMemoryKeychain::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Expects the caller to hold mutex_, which is not recursive, so locking here again would deadlock.
// The call is logged first, so calls() also shows those that fail or are refused.
std::optional<KeychainStatus> InMemoryKeychain::begin(Operation operation, KeychainItemClass itemClass)
{
    calls_.push_back({operation, itemClass});
    for (const auto &failure : failures_) {
        if (failure.operation == operation && (!failure.itemClass || failure.itemClass == itemClass))
            return failure.status;
    }
    return std::nullopt;
}

KeychainStatus InMemoryKeychain::add(const KeychainItem &item)
{
    std::lock_guard lock(mutex_);
    if (const auto failure = begin(Operation::add, item.itemClass))
        return *failure;
    if (!platform::hasStorableAttributes(item.attributes))
        return KeychainStatus::param;
    // Checked after the attributes, so an item with unstorable attributes gets param even if it is
    // also a duplicate.
    if (std::any_of(items_.begin(), items_.end(), [&](const auto &stored) { return platform::isSameKeychainItem(stored, item); }))
        return KeychainStatus::duplicateItem;
    items_.push_back(item);
    return KeychainStatus::success;
}

KeychainStatus InMemoryKeychain::update(const KeychainQuery &query, const platform::Bytes &data)
{
    std::lock_guard lock(mutex_);
    if (const auto failure = begin(Operation::update, query.itemClass))
        return *failure;
    if (!platform::hasStorableAttributes(query.attributes))
        return KeychainStatus::param;
    bool found = false;
    // No early exit: each matching item gets the new data, while its attributes stay as they are.
    for (auto &item : items_) {
        if (query.matches(item)) {
            item.data = data;
            found = true;
        }
    }
    return found ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainMatches InMemoryKeychain::copyMatching(const KeychainQuery &query)
{
    std::lock_guard lock(mutex_);
    if (const auto failure = begin(Operation::copyMatching, query.itemClass))
        return {*failure, {}};
    if (!platform::hasStorableAttributes(query.attributes))
        return {KeychainStatus::param, {}};
    KeychainMatches matches;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(matches.items),
                 [&](const auto &item) { return query.matches(item); });
    if (matches.items.empty())
        matches.status = KeychainStatus::itemNotFound;
    return matches;
}

KeychainStatus InMemoryKeychain::delete_(const KeychainQuery &query)
{
    std::lock_guard lock(mutex_);
    if (const auto failure = begin(Operation::delete_, query.itemClass))
        return *failure;
    if (!platform::hasStorableAttributes(query.attributes))
        return KeychainStatus::param;
    // The number of items removed decides the status: two matches give success, zero gives
    // itemNotFound.
    const auto removed = std::erase_if(items_, [&](const auto &item) { return query.matches(item); });
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

} // namespace quorvel::testing
