#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A key/value table in SQLite's WAL mode: the comparison the box store is measured against.
class SqliteTable {
public:
    explicit SqliteTable(const QString& path);
    ~SqliteTable();
    SqliteTable(const SqliteTable&) = delete;
    SqliteTable& operator=(const SqliteTable&) = delete;

    // One transaction per call.
    void put(const QByteArray& key, const QByteArray& value);
    // One transaction for the whole batch.
    void putBatch(const std::vector<std::pair<QByteArray, QByteArray>>& batch);
    QByteArray get(const QByteArray& key);
    // Reads every row; returns how many there were.
    std::size_t loadAll();
    QString synchronousMode();

private:
    void execute(const char* sql);
    void bindAndStep(const QByteArray& key, const QByteArray& value);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};
