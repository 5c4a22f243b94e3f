/*
 * Describes a park device for display: picture, hint and label come from its linked internal
 * device, its state and its parked call. An external source frees its mappings and finds one by
 * destination property.
 */
#include "console/model/TParkDevices.h"

#include "console/model/base/ConsoleText.h"

#include <cctype>

namespace console {

TParkDevice::~TParkDevice()
{
    // Cleared only while the device still points here, so a link since given to another park
    // device survives.
    if (Device && Device->ParkDevice == this) Device->ParkDevice = nullptr;
}

TParkPicture TParkDevice::GetBitmap() const
{
    // Service status outranks State: a missing device or either flag clear shows as unavailable.
    if (!Device || !Device->InService1 || !Device->InService2) return ppUnavailable;
    if (State == 2) return ppState2;
    if (State == 3) return ppState3;
    return ppState1;
}

std::string TParkDevice::GetHintText(const TStringConstants& texts) const
{
    if (!ParkedCall) return {};
    const TCallObject& call = *ParkedCall;
    // Ann Lee with CLI 201 gives "Ann Lee (201)"; without a name, an external call falls back to
    // the company, and failing that the CLI stands alone.
    std::string caller = Trim(call.ContactFirstName + " " + call.ContactLastName);
    if (caller.empty() && !call.IsInternal()) caller = call.ContactCompany;
    if (!caller.empty() && !call.CLI.empty())
        caller += " (" + call.CLI + ")";
    else if (caller.empty())
        caller = call.CLI;
    std::string hint = texts.strHINT_INFORMATION_DESC + "\r\n";
    hint += texts.strCALLER + " : " + caller + "\r";
    hint += texts.strCALL_FOR_TEXT + " : " + GetCallForText() + "\r";
    hint += texts.strROUTION_TAG + " : " + call.RouteTag + "\r";
    if (State == 3 && !call.ParkedBy.empty())
        hint += "===================\r" + texts.strPARKED_BY + " : " + call.ParkedBy;
    return hint;
}

std::string TParkDevice::GetDisplayText() const
{
    if (ParkedCall && !ParkedCall->CallForHdrRef.empty()) return GetCallForText();
    return GetDeviceNumber();
}

TExternalSource::~TExternalSource()
{
    for (int i = Mappings.Count() - 1; i >= 0; --i) {
        delete Mappings.GetObject(i);
        Mappings.Delete(i);
    }
}

int TExternalSource::IndexOfDestinationProperty(std::string_view name) const
{
    // Spaces are dropped and letters uppercased, so "Call For" is sought as CALLFOR; stored
    // properties are compared as they stand.
    std::string wanted;
    for (char c : name)
        if (c != ' ') wanted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    for (int i = 0; i < Mappings.Count(); ++i)
        if (Mappings.GetObject(i)->Destination_Property == wanted) return i;
    return -1;
}

}  // namespace console
