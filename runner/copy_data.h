#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <string>

// The record a second instance hands to the first: a 64-bit tag and a block of bytes. A deep
// link travels as UTF-16LE text with its terminating NUL under tag 0. The activation token the
// desktop gave the second instance follows that NUL as UTF-16LE text with its own NUL, where
// readers of the link stop, and the start's own id (X11's) follows the token in the same way,
// where earlier readers of the token stop; a start without a link sends the two alone under tag 1,
// which readers of links drop.
struct CopyDataRecord {
    quint64 dwData = 0;
    QByteArray data;
};

namespace copy_data {

inline constexpr quint64 kActivationOnlyTag = 1;

CopyDataRecord fromArgument(const QString& argument, const QString& activationToken = {},
                            const QString& startupId = {});

// A record that carries only an activation token and a start's id (tag kActivationOnlyTag).
CopyDataRecord activationOnly(const QString& activationToken, const QString& startupId = {});

// The activation token after the record's first NUL, up to the next NUL or the record's end;
// empty when there is none.
QString activationToken(const CopyDataRecord& record);

// The start's id after the activation token's NUL, up to the next NUL or the record's end; none
// when the record ends with the token (a sender that passed on one token for both).
std::optional<QString> startupId(const CopyDataRecord& record);

// The link a record carries: the UTF-16 text up to its first NUL and never past the record's
// size, converted to UTF-8. Text that is not valid UTF-16 gives the empty string.
std::string linkText(const CopyDataRecord& record);

// UTF-16 code units to UTF-8; an unpaired surrogate makes the whole result empty.
std::string utf16ToUtf8(const char16_t* text, qsizetype length);

// Every argument after the program path, as UTF-8.
QList<std::string> commandLineArgumentsUtf8(const QStringList& arguments);

} // namespace copy_data
