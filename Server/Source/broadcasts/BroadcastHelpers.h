// Small rules shared by the broadcast streams of TDeviceBroadcasts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/platform/TDateTime.h"

namespace server::broadcasts {

// The device state the consoles know: fewer states than the router keeps.
inline uint8_t StreamState(int32_t code)
{
    switch (code) {
    case 7:
    case 11: return 11;
    case 8:
    case 9: return 0;
    case 2:
    case 12:
    case 13:
    case 14: return 2;
    default: return static_cast<uint8_t>(code);
    }
}

// Whole seconds from `from` to `to`, halves to the even neighbour. A span
// beyond the 32-bit range (an unset stamp of 0 counts from 1899) is held at
// the range's end: converting it unchecked is undefined.
inline int32_t SecondsBetween(common::TDateTime to, common::TDateTime from)
{
    const double seconds = std::nearbyint((to.Value - from.Value) * 86400.0);
    return static_cast<int32_t>(std::clamp(seconds, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// A summed time over its count, rounded the same way; 0 below one.
inline int32_t Average(int32_t time, int32_t count)
{
    return count < 1 ? 0 : static_cast<int32_t>(std::nearbyint(static_cast<double>(time) / count));
}

// A tapping list changed under its own lock, which the tapping sends hold
// while they walk it (a device's list is not locked by its own operations).
template <class TList, class T>
bool AddTapper(TList& list, T* client)
{
    list.Lock();
    const bool added = list.AddPointer(client);
    list.Unlock();
    return added;
}

template <class TList, class T>
bool RemoveTapper(TList& list, T* client)
{
    list.Lock();
    const bool removed = list.RemovePointer(client);
    list.Unlock();
    return removed;
}

}  // namespace server::broadcasts
