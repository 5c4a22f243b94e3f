/*
 * Stamps a new event item with its type and creation time, from which the response timeout is
 * later counted, and names item types for display; type 4 gives "eit[4]".
 */
#include "Server/Source/telephony/recording/TEventItem.h"

namespace server::recording {

std::string EventItemTypeName(uint8_t type)
{
    switch (type) {
    case eitInitialise: return "eitInitialise";
    case eitCheckInterface: return "eitCheckInterface";
    case eitCallRecord: return "eitCallRecord";
    case eitStopRecord: return "eitStopRecord";
    case eitShutdown: return "eitShutdown";
    default: return "eit[" + std::to_string(type) + "]";
    }
}

TEventItem::TEventItem(uint8_t type) : Type(type), CreationTime(common::Now()) {}

}  // namespace server::recording
