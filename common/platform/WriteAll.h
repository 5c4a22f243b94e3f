// Writing a whole buffer to a file descriptor, as the file-backed platform
// services (registry file, trace log, update journal) need it.
#pragma once

#include <string_view>

namespace common {

// Writes every byte (repeating short and interrupted writes); false with
// errno set when a write fails or the disk takes nothing more.
bool WriteAll(int fd, std::string_view data);

}  // namespace common
