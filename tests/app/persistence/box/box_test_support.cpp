/*
 * Shared helpers for the box tests: a registry that can decode NoteRecord, a new folder name per
 * call, and conversion between bytes and spaced hex text. Frames are put together here without the
 * box code, so that tests can feed it contents it would not write itself.
 */
#include "tests/app/persistence/box/box_test_support.h"

#include "tests/support/test_env.h"

#include <QFile>
#include <QtEndian>
#include <stdexcept>
#include <zlib.h>

namespace box_test {

std::shared_ptr<box::AdapterRegistry> registryWithNotes() {
    auto registry = std::make_shared<box::AdapterRegistry>();
    registry->add({NoteRecord::kTypeId, [](const box::RecordFields& fields) -> box::RecordPtr {
                       const box::FieldReader reader(NoteRecord::kTypeId, fields);
                       return std::make_shared<NoteRecord>(reader.text(0), reader.integer(1));
                   }});
    return registry;
}

QString freshFolder() {
    // Shared by all calls, so that each one asks for a folder name of its own.
    static int counter = 0;
    return test_env::freshDir(QStringLiteral("boxes-%1").arg(++counter));
}

void appendToFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

QByteArray hex(const char* spaced) { return QByteArray::fromHex(QByteArray(spaced).replace(' ', "")); }

std::string spaced(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

QByteArray frameWithBody(const QByteArray& body) {
    QByteArray frame(4, '\0');
    // The length counts itself and the checksum, four bytes each: a body of 5 bytes gives 13. It
    // is filled in first because the checksum covers it too.
    qToLittleEndian(static_cast<quint32>(body.size() + 8), frame.data());
    frame.append(body);
    char crc[4];
    qToLittleEndian(static_cast<quint32>(::crc32(0L, reinterpret_cast<const Bytef*>(frame.constData()),
                                                 static_cast<uInt>(frame.size()))),
                    crc);
    frame.append(crc, 4);
    return frame;
}

} // namespace box_test
