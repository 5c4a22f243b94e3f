// Test support: a file's whole content, read in large blocks. The tests
// poll programs' logs and trace files while they grow; a file read one
// character at a time through a stream iterator costs about 0.3 µs a byte
// in the sanitized build (a megabyte's log about 0.4 s each look), which
// made a test's waits cost more CPU than the programs they wait for.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace common::testsupport {

// The bytes the file holds now; empty when it cannot be opened.
inline std::string ReadFileText(const std::filesystem::path& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0) {
            text.append(block, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace common::testsupport
