/*
 * Derives a page message's sort key and whether it can be reclaimed.
 */
#include "console/model/TDeviceSnapShots.h"

#include <cstdio>

namespace console {

std::string TMessageDeviceSnapShot::GetSortKey() const
{
    char hex[16];
    // Priority 10 gives "0A00" when urgent, otherwise "0A01".
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(Priority));
    return std::string(hex) + (Urgent ? "00" : "01");
}

bool TMessageDeviceSnapShot::CanReclaim() const
{
    // State 1 refuses even when ReclaimAllowed is set.
    if (MessageState == 1) return false;
    if (Value1 <= 0) return true;
    return ReclaimAllowed;
}

}  // namespace console
