/*
 * Stores byte keys and values in a single SQLite table. The constructor opens the database,
 * creates the table and prepares one insert and one lookup, which later writes and reads reuse.
 * Single and batched writes share the same bind-and-step path and differ only in the transaction
 * around it. A result that check() does not expect becomes an exception carrying SQLite's message.
 */
#include "bench/sqlite_table.h"

#include <sqlite3.h>
#include <stdexcept>

namespace {

// Most calls succeed with SQLITE_OK, but a finished step reports SQLITE_DONE, hence the parameter.
void check(int result, sqlite3* db, int expected = SQLITE_OK) {
    if (result != expected) {
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
}

} // namespace

SqliteTable::SqliteTable(const QString& path) {
    check(sqlite3_open(path.toUtf8().constData(), &db_), db_);
    execute("PRAGMA journal_mode=WAL");
    // WAL's usual setting: commits are not flushed one by one, as box appends are not.
    execute("PRAGMA synchronous=NORMAL");
    // Must come before the prepares below, which fail if the table does not exist.
    execute("CREATE TABLE IF NOT EXISTS kv (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID");
    check(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)", -1, &insert_,
                             nullptr),
          db_);
    check(sqlite3_prepare_v2(db_, "SELECT value FROM kv WHERE key = ?", -1, &select_, nullptr), db_);
}

SqliteTable::~SqliteTable() {
    // Statements go first: sqlite3_close refuses a connection that still has some open.
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
}

void SqliteTable::execute(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }

void SqliteTable::bindAndStep(const QByteArray& key, const QByteArray& value) {
    // SQLITE_STATIC makes no copy; the caller's arrays outlive the step that reads them.
    sqlite3_bind_blob(insert_, 1, key.constData(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, value.constData(), static_cast<int>(value.size()), SQLITE_STATIC);
    check(sqlite3_step(insert_), db_, SQLITE_DONE);
    // A stepped statement takes new bindings only after a reset.
    sqlite3_reset(insert_);
}

void SqliteTable::put(const QByteArray& key, const QByteArray& value) { bindAndStep(key, value); }

void SqliteTable::putBatch(const std::vector<std::pair<QByteArray, QByteArray>>& batch) {
    execute("BEGIN");
    for (const auto& [key, value] : batch) {
        bindAndStep(key, value);
    }
    execute("COMMIT");
}

// A missing key and a stored empty value both come back as an empty array.
QByteArray SqliteTable::get(const QByteArray& key) {
    sqlite3_bind_blob(select_, 1, key.constData(), static_cast<int>(key.size()), SQLITE_STATIC);
    QByteArray value;
    if (sqlite3_step(select_) == SQLITE_ROW) {
        // Copied before the reset, which invalidates the column's pointer.
        value = QByteArray(static_cast<const char*>(sqlite3_column_blob(select_, 0)),
                           sqlite3_column_bytes(select_, 0));
    }
    sqlite3_reset(select_);
    return value;
}

std::size_t SqliteTable::loadAll() {
    sqlite3_stmt* all = nullptr;
    check(sqlite3_prepare_v2(db_, "SELECT key, value FROM kv", -1, &all, nullptr), db_);
    std::vector<std::pair<QByteArray, QByteArray>> rows;
    while (sqlite3_step(all) == SQLITE_ROW) {
        rows.emplace_back(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(all, 0)), sqlite3_column_bytes(all, 0)),
            QByteArray(static_cast<const char*>(sqlite3_column_blob(all, 1)), sqlite3_column_bytes(all, 1)));
    }
    sqlite3_finalize(all);
    return rows.size();
}

QString SqliteTable::synchronousMode() {
    sqlite3_stmt* pragma = nullptr;
    check(sqlite3_prepare_v2(db_, "PRAGMA synchronous", -1, &pragma, nullptr), db_);
    const int mode = sqlite3_step(pragma) == SQLITE_ROW ? sqlite3_column_int(pragma, 0) : -1;
    sqlite3_finalize(pragma);
    static const char* const kNames[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    return mode >= 0 && mode < 4 ? QString(kNames[mode]) : QString::number(mode);
}
