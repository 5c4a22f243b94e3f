/*
 * Drops from the view what each write accepted, until nothing is left.
 */
#include "common/platform/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace common {

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero result sets no errno, and repeating it could loop forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace common
