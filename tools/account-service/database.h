#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace quorvel::accountservice {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement; values are always bound, never spliced into the SQL.
class Statement {
public:
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, std::int64_t number);
    Statement &bindOptional(int index, const std::optional<std::string> &text);
    Statement &bindBlob(int index, std::string_view bytes);

    // True while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const;
    std::string blob(int column) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *statement_ = nullptr;
};

// One connection. A file database is switched to write-ahead logging, so readers on other
// connections never wait for a writer.
class Database {
public:
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const char *sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    int changes() const { return sqlite3_changes(db_); }
    sqlite3 *handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// BEGIN IMMEDIATE on construction: the write lock is taken up front, so two writers never both
// read first and then deadlock on the upgrade. Rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Database &db_;
    bool open_ = true;
};

// A connection per thread to one database file: the server's workers run their statements side
// by side, and SQLite serialises only the writes.
class ConnectionPool {
public:
    // Creates the file readable by its owner only. `path` ":memory:" stands for a private
    // temporary file that is removed with the pool.
    explicit ConnectionPool(const std::string &path);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // This thread's connection, opened on first use.
    Database &local();

private:
    std::string path_;
    std::string temporaryFolder_;
    std::mutex mutex_;
    std::unordered_map<std::thread::id, std::unique_ptr<Database>> connections_;
};

} // namespace quorvel::accountservice
