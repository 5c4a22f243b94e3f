// Texts of the driver's line-event records as the call tracker traces and
// stores them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/platform/cti/ttapi.h"

namespace server {

// A fixed, zero-terminated character field of a record, up to `width` bytes.
template <size_t N>
std::string RecordText(const char (&field)[N], size_t width = N)
{
    return std::string(field, strnlen(field, width < N ? width : N));
}

// "DEVT_ONHOOK" ... for the events the routing traces name, else "DEVT_(n)".
inline std::string DevtName(int32_t event)
{
    switch (event) {
        case DEVT_ONHOOK: return "DEVT_ONHOOK";
        case DEVT_RINGINGIN: return "DEVT_RINGINGIN";
        case DEVT_RINGINGOUT: return "DEVT_RINGINGOUT";
        case DEVT_CONNECTED: return "DEVT_CONNECTED";
        case DEVT_FAIL: return "DEVT_FAIL";
        case DEVT_DIALING: return "DEVT_DIALING";
        default: return "DEVT_(" + std::to_string(event) + ")";
    }
}

}  // namespace server
