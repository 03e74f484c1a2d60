#pragma once

#include <QString>
#include <stdexcept>

namespace box {

// Every failure of the box store: file access, locking, undecodable data, misuse of records.
class BoxError : public std::runtime_error {
public:
    explicit BoxError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A box's data file holds an intact frame that cannot be decoded.
class BoxUnreadableError : public BoxError {
public:
    using BoxError::BoxError;
};

// A box was asked for by name while it is not open.
class BoxNotFoundError : public BoxError {
public:
    using BoxError::BoxError;
};

} // namespace box
