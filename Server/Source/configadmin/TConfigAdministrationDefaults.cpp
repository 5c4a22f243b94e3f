// The default details handler (TDefaultDetailsAdministration): the system-wide
// settings of the configuration, with the router's copies of them.
#include <algorithm>

#include "Server/Source/configadmin/QueueAnswerDelay.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationDefaults.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Checks a request for the system-wide settings, writes it as one row, and only then carries it
// into memory and the router. AmendDefaultDetails decodes the record and stops at the first check
// that fails, so a refused request leaves row, memory and router as they were. One lambda fills
// both the database statement and configuration_, which keeps the two alike. ApplyToRouter comes
// after that fill, because the queues' delays are worked out from the new configuration_. The
// routing lock is held for the queue lookup and for the router's copies, but not across the
// database write between them.
constexpr size_t DefaultDetailsSize = 568;
// The DeviceConfiguration value under which the dialled settings must consist of dial digits.
constexpr uint8_t NumericDeviceConfiguration = 1;
// The family: the one row of the defaults, amended only, with no rights
// element of its own (full access decides), announced to every client as the
// system's (ICDCTE_DEFAULTDETAILS) without a reference.
const TRecordFamily DefaultDetailsFamily{"Default_details", nullptr, 0, 13, ICDIT_SYSTEM};

// Any byte other than 0 counts as set, so 1 and 255 both give "Y".
const char* Flag(char byte) { return byte != 0 ? "Y" : "N"; }

// Digits, "*" and "#" only (an empty text passes).
bool DialDigitsOnly(const std::string& text)
{
    // "*72#" passes, while "+44" or "12 34" is refused for the plus sign or the space.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

// Record 53 as sent.
struct TDefaultsRequest {
    // The request is built by position, so the order of these members has to match the initializer
    // list in AmendDefaultDetails: ten numbers, four flags, then eighteen texts. Two members of
    // the same type swapped here would still compile and silently exchange their values.
    int32_t SecurityLevel, AnswerDelay, WrapupTime, ForwardDelay, FilterPriority, ConsoleAnswerDelay, LowDisk,
        DataAnswerDelay, MinDigits, MaxDigits;
    // Held as the "Y" or "N" that Flag returns, the form in which they are stored.
    std::string AutoUnavailable, AutoAvailable, MusicOnHold, QueuePriority;
    std::string MainDeviceGroup, ExternalPrefix, VoiceMailDestination, VoiceLocation, ServiceQueue;
    std::string Campaign, WebCollab, WebChat, InboundScript, WebDirectory;
    std::string ResourceGroup, AccessGroup, BHDeviceType, BHDeviceNumber, FAC, CMC, InternationalPrefix, AreaCode;
};

}  // namespace

// Has to run after configuration_ has been filled, since the queue loop hands it on as the source
// of the new delays. The service queue and groups are the objects the caller looked up; each may
// be null.
void TDefaultDetailsAdministration::ApplyToRouter(TBaseQueue* service, TResourceGroup* resourceGroup,
                                                  TResourceAccessGroup* accessGroup, const std::string& voiceLocation,
                                                  const std::string& mainDeviceGroup)
{
    // Without a router the whole step is skipped, the default groups of the two lists included.
    if (Router == nullptr) return;
    // Held to the end of the method, so the router's users of this lock see the new defaults and
    // the queues' delays change together.
    TRoutingChange hold(Router);
    // A null service, from a request that named no queue or an unknown one, keeps the present
    // default. The type is tested again because the lock was released after the caller's test.
    Router->DefaultServiceQueue =
        service != nullptr && service->QueueType == qtService ? service : Router->DefaultServiceQueue;
    // Unlike the service queue, a null group is passed on and replaces the previous default.
    if (configuration_.ResourceGroupList) configuration_.ResourceGroupList->SetDefaultGroup(resourceGroup);
    if (configuration_.ResourceAccessGroupList) configuration_.ResourceAccessGroupList->SetDefaultGroup(accessGroup);
    // At most 40 characters are kept; an empty text is fine, as position 0 is valid in any string.
    Router->VoiceLocation = voiceLocation.substr(0, 40);
    Router->MainDeviceGroup = mainDeviceGroup.substr(0, 40);
    // Live queues without a delay of their own follow the new defaults at
    // once; agent queues and queues with their own delay keep theirs.
    for (TBaseQueue* live = Router->QueueList().FirstQueue(); live != nullptr; live = live->NextQueue()) {
        // A queue with a delay of 15 is left alone, one with 0 goes on to take the default. Queues
        // without details are passed over before their delay is read.
        if (live->Details == nullptr || live->Details->Answer_Delay > 0) continue;
        // Each queue's mutex is taken inside the routing lock and left before the next queue. Code
        // that needs both has to take them in this order, or the two could deadlock.
        std::scoped_lock guard(live->Mutex());
        ApplyAnswerDelay(*live, 0, configuration_);
    }
}

// The order is rights, value checks, lookups, database, memory, router, answer. Each return before
// the write has already sent its refusal, so a new check belongs above the write, where nothing
// needs undoing.
void TDefaultDetailsAdministration::AmendDefaultDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendDefaultDetails", connection, invokeId, DefaultDetailsFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1068", connection, invokeId, [&] {
        TraceRequest(tag, connection, {});
        // Tested on the record as received, before it is brought to its full size and fields are
        // read from it.
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string r = FixedRecord(record, DefaultDetailsSize);
        // Each offset is a position in the record, and the list follows the struct rather than the
        // record: the security level is at 8, the flag at 12 comes only after the ten numbers, and
        // the answer delay is at 16. The number after a text's offset is its width, so the text at
        // 26 with 41 bytes ends where the one at 67 begins.
        TDefaultsRequest q{Int32(r, 8),
                           Int32(r, 16),
                           Int32(r, 20),
                           Int32(r, 88),
                           Int32(r, 176),
                           Int32(r, 180),
                           Int32(r, 184),
                           Int32(r, 200),
                           Int32(r, 460),
                           Int32(r, 464),
                           Flag(r[12]),
                           Flag(r[24]),
                           Flag(r[25]),
                           Flag(r[174]),
                           Text(r, 26, 41),
                           Text(r, 67, 21),
                           Text(r, 92, 41),
                           Text(r, 133, 41),
                           Text(r, 188, 10),
                           Text(r, 204, 51),
                           Text(r, 255, 51),
                           Text(r, 306, 51),
                           Text(r, 357, 51),
                           Text(r, 408, 51),
                           Text(r, 468, 10),
                           Text(r, 478, 10),
                           Text(r, 488, 6),
                           Text(r, 494, 10),
                           Text(r, 504, 18),
                           Text(r, 522, 18),
                           Text(r, 540, 21),
                           Text(r, 561, 6)};
        // The security level switches the password checks off: only a
        // community with full access may change the defaults.
        if (!HasFullAccess(connection)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // Levels 1, 2 and 3 are accepted; 0 and 4 are refused.
        if (q.SecurityLevel < 1 || q.SecurityLevel > 3)
            return Fail(connection, invokeId, common::ICDEC_INVALIDSECURITYLEVEL);
        // All three delays must be at least 1 and share one refusal code, so the answer does not
        // tell which of them was wrong.
        if (q.AnswerDelay < 1 || q.ConsoleAnswerDelay < 1 || q.DataAnswerDelay < 1)
            return Fail(connection, invokeId, common::ICDEC_INVALIDANSWERDELAY);
        if (q.WrapupTime < 1) return Fail(connection, invokeId, common::ICDEC_INVALIDWRAPUPTIME);
        // The main device group may not bear the name of a configured device. This holds in every
        // device configuration, unlike the digit tests that follow.
        if (configuration_.DeviceList && configuration_.DeviceList->FindDeviceByName(q.MainDeviceGroup) != nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDMAINDEVICEGROUP);
        // Applies only when the configuration details are present and numeric. Since an empty text
        // passes DialDigitsOnly, the three settings can still be cleared here.
        if (configuration_.CfgDetails && configuration_.CfgDetails->DeviceConfiguration == NumericDeviceConfiguration) {
            if (!DialDigitsOnly(q.MainDeviceGroup)) return Fail(connection, invokeId, common::ICDEC_INVALIDMAINDEVICEGROUP);
            if (!DialDigitsOnly(q.VoiceMailDestination))
                return Fail(connection, invokeId, common::ICDEC_INVALIDVOICEMAILDESTINATION);
            if (!DialDigitsOnly(q.VoiceLocation)) return Fail(connection, invokeId, common::ICDEC_INVALIDVOICELOCATION);
        }
        // The sizes form a range whose ends may be equal: 0 to 4 and 5 to 5 pass, 5 to 3 is
        // refused, and 0 to 0 fails because the maximum must be at least 1.
        if (q.MinDigits < 0 || q.MaxDigits < 1 || q.MinDigits > q.MaxDigits)
            return Fail(connection, invokeId, common::ICDEC_INVALIDINTDEVDIGITSIZE);
        // Both ends are allowed, so 1 and 999 pass while 0 and 1000 are refused.
        if (q.FilterPriority < 1 || q.FilterPriority > 999)
            return Fail(connection, invokeId, common::ICDEC_INVALIDFILTERPRIORITY);
        // Zero is a valid threshold; only negative values are refused.
        if (q.LowDisk < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDLOWDISKSPACE);
        TBaseQueue* service = nullptr;
        if (Router != nullptr && !q.ServiceQueue.empty()) {
            // Looked up under the routing lock, which no database call follows.
            TRoutingChange hold(Router);
            service = Router->QueueList().FindQueue(q.ServiceQueue);
            // An unknown name counts as acceptable and leaves service null, so the router later
            // keeps its present default. Only a queue that exists with another type is refused.
            // The type is read before the lock is released.
            const bool serviceClass = service == nullptr || service->QueueType == qtService;
            hold.Release();
            if (!serviceClass) return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        const std::string invoke = "TN:" + std::to_string(invokeId);
        const std::string address = "IPA:" + (connection ? connection->IPAddress.str() : "");
        TResourceGroup* resourceGroup = nullptr;
        if (!q.ResourceGroup.empty() && configuration_.ResourceGroupList)
            resourceGroup = configuration_.ResourceGroupList->FindObject(q.ResourceGroup);
        // An unknown group is refused unless it is the reference already stored. A client that
        // sends the defaults back unchanged can thus still save them when the list does not find
        // that group; resourceGroup is then null.
        if (!q.ResourceGroup.empty() && q.ResourceGroup != configuration_.Resource_Group_Unique.str() &&
            resourceGroup == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDRESOURCEREFERENCE, "Error(ICDEC_INVALIDRESOURCEREFERENCE)",
                                {invoke, address, "RGU:" + q.ResourceGroup});
        TResourceAccessGroup* accessGroup = nullptr;
        if (!q.AccessGroup.empty() && configuration_.ResourceAccessGroupList)
            accessGroup = configuration_.ResourceAccessGroupList->FindObject(q.AccessGroup);
        // The same exception as for the resource group: the stored access group reference passes
        // even when no object is found for it.
        if (!q.AccessGroup.empty() && q.AccessGroup != configuration_.Access_Group_Unique.str() &&
            accessGroup == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDACCESSREFERENCE, "Error(ICDEC_INVALIDACCESSREFERENCE)",
                                {invoke, address, "RAG:" + q.AccessGroup});

        // The requested service queue serves the router only: the stored
        // one stays.
        const std::string storedService = configuration_.Default_Service_Unique.str();
        // Generic because it fills two types, the update statement and configuration_, which must
        // both have all these members. A setting added here reaches row and memory at once; one
        // assigned outside it would reach only one of them.
        const auto fill = [&](auto& d) {
            d.Security_Level = q.SecurityLevel;
            d.Auto_Unavailable = q.AutoUnavailable;
            d.Answer_Delay = q.AnswerDelay;
            d.Wrapup_Time = q.WrapupTime;
            d.Auto_Available = q.AutoAvailable;
            d.Music_On_Hold = q.MusicOnHold;
            d.Main_Device_Group = q.MainDeviceGroup;
            d.External_Prefix = q.ExternalPrefix;
            d.Default_Forward_Delay = q.ForwardDelay;
            d.Voice_Mail_FWD_Dest = q.VoiceMailDestination;
            d.Voice_Location = q.VoiceLocation;
            d.Queue_Priority_Ind = q.QueuePriority;
            d.Default_Filter_Priority = q.FilterPriority;
            d.Console_Answer_Delay = q.ConsoleAnswerDelay;
            d.Low_Disk_Threshold = q.LowDisk;
            d.Default_Service_Unique = storedService;
            d.Data_Answer_Delay = q.DataAnswerDelay;
            d.Campaign_Server_Name = q.Campaign;
            d.WebCollab_Server_Name = q.WebCollab;
            d.WebChat_Server_Name = q.WebChat;
            d.InboundScript_Server_Name = q.InboundScript;
            d.Web_Directory_Server_Name = q.WebDirectory;
            d.Min_Int_Device_Digit_Size = q.MinDigits;
            d.Max_Int_Device_Digit_Size = q.MaxDigits;
            d.Resource_Group_Unique = q.ResourceGroup;
            d.Access_Group_Unique = q.AccessGroup;
            d.Default_BHDevice_Type = q.BHDeviceType;
            d.Default_BHDevice_Number = q.BHDeviceNumber;
            d.FAC_Code = q.FAC;
            d.CMC_Code = q.CMC;
            d.External_International_Prefix = q.InternationalPrefix;
            d.External_Area_Code = q.AreaCode;
        };
        // The last point of refusal: after a failed write the method returns with configuration_
        // and the router untouched.
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDDefaultDetailsUpdates>(dbUpdate, fill))) return;

        // Copied before the fill overwrites it, as it is needed for the comparison and as the
        // argument of the redirect call.
        const std::string oldVoiceMail = configuration_.Voice_Mail_FWD_Dest.str();
        fill(configuration_);
        // Compares the text configuration_ holds after the fill, not the one in the request, so
        // the test goes by what was really stored.
        const bool voiceMailChanged = oldVoiceMail != configuration_.Voice_Mail_FWD_Dest.str();

        ApplyToRouter(service, resourceGroup, accessGroup, q.VoiceLocation, q.MainDeviceGroup);
        // Called after ApplyToRouter has left the routing lock, with the old destination, which
        // configuration_ no longer holds. The hook is optional.
        if (voiceMailChanged && Seams.ReapplyPresenceRedirects) Seams.ReapplyPresenceRedirects(oldVoiceMail);
        // Confirmed, not answered with a reference: the row has none.
        Confirm(connection, invokeId);
        // Sent only after the row, memory and router all carry the new values, so a client that
        // reads the defaults on this notice gets them.
        BroadcastChange(call.Family, "", "", ICDDS_AMEND);
    });
}

void TDefaultDetailsAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 53, this, &TDefaultDetailsAdministration::AmendDefaultDetails);
}

}  // namespace server
