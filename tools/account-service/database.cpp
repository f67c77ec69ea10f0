/*
 * Wraps SQLite's C calls in objects that own their handles; failed opens, prepares, steps and exec
 * calls surface as DatabaseError. A thread takes its Database from ConnectionPool::local(),
 * prepares a Statement, binds its parameters, and then steps through the rows or calls run(). A
 * Transaction around several statements makes them one unit, undone unless commit() is reached.
 * Connections share the database file but no handle, so the pool's map is the one structure here
 * that needs a mutex.
 */
#include "database.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::accountservice {

Statement::Statement(sqlite3 *db, std::string_view sql) : db_(db)
{
    if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &statement_, nullptr) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(db));
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

Statement &Statement::bind(int index, std::string_view text)
{
    // Parameters count from 1, while the columns read after step() count from 0. SQLITE_TRANSIENT
    // has SQLite copy the bytes, so the caller's string may be gone before step().
    sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bind(int index, std::int64_t number)
{
    sqlite3_bind_int64(statement_, index, number);
    return *this;
}

Statement &Statement::bindOptional(int index, const std::optional<std::string> &text)
{
    // An empty string is bound as empty text; only nullopt becomes NULL.
    if (text)
        return bind(index, std::string_view(*text));
    sqlite3_bind_null(statement_, index);
    return *this;
}

Statement &Statement::bindBlob(int index, std::string_view bytes)
{
    sqlite3_bind_blob(statement_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Statement::step()
{
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    throw DatabaseError(sqlite3_errmsg(db_));
}

void Statement::run()
{
    // Rows are discarded, but stepping to the end is what completes the statement.
    while (step()) {
    }
}

std::string Statement::text(int column) const
{
    // The text is fetched before its size, because the fetch may convert the value and change its
    // length. NULL comes back as an empty string; optionalText() keeps the two apart.
    const auto *value = sqlite3_column_text(statement_, column);
    return value ? std::string(reinterpret_cast<const char *>(value), size_t(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::blob(int column) const
{
    const void *data = sqlite3_column_blob(statement_, column);
    return data ? std::string(static_cast<const char *>(data), size_t(sqlite3_column_bytes(statement_, column)))
                : std::string();
}

Database::Database(const std::string &path)
{
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message, which
        // is therefore copied before the handle is closed.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw DatabaseError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA journal_mode = WAL");
    // With WAL this survives a crash of the service; only a power cut can lose the newest
    // commits. A commit then costs no fsync.
    exec("PRAGMA synchronous = NORMAL");
}

Database::~Database()
{
    sqlite3_close(db_);
}

void Database::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError(message);
    }
}

Transaction::Transaction(Database &db) : db_(db)
{
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // Bypasses Database::exec(), whose exception would end the process if it left a destructor.
    if (open_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    // Reached only if COMMIT succeeded; otherwise the destructor still rolls back.
    open_ = false;
}

ConnectionPool::ConnectionPool(const std::string &path) : path_(path)
{
    // SQLite gives each ":memory:" connection a database of its own, so threads could not share
    // one; a real file lets them.
    if (path_ == ":memory:") {
        const char *tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-account-service.XXXXXX";
        if (!mkdtemp(folder.data()))
            throw DatabaseError("cannot make a temporary folder for the database");
        temporaryFolder_ = folder;
        path_ = folder + "/accounts.sqlite";
    }
    // Created before SQLite opens it, so it never exists with wider permissions; SQLite gives
    // its -wal and -shm files the same mode.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw DatabaseError("cannot create " + path_);
    ::close(fd);
}

ConnectionPool::~ConnectionPool()
{
    // Connections close before their files are removed.
    connections_.clear();
    if (!temporaryFolder_.empty()) {
        for (const char *suffix : {"", "-wal", "-shm"})
            ::unlink((path_ + suffix).c_str());
        ::rmdir(temporaryFolder_.c_str());
    }
}

Database &ConnectionPool::local()
{
    std::lock_guard lock(mutex_);
    // The lock covers lookup and opening. The returned reference outlives it, since a rehash moves
    // the unique_ptr and not the Database.
    auto &connection = connections_[std::this_thread::get_id()];
    if (!connection)
        connection = std::make_unique<Database>(path_);
    return *connection;
}

} // namespace quorvel::accountservice
