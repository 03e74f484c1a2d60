#pragma once

#include <QString>
#include <exception>

// The text of an error: what() of a standard exception, else "unknown error".
inline QString errorText(std::exception_ptr error) {
    const QString unknown = QStringLiteral("unknown error");
    if (!error) {
        return unknown;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return unknown;
    }
}
