/*
 * Keeps the session as JSON in a single keychain item. The load, save and remove operations find
 * it through the same baseQuery, so they cannot drift to different items. A missing item is an
 * ordinary outcome for each of them: nothing to load, a reason to add, or nothing left to delete.
 * Other refusals to read, write or remove surface as AuthError.
 */
#include "accounts/keychain_session_store.h"

#include "accounts/errors.h"
#include "platform/keychain.h"

namespace quorvel::accounts {

using platform::KeychainStatus;

// Only the keychain's address is kept, so the keychain must outlive this store.
KeychainSessionStore::KeychainSessionStore(platform::Keychain &keychain, QString service, QString account)
    : keychain_(&keychain), service_(std::move(service)), account_(std::move(account))
{
}

platform::KeychainQuery KeychainSessionStore::baseQuery() const
{
    platform::KeychainQuery query;
    query.itemClass = platform::KeychainItemClass::genericPassword;
    query.attributes.service = service_.toStdString();
    query.attributes.account = account_.toStdString();
    return query;
}

std::optional<AuthSession> KeychainSessionStore::load() const
{
    const platform::KeychainMatches matches = keychain_->copyMatching(baseQuery());
    if (matches.status == KeychainStatus::itemNotFound)
        return std::nullopt;
    // Throwing keeps a locked keyring from looking like a signed-out user and from reaching the
    // delete below. Success without items counts as unreadable too.
    if (matches.status != KeychainStatus::success || matches.items.empty())
        throw AuthError::sessionUnreadable();
    const platform::Bytes &data = matches.items.front().data;
    const QByteArray bytes(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
    if (auto session = decodeSession(bytes))
        return session;
    // Unreadable leftovers are dropped quietly: the user simply signs in again.
    keychain_->delete_(baseQuery());
    return std::nullopt;
}

void KeychainSessionStore::save(const AuthSession &session) const
{
    const QByteArray json = encodeSession(session);
    const platform::Bytes data(json.begin(), json.end());
    // Updating first replaces the data of an existing item in place. Only itemNotFound leads on to
    // add; another status throws without trying it.
    const KeychainStatus updated = keychain_->update(baseQuery(), data);
    if (updated == KeychainStatus::success)
        return;
    if (updated != KeychainStatus::itemNotFound)
        throw AuthError::persistenceFailed();
    const platform::KeychainQuery query = baseQuery();
    platform::KeychainItem item;
    item.itemClass = query.itemClass;
    item.attributes = query.attributes;
    item.attributes.label = "Quorvel account session";
    item.data = data;
    if (keychain_->add(item) != KeychainStatus::success)
        throw AuthError::persistenceFailed();
}

void KeychainSessionStore::remove() const
{
    const KeychainStatus status = keychain_->delete_(baseQuery());
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
        throw AuthError::persistenceFailed();
}

} // namespace quorvel::accounts
