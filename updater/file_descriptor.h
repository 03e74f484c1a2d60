/*
 * Gives a descriptor a single owner that can be moved but not copied, with -1 standing for none.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace updater {

// Owns one open file descriptor and closes it when it goes out of scope.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    // The source is left with -1, so its destructor closes nothing and the number is closed once.
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test, moving an object onto itself would close the descriptor it should
        // keep.
        if (this != &other) {
            close();
            m_descriptor = std::exchange(other.m_descriptor, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return m_descriptor; }
    // Zero counts as valid, since it is a real descriptor number.
    bool isValid() const { return m_descriptor >= 0; }

private:
    void close() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = -1;
    }

    int m_descriptor = -1;
};

} // namespace updater
