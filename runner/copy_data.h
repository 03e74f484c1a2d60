#pragma once

#include <QByteArray>
#include <QStringList>
#include <string>

// The record a second instance hands to the first: a 64-bit tag and a block of bytes. A deep
// link travels as UTF-16LE text with its terminating NUL under tag 0.
struct CopyDataRecord {
    quint64 dwData = 0;
    QByteArray data;
};

namespace copy_data {

CopyDataRecord fromArgument(const QString& argument);

// The link a record carries: the UTF-16 text up to its first NUL and never past the record's
// size, converted to UTF-8. Text that is not valid UTF-16 gives the empty string.
std::string linkText(const CopyDataRecord& record);

// UTF-16 code units to UTF-8; an unpaired surrogate makes the whole result empty.
std::string utf16ToUtf8(const char16_t* text, qsizetype length);

// Every argument after the program path, as UTF-8.
QList<std::string> commandLineArgumentsUtf8(const QStringList& arguments);

} // namespace copy_data
