#include "TextOutput.h"

#include <unistd.h>

#include <cerrno>

namespace {

class FileDescriptorOutput : public TextOutput {
public:
    explicit constexpr FileDescriptorOutput(int fd) : fd(fd) {}

    // One write for the whole text where the system takes it, so lines of processes sharing the
    // stream do not interleave; the rest when it takes less.
    void write(const char* utf8, std::size_t size) noexcept override {
        while (size > 0) {
            const ssize_t written = ::write(fd, utf8, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;
            }
            utf8 += written;
            size -= static_cast<std::size_t>(written);
        }
    }

private:
    int fd;
};

// Constant-initialized: usable from any static constructor or destructor.
FileDescriptorOutput standardOutput(STDOUT_FILENO);
FileDescriptorOutput standardError(STDERR_FILENO);

} // namespace

namespace stdstreams {

TextOutput& output() {
    return standardOutput;
}

TextOutput& error() {
    return standardError;
}

} // namespace stdstreams
