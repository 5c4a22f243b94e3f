// Helpers the diagnostic reports share to form their lines, and the lock
// holders their walks use.
#pragma once

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/service/IMainServiceThread.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace server {

using TReportLines = std::vector<std::string>;

// The text between double quotes.
std::string Quoted(std::string_view text);
// "Yes" or "No".
std::string YesNo(bool value);
// "[0x" eight upper-case hexadecimal digits "]".
std::string Hex32(uint32_t value);
// A secret as a report shows it: "****" when set, empty when not.
std::string Masked(std::string_view secret);
// The member name of a calendar client's service status; "Vexa?????[" n
// "]" for a value that names none.
std::string CalendarStatusName(unsigned status);
// The key list lines: ten keys to a line, joined by ", ", each line opened
// by the prefix; none for no keys.
void AddKeyListLines(TReportLines& lines, std::string_view prefix, const std::vector<std::string>& keys);

// The entry a walk reached; a missing one (a list that changed in a way
// its lock should have prevented) ends the report or section with an
// exception rather than a crash.
template <class T>
const T& Entry(const T* entry)
{
    if (entry == nullptr) throw std::runtime_error("A list entry is missing");
    return *entry;
}

// Holds the routing lock for a scope.
using TRoutingLockHolder = TRouterHold<IMainServiceThread>;

// Holds a list's own lock for a scope.
using TListLockHolder = TLockHold<const TListLock>;

}  // namespace server
