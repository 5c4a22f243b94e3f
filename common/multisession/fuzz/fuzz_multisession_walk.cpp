// Feeds arbitrary bytes to the multi-session client's receive walk, with
// every decoder behind it: no crash, no read past the message, and every
// event's object readable during its handler. A fresh session per input
// keeps the permission cache (and so the memory) bounded by one input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/multisession/TPermissionsList.h"
#include "common/platform/TMessageLoop.h"

using namespace common;

namespace {

// Adds up the lengths of the texts in a row and passes over its other values. Reading each text
// object is the point: a row that no longer lives when its handler runs is then touched, not just
// pointed at.
size_t Touch(const TSetRow& row)
{
    size_t n = 0;
    for (const auto& v : row)
        if (const auto* s = std::get_if<std::string>(&v)) n += s->size();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so it is built with the first input and outlives the session of every input.
    static TMessageLoop loop;
    TICDQuarnMultiSession session;
    size_t seen = 0;
    // The variant holds one alternative at a time, so at most one of these branches reads for an
    // event; a kind without a branch adds nothing.
    session.OnICDClientEvent = [&](int32_t) {
        const TICDEventObject& o = session.EventObject();
        if (const auto* r = std::get_if<const TICDRecordSetItem*>(&o)) seen += Touch((*r)->Row);
        if (const auto* r = std::get_if<const TItemRecord*>(&o)) seen += Touch((*r)->Fields);
        if (const auto* r = std::get_if<const TDataRecord*>(&o)) seen += (*r)->Fields.size();
        if (const auto* r = std::get_if<const TFixedRecord*>(&o)) seen += (*r)->Fields.size();
        if (const auto* r = std::get_if<const TICDSessionInformation*>(&o)) seen += (*r)->FullName.size();
        if (const auto* r = std::get_if<const TICDUserMessage*>(&o)) seen += (*r)->Text.size();
        if (const auto* r = std::get_if<const TICDContactPropertyItem*>(&o)) seen += (*r)->Entry.Name.size();
        if (const auto* r = std::get_if<const TDeviceStatusRecord*>(&o))
            seen += (*r)->Calls.size() + (*r)->Messages.size() + (*r)->Device.size();
        if (const auto* r = std::get_if<const TCTCallRecord*>(&o)) seen += (*r)->DDIUniqueRef.size();
        if (const auto* r = std::get_if<const TCallRecord*>(&o)) seen += (*r)->ResourceGroup.size();
        if (const auto* r = std::get_if<const TCalendarMeetingItem*>(&o)) seen += (*r)->RecurrencePattern.size();
        if (const auto* r = std::get_if<const TCalendarProfileItem*>(&o)) seen += (*r)->AliasName.size();
        if (const auto* r = std::get_if<const TCalendarProfileMeetingItem*>(&o)) seen += (*r)->ForwardInfo.size();
        bool read = false, write = false;
        // Runs the rights check with whatever references the input has left in the session, empty
        // ones included. Its two results are not used.
        if (session.Permissions() != nullptr)
            session.Permissions()->GetCommunityInstancePermissions(session.OwnAgentReference(), "USR",
                                                                   session.Props().EventAgentReference, read, write);
    };
    session.OnICDErrorEvent = [&](const std::string& line) { seen += line.size(); };
    session.OnICDDebugEvent = [&](const std::string& line) { seen += line.size(); };
    // Pointer and size go in together, so zero bytes inside the input do not end the message.
    session.ClientReceiveEvent(std::string_view(reinterpret_cast<const char*>(data), size));
    // Returning a value that depends on seen keeps the reads above from being dropped as dead
    // code. The sum does not come near SIZE_MAX for a real input, so the result is 0.
    return seen == SIZE_MAX ? 1 : 0;
}
