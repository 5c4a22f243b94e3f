// Small file helpers of the journal's writer and the update thread.
#pragma once

#include <string_view>

namespace server {

// Writes every byte to the file descriptor (repeating short writes); false
// with errno set when a write fails or the disk takes nothing more.
bool WriteAll(int fd, std::string_view data);

}  // namespace server
