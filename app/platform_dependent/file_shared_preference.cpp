/*
 * Keeps preferences in one JSON object that maps a sub key to its value names, and each name to an
 * entry with a kind and a text value. The typed getters and setters convert to and from text and
 * go through read() and write(). A change loads the whole file, alters one entry and saves
 * everything, so no state is held between calls. Getters let UnreadableError reach the caller,
 * while setters and remove() log it and give up.
 */
#include "app/platform_dependent/file_shared_preference.h"

#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <stdexcept>

namespace {

// These words are written into the file: after renaming one, values stored under the old word read
// as absent.
const QString kText = QStringLiteral("text");
const QString kBytes = QStringLiteral("bytes");
const QString kInt64 = QStringLiteral("int64");

// The parts "a", "b" and "c" give the sub key "a\b", with "c" left as the value name. A key of one
// part gives an empty sub key.
QString subKey(const SharedPreference::Key& key) { return key.mid(0, key.size() - 1).join('\\'); }

// Must run before subKey() and key.last(), since last() may not be called on an empty list.
void requireParts(const SharedPreference::Key& key) {
    if (key.isEmpty()) {
        throw std::invalid_argument("a preference key needs at least one part");
    }
}

} // namespace

SharedPreference* SharedPreference::getInstance() {
    // Built on the first call and kept until the process exits; callers must not delete the
    // returned pointer.
    static FileSharedPreference store(FileSharedPreference::defaultFile());
    return &store;
}

SharedPreference::Key desktopKey(const QString& valueName) {
    return {QStringLiteral("SOFTWARE"), QStringLiteral("zorvan"), QStringLiteral("Desktop"), valueName};
}

FileSharedPreference::FileSharedPreference(QString storeFile) : file_(std::move(storeFile)) {}

QString FileSharedPreference::defaultFile() {
    // The generic location includes no application name, so the path does not change with the name
    // set on QCoreApplication.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Zorvan/preferences.json";
}

std::optional<QString> FileSharedPreference::getString(const Key& key) { return read(key, kText); }

void FileSharedPreference::setString(const Key& key, const QString& value) { write(key, kText, value); }

std::optional<QByteArray> FileSharedPreference::getBytes(const Key& key) {
    const auto encoded = read(key, kBytes);
    if (!encoded) {
        return std::nullopt;
    }
    // Decoding skips characters outside the Base64 alphabet, so damaged text yields different
    // bytes rather than no value.
    return QByteArray::fromBase64(encoded->toLatin1());
}

void FileSharedPreference::setBytes(const Key& key, const QByteArray& value) {
    write(key, kBytes, QString::fromLatin1(value.toBase64()));
}

std::optional<qint64> FileSharedPreference::getInt64(const Key& key) {
    const auto text = read(key, kInt64);
    bool ok = false;
    const qint64 value = text ? text->toLongLong(&ok) : 0;
    // ok stays false for an absent value and turns false for text that is no number or exceeds 64
    // bits, so all of these read as absent.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// 64-bit integers are kept as decimal text: JSON numbers lose precision above 2^53.
void FileSharedPreference::setInt64(const Key& key, qint64 value) {
    write(key, kInt64, QString::number(value));
}

void FileSharedPreference::remove(const Key& key) {
    requireParts(key);
    const auto loaded = loadForWrite();
    if (!loaded) {
        return;
    }
    QJsonObject root = *loaded;
    QJsonObject values = root.value(subKey(key)).toObject();
    // Nothing to remove, so the file is not rewritten.
    if (!values.contains(key.last())) {
        return;
    }
    values.remove(key.last());
    // Drops the sub key with its last value, so no empty objects pile up in the file.
    if (values.isEmpty()) {
        root.remove(subKey(key));
    } else {
        root.insert(subKey(key), values);
    }
    save(root);
}

std::optional<QString> FileSharedPreference::read(const Key& key, const QString& kind) {
    requireParts(key);
    // toObject() gives an empty object for a missing or differently typed value, so the chain
    // needs no checks between its steps.
    const QJsonObject entry = load().value(subKey(key)).toObject().value(key.last()).toObject();
    const QJsonValue value = entry.value("value");
    // A value is visible only to the getter of its own kind: after setInt64 with 42, getString
    // finds nothing rather than "42".
    if (entry.value("kind").toString() != kind || !value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

void FileSharedPreference::write(const Key& key, const QString& kind, const QString& value) {
    requireParts(key);
    const auto loaded = loadForWrite();
    if (!loaded) {
        return;
    }
    QJsonObject root = *loaded;
    QJsonObject values = root.value(subKey(key)).toObject();
    // Replaces the whole entry, kind included, so a name holds one value at a time; the other
    // names of the sub key are kept.
    values.insert(key.last(), QJsonObject{{"kind", kind}, {"value", value}});
    root.insert(subKey(key), values);
    save(root);
}

QJsonObject FileSharedPreference::load() const {
    QFile source(file_);
    // Asked before open(), so a first start without a file reads as empty, and a file that exists
    // but will not open is told apart from it.
    if (!source.exists()) {
        return {};
    }
    if (!source.open(QIODevice::ReadOnly)) {
        // Its values are there but unknown: reading them as absent would, for instance, run the
        // chat's first sync again, and a write would replace every other value.
        throw UnreadableError("the preferences file " + file_.toStdString() +
                              " cannot be read: " + source.errorString().toStdString());
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(source.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // A torn or foreign file must not stop the launcher; its values are lost either way.
        const QString reason =
            error.error != QJsonParseError::NoError
                ? QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset)
                : QStringLiteral("it holds a JSON array, not an object");
        logger::log("Preferences file is unreadable and starts empty: " + reason, LogLevel::warning);
        // The next write starts from this empty object and so replaces the damaged file.
        return {};
    }
    return document.object();
}

// A file that cannot be read is left as it is: the write is logged and not made.
std::optional<QJsonObject> FileSharedPreference::loadForWrite() const {
    try {
        return load();
    } catch (const UnreadableError& error) {
        logger::log(QStringLiteral("Preferences not written: ") + error.what(), LogLevel::warning);
        return std::nullopt;
    }
}

// A failed write keeps the old state; it is logged, never raised, so that a read-only home
// does not stop the start-up.
void FileSharedPreference::save(const QJsonObject& root) const {
    try {
        // Comes before the write because a file cannot be created in a folder that does not exist.
        path::ensurePrivateDirectory(QFileInfo(file_).absolutePath());
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("Preferences folder unusable: ") + error.what(), LogLevel::warning);
        return;
    }
    if (!atomic_file::write(file_, QJsonDocument(root).toJson(QJsonDocument::Compact))) {
        logger::log("Preferences could not be written to " + file_, LogLevel::warning);
    }
}
