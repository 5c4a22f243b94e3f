/*
 * Maps the call fields to a single streamed property whose value is a run of typed values without
 * names or counts. ReadValues and WriteValues therefore have to list the same fields in the same
 * order and with matching types; a change to one needs the same change in the other.
 */
#include "common/protocol/TICDAgentCallData.h"

namespace common {

void TICDAgentCallData::DefineProperties(TComponentFiler& filer)
{
    TStreamComponent::DefineProperties(filer);
    filer.DefineProperty(
        "CallInformation", [this](TComponentReader& r) { return ReadValues(r); },
        [this](TComponentWriter& w) { WriteValues(w); }, true);
}

bool TICDAgentCallData::ReadValues(TComponentReader& r)
{
    // The single results can be ignored because a failure makes the later reads fail too, and Ok()
    // reports it at the end. Fields read before the failure keep their new values.
    r.ReadString(CallApplicationID);
    r.ReadInteger(CallIdentifier);
    for (std::string* s : {&CallPort, &CallTrunk, &CallCLI, &CallDDI}) r.ReadString(*s);
    r.ReadInteger(CallPriority);
    r.ReadBoolean(CallType);
    r.ReadBoolean(CallOrigin);
    for (std::string* s : {&CallSourceUnique, &CallSourceData, &CallDestinationUnique, &CallDestinationData,
                           &CallLastSystemQueue, &CallDDITag, &CallCLITag, &CallCLIRefData, &CallFilterUnique,
                           &CallRoutingTag, &CallInstigationData})
        r.ReadString(*s);
    r.ReadInteger(CallInstanceData);
    r.ReadString(CallResourceGroup);
    return r.Ok();
}

void TICDAgentCallData::WriteValues(TComponentWriter& w) const
{
    // Empty texts and zero numbers are written as well, since a left-out value would shift those
    // after it.
    w.WriteString(CallApplicationID);
    w.WriteInteger(CallIdentifier);
    for (const std::string* s : {&CallPort, &CallTrunk, &CallCLI, &CallDDI}) w.WriteString(*s);
    w.WriteInteger(CallPriority);
    w.WriteBoolean(CallType);
    w.WriteBoolean(CallOrigin);
    for (const std::string* s : {&CallSourceUnique, &CallSourceData, &CallDestinationUnique, &CallDestinationData,
                                 &CallLastSystemQueue, &CallDDITag, &CallCLITag, &CallCLIRefData, &CallFilterUnique,
                                 &CallRoutingTag, &CallInstigationData})
        w.WriteString(*s);
    w.WriteInteger(CallInstanceData);
    w.WriteString(CallResourceGroup);
}

}  // namespace common
