// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "support/private_session_bus.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace quorvel::testing {

// Makes the bus in a fixed order: configuration, daemon, wait for its address, then the
// environment variable. Throws if the configuration cannot be written.
PrivateSessionBus::PrivateSessionBus()
{
    // The socket lies in the temporary directory, so the address is known before the daemon runs
    // and can go into its configuration.
    const auto socket = directory.filePath("bus");
    address = "unix:path=" + socket;
    QFile config(directory.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the test bus's configuration");
    config.write(QStringLiteral("<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                     .arg(address)
                     .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    config.close();
    // The daemon prints its address once it listens. Its socket file is there a moment sooner,
    // between the bind and the listen, when a connection is refused.
    bus.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
    bus.waitForStarted();
    QByteArray printed;
    // The address may arrive in pieces, hence the loop up to the newline. It also ends when the
    // daemon exits or stays quiet for 30 seconds.
    while (!printed.contains('\n') && bus.waitForReadyRead(30'000))
        printed += bus.readAllStandardOutput();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The check for a positive pid matters: kill() with 0 would signal this process's whole group.
    if (keyringOwner_ > 0)
        ::kill(keyringOwner_, SIGCONT);
    // Both processes end here, the keyring before the bus it talks to. `directory` is declared
    // before them and so is removed after they are gone.
    for (auto *process : {&keyring, &bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

bool PrivateSessionBus::startKeyring()
{
    auto environment = QProcessEnvironment::systemEnvironment();
    // Home, data and runtime folders all move under the temporary directory, so the daemon does
    // not use the user's own keyring files. Only the child's environment changes.
    for (const auto &[name, folder] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_RUNTIME_DIR", "run"}}) {
        QDir(directory.path()).mkpath(folder);
        environment.insert(name, directory.filePath(folder));
    }
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    // A runtime directory must be open to its owner alone, which mkpath does not ensure.
    QFile::setPermissions(directory.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    keyring.setProcessEnvironment(environment);
    keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!keyring.waitForStarted())
        return false;
    keyring.write("quorvel-test");
    keyring.waitForBytesWritten();
    // With --unlock the daemon reads the password from standard input up to its end, so the
    // channel has to be closed.
    keyring.closeWriteChannel();
    // A started process has not yet taken its name on the bus, so this polls for the name.
    const bool owned = eventually([&] { return serviceOwned(); });
    if (owned)
        return true;
    ADD_FAILURE() << "gnome-keyring-daemon did not start: " << keyring.readAllStandardError().toStdString();
    return false;
}

bool PrivateSessionBus::lockKeyring()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    // Without a default collection the result is false, and a failure is reported only if
    // libsecret set an error.
    if (collection) {
        GList *objects = g_list_append(nullptr, collection);
        // The call returns how many objects it locked, so 1 means the one collection in the list.
        // Freeing the list leaves the collection's own reference, which is dropped separately.
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_object_unref(service);
    return locked;
}

// Asks through a separate dbus-send process given the address, so this process's own bus
// connection plays no part. A query that fails prints no "boolean true" and counts as not owned.
bool PrivateSessionBus::serviceOwned()
{
    QProcess query;
    query.start("dbus-send", {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    query.waitForFinished();
    return query.readAllStandardOutput().contains("boolean true");
}

int PrivateSessionBus::itemsWithService(const std::string &name)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    // The table has no destroy functions: it borrows the literal and `name`, which both outlive
    // the synchronous search.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(name.c_str()));
    // Without SECRET_SEARCH_ALL the search would return at most one item, and the count would be
    // wrong.
    GList *items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) {
        // Not a failure by itself: an item found may go before its properties are read.
        g_error_free(error);
        return -1;
    }
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

bool PrivateSessionBus::pauseKeyring()
{
    // The pid is kept for resumeKeyring() and the destructor, since both must signal the same
    // process.
    keyringOwner_ = serviceOwner();
    return keyringOwner_ > 0 && ::kill(keyringOwner_, SIGSTOP) == 0;
}

bool PrivateSessionBus::resumeKeyring()
{
    // The pid is reset as it is used, so a second resume returns false and the destructor sends no
    // further signal.
    return keyringOwner_ > 0 && ::kill(std::exchange(keyringOwner_, 0), SIGCONT) == 0;
}

pid_t PrivateSessionBus::serviceOwner()
{
    // The daemon that owns the service may be a child of the one started: the owner is asked.
    QProcess query;
    query.start("dbus-send", {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    query.waitForFinished();
    const QString reply = QString::fromUtf8(query.readAllStandardOutput());
    // A reply holds a line such as "   uint32 4321": skipping the marker's 7 characters and
    // trimming leaves 4321. Without the marker the owner is 0, which is reported as a failure.
    const qsizetype at = reply.indexOf(QStringLiteral("uint32 "));
    const pid_t owner = at < 0 ? 0 : pid_t(reply.mid(at + 7).trimmed().toLongLong());
    if (owner <= 0)
        ADD_FAILURE() << "cannot find the keyring's process: " << reply.toStdString();
    return owner;
}

bool PrivateSessionBus::stopKeyring()
{
    const pid_t owner = serviceOwner();
    if (owner <= 0 || ::kill(owner, SIGKILL) != 0)
        return false;
    keyring.waitForFinished();
    // The bus releases the name once it sees the connection close, which can come after the
    // process's end, so this polls.
    return eventually([&] { return !serviceOwned(); });
}

} // namespace quorvel::testing
