/*
 * Turns connection indications and socket error kinds into their enumerator names for texts; the
 * switches have no default, so a value cast from outside the enumeration falls through to the "?"
 * return.
 */
#include "common/SocketEvents.h"

namespace common {

const char* ConnInfoName(TConnInfo Info)
{
    switch (Info) {
    case ciConnected: return "ciConnected";
    case ciDisconnected: return "ciDisconnected";
    case ciConnectionLost: return "ciConnectionLost";
    }
    return "?";
}

const char* ErrorEventName(TErrorEvent Kind)
{
    switch (Kind) {
    case eeGeneral: return "eeGeneral";
    case eeSend: return "eeSend";
    case eeReceive: return "eeReceive";
    case eeConnect: return "eeConnect";
    case eeDisconnect: return "eeDisconnect";
    case eeAccept: return "eeAccept";
    case eeLookup: return "eeLookup";
    }
    return "?";
}

}  // namespace common
