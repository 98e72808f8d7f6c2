#include "ActivityKit/Sqlite.h"

namespace platform::sqlite {

namespace {
[[noreturn]] void fail(sqlite3* db)
{
    throw Failure(sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff);
}
} // namespace

Statement::Statement(sqlite3* db, std::string_view sql)
    : db_(db)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        fail(db);
    stmt_.reset(raw);
}

Statement& Statement::bind(int index, std::string_view text)
{
    if (sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_.get(), index, value) != SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bindOptional(int index, const std::optional<std::int64_t>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bindOptional(int index, const std::optional<std::string>& value)
{
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

Statement& Statement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK)
        fail(db_);
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_);
}

void Statement::run()
{
    while (step()) { }
}

std::string Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    int n = sqlite3_column_bytes(stmt_.get(), column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(stmt_.get(), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const
{
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

void Statement::reset()
{
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

Use Connection::prepared(const char* sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.emplace(sql, Statement(db_.get(), sql)).first;
    return Use(it->second);
}

void exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw Failure(text, sqlite3_errcode(db) & 0xff);
    }
}

Transaction::Transaction(Connection& db)
    : db_(db.get())
    , prepared_(&db)
{
    prepared_->prepared("BEGIN IMMEDIATE")->run();
}

Transaction::Transaction(sqlite3* db)
    : db_(db)
{
    exec(db_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // A failed COMMIT may leave the transaction open; a failed BEGIN leaves
    // none, and then ROLLBACK merely reports that.
    if (open_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    if (prepared_)
        prepared_->prepared("COMMIT")->run();
    else
        exec(db_, "COMMIT");
    open_ = false;
}

} // namespace platform::sqlite
