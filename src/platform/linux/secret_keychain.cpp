/*
 * Stores, finds, changes and deletes keychain items in the Secret Service through libsecret's
 * blocking calls. Each operation checks the attributes, takes the mutex and opens a Session, which
 * carries the service, the status and one deadline shared by all its calls. Look-ups go through
 * search(), which asks by attributes, refuses locked items and filters the answer again with the
 * query. Attributes are stored as text, so tags travel as hex and classes as fixed words. Failures
 * are recorded by check() or fail(), and later steps run only while the session is ok.
 */
#include "platform/linux/secret_keychain.h"

// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <libsecret/secret.h>

#include <QLoggingCategory>

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>

namespace quorvel::platform {

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "com.nimbel.tessaro.Keychain")

constexpr const char *classAttribute = "class";
constexpr const char *labelAttribute = "label";
constexpr const char *serviceAttribute = "service";
constexpr const char *accountAttribute = "account";
constexpr const char *applicationTagAttribute = "application-tag";
constexpr const char *contentType = "application/octet-stream";

// These words are stored with every item and searched for, so changing one would leave earlier
// items unfindable.
const char *classText(KeychainItemClass itemClass)
{
    switch (itemClass) {
    case KeychainItemClass::genericPassword: return "generic-password";
    case KeychainItemClass::key: return "key";
    case KeychainItemClass::certificate: return "certificate";
    }
    return "";
}

// Tries each class against classText, so the words are spelled in one place only. Null or unknown
// text gives none.
std::optional<KeychainItemClass> classFromText(const char *text)
{
    for (auto itemClass : {KeychainItemClass::genericPassword, KeychainItemClass::key, KeychainItemClass::certificate}) {
        if (text && std::string_view(text) == classText(itemClass))
            return itemClass;
    }
    return std::nullopt;
}

// Two lowercase digits a byte, high half first: 0xA3 becomes "a3". Searches compare this text, so
// another spelling would no longer match the tags already stored.
std::string toHex(const Bytes &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Accepts just what toHex writes: an odd length or a character outside 0-9 and a-f, capitals
// included, gives none. "a3" gives 10 << 4 | 3 = 163.
std::optional<Bytes> fromHex(std::string_view text)
{
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
// Frees the list and drops one reference on each item, so an item that is to outlive the list
// needs a reference of its own.
struct ItemListFree {
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Cancels the operation's cancellable once the limit has passed, so that no call can hang on a
// prompt or on a service that does not answer.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new())
        , watchdog_([this, limit](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is always false, so a spurious wake does not end the wait: only the
            // limit or a stop request does. The mutex is there because the wait needs one; it
            // guards no shared data.
            wake.wait_for(lock, stop, limit, [] { return false; });
            if (!stop.stop_requested()) {
                // Set before cancelling: the blocked call may return on its own thread at once,
                // and statusOf must by then see the deadline as expired.
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        })
    {
    }
    ~Deadline()
    {
        // The thread has to be finished before the cancellable is released. The jthread's own
        // destructor would also join, but only after this body and its unref.
        watchdog_.request_stop();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    GCancellable *cancellable() const { return cancellable_; }
    bool expired() const { return expired_; }

private:
    GCancellable *cancellable_;
    std::atomic<bool> expired_ = false;
    // Declared last, because the thread starts on construction and uses the two members above.
    std::jthread watchdog_;
};

// An error of libsecret, GIO or D-Bus as a status.
KeychainStatus statusOf(const GError *error, const Deadline &deadline)
{
    // Asked first, because a call cut short by the deadline reports G_IO_ERROR_CANCELLED, which
    // would end as ioError below.
    if (deadline.expired())
        return KeychainStatus::notAvailable;
    // Codes are numbered separately in each domain, so a code means nothing until its domain is
    // known.
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return KeychainStatus::duplicateItem;
        default: return KeychainStatus::ioError;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // These all say that nobody answers on the bus: the service is not there, cannot be
        // started or stays silent.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return KeychainStatus::notAvailable;
        default: return KeychainStatus::ioError;
        }
    }
    if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED)
        return KeychainStatus::notAvailable;    // no session bus to talk to, or it went away
    return KeychainStatus::ioError;
}

} // namespace

// The schema holds a bare pointer to its name, so the string is kept beside it for as long as the
// schema is used.
struct SecretKeychain::SchemaHolder {
    std::string name;
    SecretSchema schema{};
};

namespace {

// What one operation holds: its deadline and the service, with the error of whatever failed.
struct Session {
    // The clock starts here, so reaching the service counts against the limit too. Any failure to
    // reach it is notAvailable, whatever the error says; the error is kept for finish() to log.
    Session(const SecretKeychain::Options &options, const char *operation)
        : operation(operation)
        , deadline(options.operationLimit)
    {
        service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error));
        if (!service)
            status = KeychainStatus::notAvailable;
    }
    ~Session() { g_clear_error(&error); }

    bool ok() const { return status == KeychainStatus::success; }

    // For failures that come without a GError. It returns the status so that a caller can leave
    // with it, and unlike finish() it logs nothing.
    KeychainStatus fail(KeychainStatus failure)
    {
        status = failure;
        return status;
    }

    // Turns a failed call's error into the session's status; true when the call succeeded.
    bool check(bool succeeded)
    {
        // Callers for which a null result is a valid answer pass true, so that the error alone
        // decides. A failure that left no error becomes ioError.
        if (succeeded && !error)
            return true;
        status = error ? statusOf(error, deadline) : KeychainStatus::ioError;
        return false;
    }

    // Ends an operation: logs a failure, with libsecret's message if there is one, and hands back
    // the status.
    KeychainStatus finish()
    {
        if (error)
            qCWarning(lcKeychain) << "Secret Service" << operation << "failed:" << error->message;
        else if (!ok())
            qCWarning(lcKeychain) << "Secret Service" << operation << "failed with status" << toRaw(status);
        return status;
    }

    const char *operation;
    Deadline deadline;
    // GLib wants this null when a call begins, so no further call may be given it after one has
    // failed. That is why the loops below test ok() before each step.
    GError *error = nullptr;
    ServicePtr service;
    KeychainStatus status = KeychainStatus::success;
};

// Only attributes that are set go in, so a missing one does not narrow a search; the class always
// goes in. The table frees its keys and values with g_free, hence the copies made by g_strdup.
AttributesPtr attributeTable(KeychainItemClass itemClass, const KeychainAttributes &attributes)
{
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    const auto put = [&](const char *name, const std::string &value) {
        g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.c_str()));
    };
    put(classAttribute, classText(itemClass));
    if (attributes.label)
        put(labelAttribute, *attributes.label);
    if (attributes.service)
        put(serviceAttribute, *attributes.service);
    if (attributes.account)
        put(accountAttribute, *attributes.account);
    // A tag is raw bytes, while the service takes attribute values as text.
    if (attributes.applicationTag)
        put(applicationTagAttribute, toHex(*attributes.applicationTag));
    return table;
}

// The item's class and attributes; none for an item of the schema that we did not write.
std::optional<KeychainItem> itemOf(SecretItem *secretItem)
{
    AttributesPtr table(secret_item_get_attributes(secretItem));
    const auto value = [&](const char *name) -> std::optional<std::string> {
        const auto *text = static_cast<const char *>(g_hash_table_lookup(table.get(), name));
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    const auto itemClass = classFromText(value(classAttribute).value_or("").c_str());
    if (!itemClass)
        return std::nullopt;
    KeychainItem item{.itemClass = *itemClass};
    item.attributes.label = value(labelAttribute);
    item.attributes.service = value(serviceAttribute);
    item.attributes.account = value(accountAttribute);
    if (const auto tag = value(applicationTagAttribute)) {
        // A tag that is not valid hex rules out the whole item, rather than passing it on as one
        // without a tag.
        item.attributes.applicationTag = fromHex(*tag);
        if (!item.attributes.applicationTag)
            return std::nullopt;
    }
    return item;
}

} // namespace

SecretKeychain::SecretKeychain()
    : SecretKeychain(Options{})
{
}

SecretKeychain::SecretKeychain(Options options)
    : options_(std::move(options))
    , schema_(std::make_unique<SchemaHolder>())
{
    // The name is copied before its pointer is taken; assigning to it again later could leave the
    // schema with a stale pointer.
    schema_->name = options_.schemaName;
    schema_->schema.name = schema_->name.c_str();
    // With no flags set, the schema's name takes part in matching, so items stored under a
    // different name are not found.
    schema_->schema.flags = SECRET_SCHEMA_NONE;
    const char *names[] = {classAttribute, labelAttribute, serviceAttribute, accountAttribute, applicationTagAttribute};
    // The remaining slots are zero from the schema's initializer, and the first null name ends the
    // list. A new attribute has to be added here, in attributeTable and in itemOf.
    for (std::size_t i = 0; i < std::size(names); ++i)
        schema_->schema.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretKeychain::~SecretKeychain() = default;

namespace {

// The stored items the query selects, all unlocked; with their data when asked.
std::vector<KeychainItem> search(Session &session, const SecretSchema &schema,
                                 const KeychainQuery &query, bool withData, ItemListPtr *found = nullptr);

} // namespace

KeychainMatches SecretKeychain::copyMatching(const KeychainQuery &query)
{
    if (!hasStorableAttributes(query.attributes))
        return {KeychainStatus::param, {}};
    // Taken before the Session is made, so that waiting for another operation does not use up this
    // one's time limit.
    std::lock_guard lock(mutex_);
    Session session(options_, "look-up");
    KeychainMatches matches;
    if (session.ok())
        matches.items = search(session, schema_->schema, query, true);
    // An empty result also comes from a failed search, so ok() is asked again before it is read as
    // "not found".
    if (session.ok() && matches.items.empty())
        session.fail(KeychainStatus::itemNotFound);
    // Finding nothing is an ordinary answer, so it bypasses finish() and its warning.
    matches.status = session.status == KeychainStatus::itemNotFound ? session.status : session.finish();
    if (matches.status != KeychainStatus::success)
        matches.items.clear();
    return matches;
}

KeychainStatus SecretKeychain::add(const KeychainItem &item)
{
    if (!hasStorableAttributes(item.attributes))
        return KeychainStatus::param;
    std::lock_guard lock(mutex_);
    Session session(options_, "add");
    if (!session.ok())
        return session.finish();

    // Selects the candidates for a duplicate. A password is looked up by service and account
    // alone, so one stored under another label still turns up; keys and certificates go by all
    // their attributes. isSameKeychainItem then decides.
    KeychainQuery sameKind{.itemClass = item.itemClass};
    if (item.itemClass == KeychainItemClass::genericPassword) {
        sameKind.attributes.service = item.attributes.service;
        sameKind.attributes.account = item.attributes.account;
    } else {
        sameKind.attributes = item.attributes;
    }
    // Secrets are loaded for keys and certificates only; a stored password reaches the comparison
    // with empty data.
    const auto stored = search(session, schema_->schema, sameKind, item.itemClass != KeychainItemClass::genericPassword);
    if (!session.ok())
        return session.finish();
    for (const auto &other : stored) {
        if (isSameKeychainItem(item, other))
            return session.fail(KeychainStatus::duplicateItem);
    }

    // Null without an error means that there is no default collection. So check(true) looks at the
    // error alone, and null gets its own status after it.
    CollectionPtr collection(secret_collection_for_alias_sync(session.service.get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, session.deadline.cancellable(),
                                                              &session.error));
    if (!session.check(true))
        return session.finish();
    if (!collection)
        return session.fail(KeychainStatus::notAvailable);    // making a default collection needs the user
    if (secret_collection_get_locked(collection.get()))
        return session.fail(KeychainStatus::interactionNotAllowed);

    const auto attributes = attributeTable(item.itemClass, item.attributes);
    // The name shown for the item: its label, or else service and account with a space between,
    // such as "mail anna".
    const std::string shownLabel = item.attributes.label.value_or(item.attributes.service.value_or("") + " "
                                                                  + item.attributes.account.value_or(""));
    static constexpr char empty[] = "";
    // An empty vector may return a null data pointer, so a static empty string is passed in its
    // place.
    ValuePtr value(secret_value_new(item.data.empty() ? empty : reinterpret_cast<const gchar *>(item.data.data()),
                                    static_cast<gssize>(item.data.size()), contentType));
    // With SECRET_ITEM_CREATE_NONE an item with equal attributes is not replaced. The search for
    // duplicates above ran under the same lock, so another add on this object cannot slip in
    // between.
    ItemPtr created(secret_item_create_sync(collection.get(), &schema_->schema, attributes.get(), shownLabel.c_str(),
                                            value.get(), SECRET_ITEM_CREATE_NONE, session.deadline.cancellable(),
                                            &session.error));
    session.check(created != nullptr);
    return session.finish();
}

KeychainStatus SecretKeychain::update(const KeychainQuery &query, const Bytes &data)
{
    if (!hasStorableAttributes(query.attributes))
        return KeychainStatus::param;
    std::lock_guard lock(mutex_);
    Session session(options_, "update");
    ItemListPtr found;
    // The second ok() runs after the search and tells "nothing found" from "search failed". A
    // failure falls through with `found` still null, skips the loop and is reported by finish().
    if (session.ok() && search(session, schema_->schema, query, false, &found).empty() && session.ok())
        return KeychainStatus::itemNotFound;
    static constexpr char empty[] = "";
    ValuePtr value(secret_value_new(data.empty() ? empty : reinterpret_cast<const gchar *>(data.data()),
                                    static_cast<gssize>(data.size()), contentType));
    // Every match gets the same data. The loop stops at the first failure, and items already
    // written keep the new data.
    for (GList *node = found.get(); node && session.ok(); node = node->next) {
        session.check(secret_item_set_secret_sync(static_cast<SecretItem *>(node->data), value.get(),
                                                  session.deadline.cancellable(), &session.error));
    }
    return session.finish();
}

KeychainStatus SecretKeychain::delete_(const KeychainQuery &query)
{
    if (!hasStorableAttributes(query.attributes))
        return KeychainStatus::param;
    std::lock_guard lock(mutex_);
    Session session(options_, "delete");
    ItemListPtr found;
    if (session.ok() && search(session, schema_->schema, query, false, &found).empty() && session.ok())
        return KeychainStatus::itemNotFound;
    // All matches are deleted, one call each under the shared deadline. After a failure the rest
    // are left alone, and those already deleted stay deleted.
    for (GList *node = found.get(); node && session.ok(); node = node->next) {
        session.check(secret_item_delete_sync(static_cast<SecretItem *>(node->data), session.deadline.cancellable(),
                                              &session.error));
    }
    return session.finish();
}

namespace {

// The service narrows by stored attributes, and query.matches has the last word on each item. An
// empty result can mean no match or a failure, so callers have to look at the session's status.
std::vector<KeychainItem> search(Session &session, const SecretSchema &schema,
                                 const KeychainQuery &query, bool withData, ItemListPtr *found)
{
    const auto attributes = attributeTable(query.itemClass, query.attributes);
    // Without SECRET_SEARCH_ALL at most one item would come back. SECRET_SEARCH_UNLOCK is not
    // asked for, so locked items arrive still locked.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (withData ? SECRET_SEARCH_LOAD_SECRETS : 0));
    ItemListPtr items(secret_service_search_sync(session.service.get(), &schema, attributes.get(), flags,
                                                 session.deadline.cancellable(), &session.error));
    // A null list is simply an empty one here, so only the error counts.
    if (!session.check(true))
        return {};
    std::vector<KeychainItem> matches;
    ItemListPtr kept;
    for (GList *node = items.get(); node; node = node->next) {
        auto *secretItem = static_cast<SecretItem *>(node->data);
        // This comes before the query is applied, so one locked item fails the whole search even
        // if query.matches would have passed over it.
        if (secret_item_get_locked(secretItem)) {
            session.fail(KeychainStatus::interactionNotAllowed);    // reading or changing it would prompt
            return {};
        }
        auto item = itemOf(secretItem);
        if (!item || !query.matches(*item))
            continue;
        if (withData) {
            ValuePtr secret(secret_item_get_secret(secretItem));
            if (!secret) {
                session.fail(KeychainStatus::ioError);
                return {};
            }
            gsize length = 0;
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(secret_value_get(secret.get(), &length));
            // Copied out, because the bytes belong to the secret value, which is released at the
            // end of this block.
            item->data.assign(bytes, bytes + length);
        }
        matches.push_back(std::move(*item));
        // The list `items` drops its references on return, so each kept item gets one of its own.
        // Prepending reverses the order: A, B, C in `matches` are C, B, A here, so the two must
        // not be paired by position.
        kept.reset(g_list_prepend(kept.release(), g_object_ref(secretItem)));
    }
    // Reached only on success: the early returns leave the caller's list untouched. When no list
    // was asked for, the extra references are dropped on return.
    if (found)
        *found = std::move(kept);
    return matches;
}

} // namespace

} // namespace quorvel::platform
