#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

using Bytes = std::vector<std::uint8_t>;

enum class KeychainItemClass {
    genericPassword,
    key,
    certificate,
};

// The outcome of a keychain operation. The numbers are those the stored items and error texts
// have always carried, so they stay stable; a status outside this list can still be carried
// (and is shown as unknown).
enum class KeychainStatus : std::int32_t {
    success = 0,
    ioError = -36,
    param = -50,
    notAvailable = -25291,
    duplicateItem = -25299,
    itemNotFound = -25300,
    interactionNotAllowed = -25308,
};

constexpr std::int32_t toRaw(KeychainStatus status) { return static_cast<std::int32_t>(status); }

// The keychain's own message for a status, or none for a number it does not define.
inline std::optional<std::string> keychainStatusMessage(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::success: return "没有错误。";
    case KeychainStatus::ioError: return "读写钥匙串时出错。";
    case KeychainStatus::param: return "传给钥匙串的参数无效。";
    case KeychainStatus::notAvailable: return "没有可用的钥匙串：Secret Service 不可用或没有在限定时间内应答。";
    case KeychainStatus::duplicateItem: return "钥匙串中已有这一项。";
    case KeychainStatus::itemNotFound: return "在钥匙串中找不到指定的项。";
    case KeychainStatus::interactionNotAllowed: return "钥匙串已锁定，解锁需要用户确认，操作没有执行。";
    }
    return std::nullopt;
}

struct KeychainAttributes {
    std::optional<std::string> label;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<Bytes> applicationTag;

    bool operator==(const KeychainAttributes &) const = default;
};

struct KeychainItem {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    KeychainAttributes attributes;
    Bytes data;

    bool operator==(const KeychainItem &) const = default;
};

// Selects the items of one class whose attributes equal every attribute set here; unset
// attributes match anything.
struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    KeychainAttributes attributes;

    bool matches(const KeychainItem &item) const
    {
        const auto agrees = [](const auto &wanted, const auto &actual) { return !wanted || wanted == actual; };
        return item.itemClass == itemClass && agrees(attributes.label, item.attributes.label)
            && agrees(attributes.service, item.attributes.service) && agrees(attributes.account, item.attributes.account)
            && agrees(attributes.applicationTag, item.attributes.applicationTag);
    }
};

// Text attributes are C strings to every keychain: one with a NUL inside would be stored cut
// short and never match itself again, so an operation on it fails with param instead.
inline bool hasStorableAttributes(const KeychainAttributes &attributes)
{
    const auto storable = [](const std::optional<std::string> &value) {
        return !value || value->find('\0') == std::string::npos;
    };
    return storable(attributes.label) && storable(attributes.service) && storable(attributes.account);
}

// Two items that may not both be stored: generic passwords with the same service and account;
// keys or certificates with the same attributes and the same data.
inline bool isSameKeychainItem(const KeychainItem &a, const KeychainItem &b)
{
    if (a.itemClass != b.itemClass)
        return false;
    if (a.itemClass == KeychainItemClass::genericPassword)
        return a.attributes.service == b.attributes.service && a.attributes.account == b.attributes.account;
    return a.attributes == b.attributes && a.data == b.data;
}

struct KeychainMatches {
    KeychainStatus status = KeychainStatus::success;
    std::vector<KeychainItem> items;    // empty unless status is success
};

// A store of secret items. Every operation is synchronous and may be called from any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Stores a new item; duplicateItem when the same item is already stored.
    virtual KeychainStatus add(const KeychainItem &item) = 0;
    // Replaces the data of every matching item; itemNotFound when none matches.
    virtual KeychainStatus update(const KeychainQuery &query, const Bytes &data) = 0;
    // Every matching item with its data; itemNotFound when none matches.
    virtual KeychainMatches copyMatching(const KeychainQuery &query) = 0;
    // Removes every matching item; itemNotFound when none matches.
    virtual KeychainStatus delete_(const KeychainQuery &query) = 0;
};

} // namespace quorvel::platform
