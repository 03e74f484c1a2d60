#pragma once

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

// Small per-user values (remembered user id, analytics client id, per-user markers) whose keys
// are lists of text parts. Each value keeps its kind; reading it as another kind gives nothing.
class SharedPreference {
public:
    using Key = QStringList;

    // The store exists but cannot be read now (no descriptor left, no permission): its values
    // are unknown, which is not the same as absent. Reads throw it; writes are not made.
    class UnreadableError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~SharedPreference() = default;

    // The one store object of the process, made on first use; never null.
    static SharedPreference* getInstance();

    virtual std::optional<QString> getString(const Key& key) = 0;
    virtual void setString(const Key& key, const QString& value) = 0;
    virtual std::optional<QByteArray> getBytes(const Key& key) = 0;
    virtual void setBytes(const Key& key, const QByteArray& value) = 0;
    virtual std::optional<qint64> getInt64(const Key& key) = 0;
    virtual void setInt64(const Key& key, qint64 value) = 0;
    // Removing an absent value is not an error.
    virtual void remove(const Key& key) = 0;
};

// The "SOFTWARE", "zorvan", "Desktop" key path that holds the application's own values.
SharedPreference::Key desktopKey(const QString& valueName);
