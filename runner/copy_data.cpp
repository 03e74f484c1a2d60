/*
 * Packs a link, an activation token and a start's id into one block of bytes and reads them back.
 * Fields are told apart only by counting NULs, so the order in which fromArgument() writes them is
 * what the readers depend on. Reading goes by whole 16-bit units within the record's size, which
 * leaves out an odd last byte.
 */
#include "runner/copy_data.h"

#include "platform/common/utf8.h"

#include <QtEndian>

namespace copy_data {

namespace {

void appendUtf16WithNul(QByteArray& data, const QString& text) {
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        // Low byte first whatever the machine's own order, as the readers expect: U+20AC is
        // written as AC 20.
        data.append(static_cast<char>(value & 0xff));
        data.append(static_cast<char>(value >> 8));
    }
    data.append(2, '\0');
}

// The text after the record's `index`-th NUL, up to the next NUL or the record's end; none when
// the record ends before anything follows that NUL.
std::optional<QString> fieldAfterNul(const CopyDataRecord& record, int index) {
    const qsizetype units = record.data.size() / 2;
    int nuls = 0;
    for (qsizetype i = 0; i < units; ++i) {
        // Only NULs raise the count. In "a", NUL, "t", NUL, "id" with index 2, the match is at
        // unit 3 and the field starts at unit 4.
        if (qFromLittleEndian<quint16>(record.data.constData() + i * 2) == 0 && ++nuls == index) {
            // A NUL that ends the record gives none, while two NULs in a row give a field that is
            // present but empty.
            if (i + 1 == units) {
                return std::nullopt;
            }
            QString field;
            for (qsizetype j = i + 1; j < units; ++j) {
                const auto unit = qFromLittleEndian<quint16>(record.data.constData() + j * 2);
                if (unit == 0) {
                    break;
                }
                field.append(QChar(unit));
            }
            return field;
        }
    }
    return std::nullopt;
}

} // namespace

CopyDataRecord fromArgument(const QString& argument, const QString& activationToken, const QString& startupId) {
    CopyDataRecord record;
    record.data.reserve((argument.size() + activationToken.size() + startupId.size() + 3) * 2);
    appendUtf16WithNul(record.data, argument);
    // Either one brings both: an id without a token still needs the empty token's NUL before it,
    // or it would be read as the token.
    if (!activationToken.isEmpty() || !startupId.isEmpty()) {
        appendUtf16WithNul(record.data, activationToken);
        appendUtf16WithNul(record.data, startupId);
    }
    return record;
}

CopyDataRecord activationOnly(const QString& activationToken, const QString& startupId) {
    // The empty argument still writes its NUL, so the token stays after the first NUL as in a
    // link's record.
    CopyDataRecord record = fromArgument(QString(), activationToken, startupId);
    record.dwData = kActivationOnlyTag;
    return record;
}

QString activationToken(const CopyDataRecord& record) { return fieldAfterNul(record, 1).value_or(QString()); }

std::optional<QString> startupId(const CopyDataRecord& record) { return fieldAfterNul(record, 2); }

std::string linkText(const CopyDataRecord& record) {
    const qsizetype units = record.data.size() / 2;
    std::u16string text;
    for (qsizetype i = 0; i < units; ++i) {
        const auto unit = qFromLittleEndian<quint16>(record.data.constData() + i * 2);
        if (unit == 0) {
            break;
        }
        text.push_back(static_cast<char16_t>(unit));
    }
    return utf16ToUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf16ToUtf8(const char16_t* text, qsizetype length) {
    if (!text) {
        return {};
    }
    std::string out;
    for (qsizetype i = 0; i < length; ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return {};
            }
            // Joins the pair and steps past its second half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return {};
        }
        utf8::append(out, code);
    }
    return out;
}

QList<std::string> commandLineArgumentsUtf8(const QStringList& arguments) {
    QList<std::string> result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An argument that is not valid UTF-16 stays in the list as an empty string, so the others
        // keep their positions.
        result.append(utf16ToUtf8(reinterpret_cast<const char16_t*>(argument.utf16()), argument.size()));
    }
    return result;
}

} // namespace copy_data
