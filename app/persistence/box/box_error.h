#pragma once

#include <QString>
#include <stdexcept>

namespace box {

// Every failure of the box store: file access, locking, undecodable data, misuse of records.
class BoxError : public std::runtime_error {
public:
    explicit BoxError(const QString& message, int systemCode = 0)
        : std::runtime_error(message.toStdString()), systemCode_(systemCode) {}

    // The system's error number of the call that failed, or 0 when no call failed.
    int systemCode() const { return systemCode_; }

private:
    int systemCode_;
};

// The box is open in another process, which holds its lock.
class BoxLockedError : public BoxError {
public:
    using BoxError::BoxError;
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
