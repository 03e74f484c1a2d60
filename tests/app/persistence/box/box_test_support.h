#pragma once

#include "app/persistence/box/adapter_registry.h"
#include "app/persistence/box/box.h"
#include "app/persistence/box/record.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>

namespace box_test {

// A record with a text and an integer field, stored as record type 5 (type byte 37).
class NoteRecord : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 5;

    NoteRecord(QString initialText, std::int64_t initialNumber)
        : text(std::move(initialText)), number(initialNumber) {}

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override { return {{0, text}, {1, number}}; }

    QString text;
    std::int64_t number = 0;
};

std::shared_ptr<box::AdapterRegistry> registryWithNotes();

// A fresh folder for one test's boxes.
QString freshFolder();

void appendToFile(const QString& path, const QByteArray& bytes);

// Parses "0d 00 01" into bytes.
QByteArray hex(const char* spaced);
// Bytes as "0d 00 01", for readable comparisons.
std::string spaced(const QByteArray& bytes);

// A frame built by hand: length, the given body (key and value), and a correct checksum.
QByteArray frameWithBody(const QByteArray& body);

} // namespace box_test
