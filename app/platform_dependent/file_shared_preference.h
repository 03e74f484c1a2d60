#pragma once

#include "app/platform_dependent/shared_preference.h"

#include <QJsonObject>

// The Linux store: one JSON file, user-only and replaced atomically on every write. All parts
// of a key but the last form its sub key (joined with "\"), the last part names the value.
// Every operation reads the file afresh, so store objects never hold stale values. A missing or
// damaged file reads as empty; one that exists but cannot be opened throws UnreadableError.
class FileSharedPreference final : public SharedPreference {
public:
    explicit FileSharedPreference(QString storeFile);

    // "~/.config/Zorvan/preferences.json".
    static QString defaultFile();

    std::optional<QString> getString(const Key& key) override;
    void setString(const Key& key, const QString& value) override;
    std::optional<QByteArray> getBytes(const Key& key) override;
    void setBytes(const Key& key, const QByteArray& value) override;
    std::optional<qint64> getInt64(const Key& key) override;
    void setInt64(const Key& key, qint64 value) override;
    void remove(const Key& key) override;

private:
    std::optional<QString> read(const Key& key, const QString& kind);
    void write(const Key& key, const QString& kind, const QString& value);
    QJsonObject load() const;
    std::optional<QJsonObject> loadForWrite() const;
    void save(const QJsonObject& root) const;

    QString file_;
};
