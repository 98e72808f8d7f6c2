#pragma once
// A thin layer over the SQLite C interface for the embedded store: owned
// connections and statements, values always bound as parameters, failures
// as exceptions that carry SQLite's own message. Internal to ActivityKit.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::sqlite {

struct Failure : std::runtime_error {
    explicit Failure(const std::string& message, int code = SQLITE_ERROR)
        : std::runtime_error(message)
        , code(code)
    {
    }
    // SQLite's primary result code (SQLITE_BUSY, ...).
    int code;
    bool busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&&) = default;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bindOptional(int index, const std::optional<std::int64_t>& value);
    Statement& bindOptional(int index, const std::optional<std::string>& value);
    Statement& bindNull(int index);

    // True while there is a row to read.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::string text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    std::optional<std::string> optionalText(int column) const;

    // Ready to run again: rewound, parameters unbound.
    void reset();

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// A prepared statement lent for one use; rewound when the use ends, so that
// no statement keeps a read transaction open between uses.
class Use {
public:
    explicit Use(Statement& statement)
        : statement_(&statement)
    {
    }
    ~Use() { statement_->reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() const { return statement_; }
    Statement& operator*() const { return *statement_; }

private:
    Statement* statement_;
};

// An open database with the statements it has run, each prepared once.
// Every open connection is on a list, so that a thread about to idle can give
// back the pages its connections keep cached (releaseCachedPages).
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db)
        : db_(db)
    {
        enlist(db);
    }

    sqlite3* get() const { return db_.get(); }
    explicit operator bool() const { return db_ != nullptr; }
    // Closes the database (and its statements), taking `db` in its place.
    void reset(sqlite3* db = nullptr)
    {
        statements_.clear();
        db_.reset(db);
        enlist(db);
    }

    // The statement for `sql`, prepared on its first use and kept. `sql` must
    // live as long as the connection (a literal, or a static string): it is
    // looked up by its address.
    Use prepared(const char* sql);

private:
    static void enlist(sqlite3* db);
    struct Close {
        void operator()(sqlite3* db) const; // off the list, then closed
    };
    std::unique_ptr<sqlite3, Close> db_;
    // Declared after the database: statements are finalized before it closes.
    std::unordered_map<const char*, Statement> statements_;
};

// Gives back the page cache of each connection that this thread opened,
// keeping their statements and schema; the pages are read again from the
// file when next needed. Connections of other threads are left alone, so
// this never waits for a thread in the middle of a write. The bytes freed.
std::size_t releaseCachedPages();

// Writes back into the database what the log of each connection that this
// thread opened holds, as far as no reader still needs it, without waiting
// for anyone; the log then starts over from its beginning.
void checkpointLogs();

// Runs statements that take no parameters and return no rows.
void exec(sqlite3* db, const char* sql);

// One write: BEGIN IMMEDIATE on construction, so the writer lock is taken
// before anything is read; rolled back unless committed.
class Transaction {
public:
    // With its BEGIN and COMMIT prepared once.
    explicit Transaction(Connection& db);
    // On a bare database, prepared each time.
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    sqlite3* db_;
    Connection* prepared_ = nullptr;
    bool open_ = true;
};

} // namespace platform::sqlite
