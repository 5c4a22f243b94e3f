/*
 * Decides whether a ringing queue call has a salutation to show and posts the request to the
 * window. The filter travels as a bare pointer in the message, so the receiver turns it back with
 * SalutationFilter, which finds it only while the directory still holds it.
 */
#include "console/events/Salutation.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

namespace {

constexpr int32_t kAlerting = 1, kInbound = 1, kQueueCall = 1;

// An empty text is blank too, since the search then finds nothing.
bool Blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

bool GP_DisplaySalutation(TConsoleContext& ctx, const TICDAgentProperties& event, const TDirectory* directory)
{
    try {
        if (!ctx.G_Operator_Registry || !ctx.G_Operator_Registry->GetDisplaySalutation()) return false;
        // All three must hold: the call is alerting, inbound and a queue call.
        if (event.CallStatus != kAlerting || event.CallType != kInbound || event.CallCategory != kQueueCall)
            return false;
        // A call coming back from the service queue was greeted already.
        if (ctx.ServiceQueues && ctx.ServiceQueues->Count() > 0 &&
            Trim(ctx.ServiceQueues->GetObject(0)->Reference) == Trim(event.CallDestinationUnique))
            return false;
        if (!directory) return false;
        const TCallFilter* filter = directory->FindCallFilter(Trim(event.CallFilterUnique));
        if (!filter || Blank(filter->Salutation)) return false;
        GP_WriteLog(ctx, Quoted("GP_DisplaySalutation") + "," + Quoted("WM_SHOWSALUTATIONFORM") + "," +
                             Quoted("CallFilter:" + filter->Ref));
        if (!ctx.Window) return false;
        // The message is handled after this function has returned, and the filter may be freed in
        // between, so the value must not be used as a pointer before it has been looked up.
        ctx.Window->PostMessage(WM_SHOWSALUTATIONFORM, reinterpret_cast<intptr_t>(filter), 0);
        return true;
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("GP_DisplaySalutation") + "," + Quoted(e.what()));
        return false;
    }
}

// Walks the filters comparing addresses and returns the directory's own pointer, without reading
// through wParam.
const TCallFilter* SalutationFilter(const TDirectory& directory, intptr_t wParam)
{
    if (wParam == 0) return nullptr;
    for (const auto& [ref, filter] : directory.CallFilters)
        if (reinterpret_cast<intptr_t>(filter.get()) == wParam) return filter.get();
    return nullptr;
}

}  // namespace console
