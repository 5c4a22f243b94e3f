// How synchronised records reach the contact tables (registry value
// "Synchronization Mode"): through the server link, directly into the
// databases, or through the link while it is registered and directly otherwise.
#pragma once

#include <cstdint>

namespace dirsync {

enum TSynchronizationMode : uint8_t { smOnline = 0, smOffline = 1, smBoth = 2 };

}  // namespace dirsync
