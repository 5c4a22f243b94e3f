// What the TCP components of the messaging layer report to their owners: the
// connection indication and the kind of a socket error.
#pragma once

#include <cstdint>

namespace common {

// A connection came up, was closed on request, or was lost.
enum TConnInfo : int32_t {
    ciConnected = 0,
    ciDisconnected = 1,
    ciConnectionLost = 2,
};

// The kind of a socket error, by the operation that failed.
enum TErrorEvent : int32_t {
    eeGeneral = 0,
    eeSend = 1,
    eeReceive = 2,
    eeConnect = 3,
    eeDisconnect = 4,
    eeAccept = 5,
    eeLookup = 6,
};

// "ciConnected" ...; "?" for a value outside the enumeration.
const char* ConnInfoName(TConnInfo Info);
// "eeGeneral" ...; "?" for a value outside the enumeration.
const char* ErrorEventName(TErrorEvent Kind);

}  // namespace common
