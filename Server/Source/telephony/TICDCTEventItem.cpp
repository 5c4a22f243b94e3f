/*
 * Composes an item's trace text from its copied identifiers, never from the call pointers, which
 * may have outlived their calls.
 */
#include "Server/Source/telephony/TICDCTEventItem.h"

namespace server {

void TICDCTEventItem::BuildDescription(bool hasCall, bool hasSecondCall)
{
    std::string text = "\"ET:" + CTEventName(Kind) + "\"";
    if (hasCall) text += ",\"C:" + std::to_string(CallIdentifier) + "\"";
    if (hasSecondCall) text += ",\"C:" + std::to_string(SecondCallIdentifier) + "\"";
    if (!DeviceNumber.empty()) text += ",\"" + DeviceNumber + "\"";
    if (!Destination.empty()) {
        text += ",\"Dest:";
        // A cteTDialFAC request ends in "Dest:****", whatever its code.
        text += CTEventCarriesCode(Kind) ? std::string("****") : Destination.str();
        text += "\"";
    }
    Description = std::move(text);
}

}  // namespace server
