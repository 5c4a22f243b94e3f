// The fetch routines of the fixed-size records: agents, queues, skills,
// filter items, reason and completion codes; numbers, system devices, the
// default details, page groups and business hours; resource groups, the
// directory structure, notes keywords, speed dials and queue messages.
#include "Server/Source/clients/TConfigFetch.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/ServerFixedRecords.h"

#include <charconv>

namespace server {

using common::TDataValue;
using namespace fetchvalues;

namespace {

// Route destination kinds with the voice destination: "RVOC" 5.
int64_t DestinationWithVoice(std::string_view code)
{
    // "RVOC" is tested first, before the shared conversion sees the code.
    return code == "RVOC" ? 5 : CodeToDestinationType(code);
}

// "INT" 2, anything else 1.
int64_t ProcessType(std::string_view code) { return code == "INT" ? 2 : 1; }

// The conversion returns a byte, which has no room for -1; its 255 becomes -1 here.
int64_t DeviceTypeNumber(std::string_view code)
{
    const uint8_t type = CodeToDeviceType(code);
    return type == 255 ? -1 : type;
}

// The codes compare exactly, case included; any other code gives 0.
int64_t QueueMessageType(std::string_view code)
{
    if (code == "MSTND") return 1;
    if (code == "MPOSQ") return 2;
    if (code == "MESTA") return 3;
    if (code == "SCRPT") return 4;
    return 0;
}

// Adds five values per threshold, in the order the queue record holds them: the limit, two
// colours, then the flashing and warning flags as "Y" or "N".
void AppendThreshold(std::vector<TDataValue>& v, const TQueueDisplayThreshold& t)
{
    v.insert(v.end(), {I(t.Threshold), I(t.Font_Colour), I(t.Back_Colour), std::string(t.Flashing ? "Y" : "N"),
                       std::string(t.Warning ? "Y" : "N")});
}

// One record of the layouts shared with the console (74, 101, 150 to 153,
// 175) or of the number layouts (72, 73).
void PutServerFixed(std::string& out, uint16_t type, int32_t invokeId, std::vector<std::string> fields)
{
    // Fields come in as text here, numbers too, unlike the typed values of PutRecord.
    const common::TFixedRecord record{{type, common::rscData, static_cast<uint32_t>(invokeId)}, std::move(fields)};
    // The type alone picks the writer: one that has a server layout goes there, any other to the
    // client layouts.
    const bool ok = common::ServerFixedRecordLayout(type) != nullptr ? common::AppendServerFixedRecord(out, record)
                                                                     : common::AppendFixedRecord(out, record);
    // Fields that do not fit the layout throw. PostNumbers catches that and sends what it has; in
    // the paged routines it leaves the fetch before the reply.
    if (!ok) throw std::logic_error("a record does not match its layout");
}

}  // namespace

// ---- agents, queues, skills, filters, reason and completion codes ----

void TConfigFetch::FetchAgents()
{
    // An agent is one entry of the page, however many records it takes: one with two skills and
    // one forwarding gives five, the details, the options, two skills and the forwarding. The
    // requested number counts agents, not records.
    const TICDAgentList& list = *config_.AgentList;
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "USR", list.Items(i)->Agent_Unique_Ref); },
        [&](int i, std::string& out) {
            const TICDAgentDetails& a = *list.Items(i);
            // The scrambled password and the mailbox PIN only go to a client
            // that may change the agent (the administration tools); the
            // scrambling is reversible, so others get them empty.
            const bool secrets = MayWrite(group_, "USR", a.Agent_Unique_Ref);
            const std::string ref = a.Agent_Unique_Ref;
            // The fields follow the record's layout, and a withheld field is still sent as an
            // empty text, so that the ones behind it keep their places.
            PutRecord(out, common::cdrAgentDetails,
                      {ref, T(a.Permission_Unique), T(a.Login_Name), I(CodeToClientType(a.Login_Type)),
                       secrets ? T(a.Password) : std::string(), T(a.Full_Name), T(a.DDI), T(a.Agent_Location),
                       I(a.FWD_NA_Delay), T(a.External_Prefix), T(a.Remote_Number), T(a.Mailbox_Number),
                       secrets ? T(a.Mailbox_PIN) : std::string(), T(a.WebDir_Default_Branch),
                       T(a.WebDir_Default_Dept), T(a.WebDir_WindowsLogin), T(a.WebDir_Extension),
                       I(CodeToDeviceOption(a.Device_Options))});
            const TICDAgentOptions& o = a.Options;
            // Goes out for every agent, straight after its details and with the same reference,
            // which ties the two together.
            PutRecord(out, common::cdrAgentOptions,
                      {ref, T(o.ICD_Ind), T(o.Hotdesking_Ind), T(o.Hotdesking_Active_Ind), T(o.WEB_Ind),
                       T(o.Console_Ind), T(o.Campaign_Ind), T(o.Mail_Ind), T(o.Voice_Ind), T(o.Script_Ind),
                       T(o.Bespoke_App_Ind)});
            for (const auto& skill : a.Skills)
                if (skill) PutRecord(out, common::cdrAgentSkill, {ref, T(skill->Skill_Unique_Ref), I(skill->Skill_Level)});
            // Here the forwarding's own reference comes first and the agent's second, the other
            // way round from the skill record.
            for (const TICDAgentForwarding* f : a.Forwardings) {
                // A list slot may be empty; it is left out without affecting the others.
                if (f == nullptr) continue;
                // The last field is 1 when the forwarding has an active entry and 0 otherwise; the
                // entry itself is not sent.
                PutRecord(out, common::cdrAgentCallForward,
                          {T(f->Forward_Unique_Ref), ref, T(f->Forward_Data), T(f->Forward_Description),
                           I(CodeToForwardType(f->Forward_Type)), I(CodeToForwardRedirection(f->Forward_Redirection_Type)),
                           DestinationWithVoice(f->Forward_Dest_Type), T(f->Forward_Destination),
                           I(f->ActiveEntry != nullptr ? 1 : 0)});
            }
        },
        true);
}

void TConfigFetch::FetchQueues()
{
    // A group named by the request filters the page only for a client that
    // reads everything anyway (full access); any other client is filtered by
    // its own group, so that no client can borrow another group's rights.
    if (!sRef_.empty()) {
        const std::string own = Group();
        // With no group of its own the client gets no override either, so Page looks the group up
        // again and answers with the missing privilege. A client without full access that names a
        // group is not refused; the name is ignored.
        if (!own.empty() && FullAccess(own)) groupOverride_ = sRef_;
    }
    const TICDQueueList& list = *config_.QueueList;
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "QUE", list.Items(i)->Queue_Unique_Ref); },
        [&](int i, std::string& out) {
            const TICDQueueDetails& q = *list.Items(i);
            const std::string ref = q.Queue_Unique_Ref;
            // The 25 leading values of the queue record, in layout order. Distribution "L" goes
            // out as 1 and anything else as 2. The thresholds and the agreed service times are
            // added below, before the record is written.
            std::vector<TDataValue> v = {ref,
                                         T(q.Queue_Name),
                                         I(CodeToQueueType(q.Queue_Type)),
                                         T(q.Queue_Location),
                                         I(q.Distribution_Type == "L" ? 1 : 2),
                                         T(q.Priority_Routing),
                                         T(q.Wrapup_Ind),
                                         I(q.Wrapup_Time),
                                         T(q.Auto_Unavailable_Ind),
                                         I(q.Hold_Recall_Timer),
                                         I(q.Campon_Recall_Timer),
                                         I(q.Transfer_Recall_Timer),
                                         I(q.Park_Recall_Timer),
                                         I(q.Answer_Delay),
                                         T(q.Queue_Unique_Link),
                                         ProcessType(q.Queue_Process_Type),
                                         T(q.Completion_Ind),
                                         I(q.Completion_Timeout),
                                         I(q.Completion_Level),
                                         T(q.Completion_Required_1),
                                         T(q.Completion_Group_1),
                                         T(q.Completion_Required_2),
                                         T(q.Completion_Group_2),
                                         T(q.Completion_Required_3),
                                         T(q.Completion_Group_3)};
            // The order of this list is the order in the record, so a threshold may not be moved
            // or left out. Eleven thresholds of five values add 55 fields to the 25 above.
            for (const TQueueDisplayThreshold* t :
                 {&q.Calls_Waiting_Limit, &q.Ring_Average_Wait, &q.Ring_Longest_Wait, &q.Current_Calls,
                  &q.Logged_In_Agents, &q.Free_Agents, &q.Average_Talk, &q.Longest_Talk, &q.Answered_Calls,
                  &q.Abandoned_Calls, &q.Active_Long_Ring})
                AppendThreshold(v, *t);
            // These four bring the record to 84 values, 25 + 55 + 4.
            v.insert(v.end(), {I(q.SLA_AGR_ANS_Time), I(q.GOS1_AGR_ANS_Time), I(q.GOS2_AGR_ANS_Time),
                               I(q.GOS2_AGR_Percent_Calls)});
            // The vector is moved from here on; the records below use `ref` and the queue itself.
            PutRecord(out, common::cdrQueueDetails, std::move(v));
            // Skills and overflows follow their queue directly, each repeating its reference;
            // empty slots are passed over.
            for (const auto& skill : q.Skills)
                if (skill) PutRecord(out, common::cdrQueueSkill, {ref, T(skill->Skill_Unique_Ref), I(skill->Skill_Level)});
            for (const auto& o : q.Overflows)
                if (o)
                    PutRecord(out, common::cdrQueueOverflow,
                              {ref, I(CodeToOverflowType(o->Overflow_Type)), T(o->Queue_Code_Idx),
                               I(CodeToDestinationType(o->Overflow_Destination_Type)), T(o->Overflow_Destination),
                               I(o->Overflow_Data)});
        },
        true);
}

void TConfigFetch::FetchSkills()
{
    // The plain form of a page: one record per entry, filtered by the entry's own reference, with
    // no trace lines since no tag is given.
    const TICDSkillList& list = *config_.SkillList;
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "SKL", list.Items(i)->Skill_Unique_Ref); },
        [&](int i, std::string& out) {
            const TICDSkillDetails& s = *list.Items(i);
            // The process type goes out as a number, 2 for "INT" and 1 for any other code.
            PutRecord(out, common::cdrSkill,
                      {T(s.Skill_Unique_Ref), T(s.Skill_Name), T(s.Skill_Description), T(s.System_Skill),
                       ProcessType(s.Skill_Process_Type)});
        },
        true);
}

void TConfigFetch::FetchFilterItems()
{
    const TICDFilterItemList& list = *config_.FilterItemList;
    // Stands in for an item that has no filter, so the code below can read the filter's fields
    // without a test. It is static because filterOf returns a reference to it.
    static const TICDQueueFilter noFilter;
    const auto filterOf = [&](int i) -> const TICDQueueFilter& {
        const TICDQueueFilter* f = list.Items(i)->Filter;
        return f != nullptr ? *f : noFilter;
    };
    // The look-up goes by the item list's key, but the right to read comes from the queue its
    // filter belongs to, as an item has no permission entry of its own here.
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "QUE", filterOf(i).Queue_Unique_Ref); },
        [&](int i, std::string& out) {
            const TICDQueueFilterItem& item = *list.Items(i);
            const TICDQueueFilter& f = filterOf(i);
            // One flat record mixes both objects: queue, type, description and process type come
            // from the filter, the rest from the item. A filter with three items is therefore
            // repeated in three records.
            PutRecord(out, common::cdrQueueFilterItem,
                      {T(f.Queue_Unique_Ref), T(item.Filter_Unique_Ref), T(item.Filter_Item_Unique_Ref),
                       I(CodeToFilterType(f.Filter_Type)), T(f.Filter_Desc), I(item.Item_Seq), T(item.Filter_Data),
                       T(item.Route_Tag), I(item.Filter_Priority), ProcessType(f.Filter_Process_Type),
                       T(item.Data_Content), T(item.Salutation), T(item.Resource_Group_Unique)});
        },
        true);
}

void TConfigFetch::FetchReasonCodes(int32_t reasonKind)
{
    // Run passes 0 for kind 5 and 1 for kind 22; any other value is refused before a list is
    // chosen.
    if (reasonKind != 0 && reasonKind != 1) {
        Fail(common::ICDEC_INVALIDTYPE);
        return;
    }
    const auto& list = reasonKind == 0 ? config_.ReasonCodeList->ANRList : config_.ReasonCodeList->OOTList;
    // Used twice, as the element type of the permission check and as a field of the record. The
    // lambdas hold it by reference, which works because Page has called them for the last time
    // when it returns.
    const std::string typeCode = ReasonTypeToCode(reasonKind);
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) {
            return Readable(group, typeCode.c_str(), list.Items(i)->Reason_Unique_ref);
        },
        [&](int i, std::string& out) {
            const TICDReasonCodeDetails& r = *list.Items(i);
            // The reason type is sent in both forms, first as its code and then as its number.
            PutRecord(out, common::cdrReasonCode,
                      {T(r.Reason_Unique_ref), T(r.Reason_Code), T(r.Reason_Description), typeCode, I(reasonKind),
                       T(r.Reason_Permanent), I(r.Reason_Value)});
        },
        true);
}

void TConfigFetch::FetchCompletionCodes()
{
    // Uses the same entry class as the reason codes, but a list and a permission type of its own.
    const TICDReasonCodeList& list = *config_.CompletionReasonCodeList;
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "CCT", list.Items(i)->Reason_Unique_ref); },
        [&](int i, std::string& out) {
            const TICDReasonCodeDetails& r = *list.Items(i);
            // Without the two type fields of the reason code record, as these codes have one kind.
            PutRecord(out, common::cdrCompletionCode,
                      {T(r.Reason_Unique_ref), T(r.Reason_Code), T(r.Reason_Description), T(r.Reason_Permanent),
                       I(r.Reason_Value)});
        },
        true);
}

void TConfigFetch::FetchCompletionGroups()
{
    // An object list has differently named look-ups from the search lists; ObjectListOf hides
    // that, and the paging stays the same.
    const auto& list = *config_.CompletionGroupList;
    Page(
        TKeyRule::ExactOrNearest, ObjectListOf(list), pRef_,
        [&](const std::string& group, int i) {
            return Readable(group, "CGT", list.GetObjectAt(i)->Completion_Unique_Ref);
        },
        [&](int i, std::string& out) {
            const TICDCompletionGroup& g = *list.GetObjectAt(i);
            const std::string ref = g.Completion_Unique_Ref;
            // The group comes before its codes, so a reader knows the group by the time a code
            // refers to it.
            PutRecord(out, common::cdrCompletionGroup,
                      {ref, T(g.Completion_Name), T(g.Completion_Description), T(g.Completion_Multi_Selection)});
            // The code record holds the two references alone; the code's texts are fetched with
            // the completion codes.
            for (int c = 0; c < g.Codes.Count(); ++c)
                if (const TICDCompletionGroupCode* code = g.Codes.GetObjectAt(c))
                    PutRecord(out, common::cdrCompletionGroupCode, {ref, T(code->Reason_Unique_Ref)});
        },
        true);
}

// ---- numbers, system devices, defaults, page groups, business hours ----

void TConfigFetch::PostNumbers(bool cli)
{
    const char* tag = cli ? "Post.CLINumbers" : "Post.DDINumbers";
    // Shared by both number lists, whose classes differ; `fields` turns one number into the texts
    // of its record. It does not use Page because the walk needs the list's lock, and it asks for
    // no permission group.
    const auto run = [&](auto& numbers, const auto& fields) {
        TPagedList list{numbers.Count(), [&](const std::string& key, bool nearest) {
                            return nearest ? numbers.FindNearestIndex(key) : numbers.IndexOfNumber(key);
                        }};
        int start = -1;
        // A reference not found with a number of 1 ends here, with the failure sent and the lock
        // not yet taken.
        if (!Start(TKeyRule::ExactOrNearest, list, pRef_, tag, start)) return;
        std::string body;
        // The administration handlers change the numbers under the same lock.
        numbers.Lock();
        try {
            // The count is read again under the lock, so the window ends at the length the list
            // has during the walk. The null filter sends every number in the window, and an empty
            // slot uses up its place in it.
            WalkWindow(start, number_, numbers.Count(), nullptr, [&](int i) {
                if (const auto* n = numbers.GetNumberAt(i))
                    PutServerFixed(body, cli ? common::cfrCLINumber : common::cfrDDINumber, invokeId_, fields(*n));
            });
        } catch (...) {
            // One record that cannot be written ends the page; what was
            // written is still sent.
            TraceFields({tag, "Exception", InvokeField(), "Reference:" + pRef_, "Records:" + std::to_string(number_)});
        }
        // Reached after an exception too, since the catch above takes every kind and does not
        // rethrow. The reply goes out after this, so the lock is not held while sending.
        numbers.Unlock();
        SendReply(body);
    };
    if (cli) {
        // Four texts for a CLI number and three for a DDI number; the order is that of the two
        // record layouts.
        run(*config_.CLINumbers, [](const TICDCLINumber& n) {
            return std::vector<std::string>{n.Unique_Ref_No, n.CLI_Number, n.CLI_Tag, n.CLI_Ref_Data};
        });
    } else {
        run(*config_.DDINumbers, [](const TICDDDINumber& n) {
            return std::vector<std::string>{n.Unique_Ref_No, n.DDI_Number, n.DDI_Tag};
        });
    }
}

void TConfigFetch::FetchSystemDevices()
{
    const TICDDeviceList& list = *config_.DeviceList;
    // Built by hand because this list takes the nearest flag in its one look-up, where
    // SearchListOf expects two separate methods.
    const TPagedList paged{list.Count(),
                           [&](const std::string& key, bool nearest) { return list.IndexOfKey(key, nearest); }};
    // The right to read a device is the right to read its resource group, so devices of one group
    // are shown or hidden together.
    Page(
        TKeyRule::ExactOrNearest, paged, pRef_,
        [&](const std::string& group, int i) { return Readable(group, "RES", list.Items(i)->Resource_Group_Unique); },
        [&](int i, std::string& out) {
            const TICDDeviceDetails& d = *list.Items(i);
            // This layout takes texts, so the type number is written in decimal; an unknown type
            // goes out as "-1".
            PutServerFixed(out, common::sfrHuntDevice, invokeId_,
                           {d.Device_Unique_Ref, d.Device_Name, std::to_string(DeviceTypeNumber(d.Device_Type)),
                            d.Resource_Group_Unique, d.Access_Group_Unique, d.Sync_ID, d.Partition_ID});
        },
        true);
}

void TConfigFetch::FetchDefaultDetails()
{
    // There is one set of defaults, so the reference and number of the request play no part, no
    // permission group is asked for, and the reply always holds one record.
    const TICDStaticDetails& c = config_;
    std::string body;
    // Order and number of the 32 values are fixed by the layout. A new default has to be added
    // there and here at the same place, or PutRecord throws.
    PutRecord(body, common::cdrDefaultDetails,
              {I(c.Security_Level), T(c.Auto_Unavailable), I(c.Answer_Delay), I(c.Wrapup_Time), T(c.Auto_Available),
               T(c.Music_On_Hold), T(c.Main_Device_Group), T(c.External_Prefix), I(c.Default_Forward_Delay),
               T(c.Voice_Mail_FWD_Dest), T(c.Voice_Location), T(c.Queue_Priority_Ind), I(c.Default_Filter_Priority),
               I(c.Console_Answer_Delay), I(c.Low_Disk_Threshold), T(c.Default_Service_Unique),
               I(c.Data_Answer_Delay), T(c.Campaign_Server_Name), T(c.WebCollab_Server_Name),
               T(c.WebChat_Server_Name), T(c.InboundScript_Server_Name), T(c.Web_Directory_Server_Name),
               I(c.Min_Int_Device_Digit_Size), I(c.Max_Int_Device_Digit_Size), T(c.Resource_Group_Unique),
               T(c.Access_Group_Unique), T(c.Default_BHDevice_Type), T(c.Default_BHDevice_Number), T(c.FAC_Code),
               T(c.CMC_Code), T(c.External_International_Prefix), T(c.External_Area_Code)});
    SendReply(body);
}

void TConfigFetch::FetchPageGroups()
{
    const TICDPageGroupList& list = *config_.PageGroupList;
    // Page groups are sorted by number, while the request brings a text, so the look-up converts
    // the key first.
    const TPagedList paged{list.Count(), [&](const std::string& key, bool nearest) {
                               int32_t number = -1;
                               const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
                               // The whole text must be a number: "12" gives 12, but "12a" stops
                               // before the end and "99999999999" is out of range, and both are
                               // looked up as -1.
                               if (ec != std::errc() || end != key.data() + key.size()) number = -1;
                               return list.IntSearchListIndexOf(number, nearest);
                           }};
    // No filter and no group: a client without a permission group gets the page as well.
    Page(TKeyRule::ExactOrNearest, paged, pRef_, nullptr,
         [&](int i, std::string& out) {
             const TICDPageGroupDetails& g = *list.Items(i);
             PutServerFixed(out, common::sfrPageGroup, invokeId_, {std::to_string(g.Group_No), g.Group_Description});
         },
         false);
}

void TConfigFetch::FetchBusinessHours()
{
    const auto& list = *config_.BreakHoursList;
    // Rights follow the queue the entry belongs to, while the paging follows the list's own key.
    Page(
        TKeyRule::ExactOrNearest, SearchListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "QUE", list.Items(i)->Queue_Unique_Ref); },
        [&](int i, std::string& out) {
            const TICDBHBreak& b = *list.Items(i);
            PutRecord(out, common::cdrBusinessHours,
                      {T(b.Queue_Unique_Ref), T(b.BH_Unique_Ref), I(b.Day_Type), T(b.Day_Desc)});
            // The breaks come straight after their day entry and do not count towards the
            // requested number.
            for (int k = 0; k < b.Items.Count(); ++k) {
                const TICDBHBreakItem* item = b.Items.Items(k);
                if (item == nullptr) continue;
                // Date and times are passed on as their stored values, without conversion to text;
                // the destination type goes out as a number.
                PutRecord(out, common::cdrBusinessHoursBreak,
                          {T(item->BH_Unique_Ref), T(item->BHI_Unique_Ref), T(item->Reason_Unique_Ref),
                           item->Break_Date.Value, item->From_Time.Value, item->To_Time.Value,
                           I(CodeToDestinationType(item->Destination_Type)), T(item->Destination)});
            }
        },
        true);
}

// ---- resource groups, directory structure, keywords, speed dials, messages ----

void TConfigFetch::FetchResourceGroups()
{
    // The one filtered page in these routines with a trace tag. Never keeps it to the error line,
    // so a successful fetch leaves no trace.
    const auto& list = *config_.ResourceGroupList;
    Page(
        TKeyRule::ExactOrNearest, ObjectListOf(list), pRef_,
        [&](const std::string& group, int i) {
            return Readable(group, "RES", list.GetObjectAt(i)->Resource_Group_Unique);
        },
        [&](int i, std::string& out) {
            const TResourceGroup& g = *list.GetObjectAt(i);
            // The group first, then one record for each allocated device. A group with three
            // devices is four records but one entry of the page.
            PutServerFixed(out, common::sfrResourceGroup, invokeId_,
                           {g.Resource_Group_Unique, g.Resource_Group_Description, g.Access_Group_Unique});
            for (int k = 0; k < g.Allocations.Count(); ++k)
                if (const TResourceGroupAllocation* a = g.Allocations.GetObjectAt(k))
                    PutServerFixed(out, common::sfrResourceGroupAllocation, invokeId_,
                                   {g.Resource_Group_Unique, a->Device_Unique_Ref});
        },
        true, "Fetch.ResourceGroups", false, "Error(ICDEC_INVALIDREFERENCE)", TSuccessTrace::Never);
}

void TConfigFetch::FetchResourceAccessGroups()
{
    // Like the resource groups, with the same error trace, but open to every client: no filter is
    // given and no permission group is needed.
    const auto& list = *config_.ResourceAccessGroupList;
    Page(
        TKeyRule::ExactOrNearest, ObjectListOf(list), pRef_, nullptr,
        [&](int i, std::string& out) {
            const TResourceAccessGroup& g = *list.GetObjectAt(i);
            PutServerFixed(out, common::sfrResourceAccessGroup, invokeId_,
                           {g.Access_Group_Unique, g.Access_Group_Description, g.Access_Group_Flow_Type});
            // Each link repeats its group's reference, since the records of a page form one flat
            // sequence.
            for (int k = 0; k < g.Links.Count(); ++k)
                if (const TResourceAccessInternal* l = g.Links.GetObjectAt(k))
                    PutServerFixed(out, common::sfrResourceAccessInternal, invokeId_,
                                   {g.Access_Group_Unique, l->Link_Unique_Ref, l->Link_Type});
        },
        false, "Fetch.ResourceAccessGroups", false, "Error(ICDEC_INVALIDREFERENCE)", TSuccessTrace::Never);
}

void TConfigFetch::FetchDirRegions()
{
    // The nearest rule applies even to a number of 1: with regions R1 and R3, asking for one entry
    // from R2 sends R3. It fails for a number of 1 when no key at or above the reference exists.
    const auto& list = *config_.DirectoryRegionList;
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "DRG", list.GetObjectAt(i)->Dir_Region_Ref); },
        [&](int i, std::string& out) {
            const TDirectoryRegion& r = *list.GetObjectAt(i);
            // `out` already holds the records of the entries before this one, so the start of the
            // new record has to be noted before it is added.
            const size_t at = out.size();
            PutServerFixed(out, common::sfrDirectoryRegion, invokeId_, {r.Dir_Region_Ref, r.Region_Name});
            // The voicemail destination follows the name in the record.
            std::string record = out.substr(at);
            // Offset 59 counts from the record's own start, which is why the record is copied out,
            // filled in and put back. The text takes bytes 59 to 99.
            common::PutFixedText(record, 59, 41, r.Voicemail_Dest.str());
            out.replace(at, record.size(), record);
        },
        true);
}

void TConfigFetch::FetchDirBranches()
{
    // Paged by the nearest rule like the regions. The right to read is checked for the branch
    // itself; its region is not looked at.
    const auto& list = *config_.DirectoryBranchList;
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "DBR", list.GetObjectAt(i)->Dir_Branch_Ref); },
        [&](int i, std::string& out) {
            const TDirectoryBranch& b = *list.GetObjectAt(i);
            const std::string ref = b.Dir_Branch_Ref;
            PutRecord(out, common::cdrDirBranch, {ref, T(b.Dir_Region_Ref), T(b.Branch_Name), T(b.Branch_Code)});
            // The queues of a readable branch are all listed, by reference alone and without a
            // check of their own; their details come through the queue fetch, which does check.
            for (int k = 0; k < b.Queues.Count(); ++k)
                if (const TICDQueueDetails* q = b.Queues.GetObjectAt(k))
                    PutRecord(out, common::cdrDirBranchQueue, {ref, T(q->Queue_Unique_Ref)});
        },
        true);
}

void TConfigFetch::FetchDirDepartments()
{
    // One record per department, checked by its own reference; the branch it belongs to is sent as
    // a reference and not checked.
    const auto& list = *config_.DirectoryDepartmentList;
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_,
        [&](const std::string& group, int i) { return Readable(group, "DDP", list.GetObjectAt(i)->Dir_Dept_Ref); },
        [&](int i, std::string& out) {
            const TDirectoryDepartment& d = *list.GetObjectAt(i);
            PutRecord(out, common::cdrDirDepartment,
                      {T(d.Dir_Dept_Ref), T(d.Dir_Branch_Ref), T(d.Dept_Name), T(d.Dept_URL_Ref), T(d.Dept_Notes),
                       I(d.Dept_Priority)});
        },
        true);
}

void TConfigFetch::FetchNotesKeywords()
{
    // No filter and no permission group, so the keywords go to any client that asks.
    const auto& list = *config_.NotesKeywordList;
    Page(TKeyRule::Nearest, ObjectListOf(list), pRef_, nullptr,
         [&](int i, std::string& out) {
             const TICDNotesKeyword& k = *list.GetObjectAt(i);
             PutRecord(out, common::cdrNotesKeyword,
                       {T(k.Notes_Unique_Ref), T(k.Notes_keyword), T(k.Notes_Description)});
         },
         false);
}

void TConfigFetch::FetchSpeedDials()
{
    const auto& list = *config_.SpeedDialList;
    // A speed dial that names no agent passes the filter for every client with a permission group;
    // one that names an agent needs the right to read that agent.
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_,
        [&](const std::string& group, int i) {
            const TICDSpeedDials& s = *list.GetObjectAt(i);
            return s.Agent_Unique_Ref.empty() || Readable(group, "USR", s.Agent_Unique_Ref);
        },
        [&](int i, std::string& out) {
            const TICDSpeedDials& s = *list.GetObjectAt(i);
            PutRecord(out, common::cdrSpeedDial,
                      {T(s.Speed_Dials_Unique_Ref), T(s.Agent_Unique_Ref), T(s.Number), T(s.Name), T(s.Company_Name)});
        },
        true);
}

void TConfigFetch::FetchQueueMessages()
{
    // Does the group check itself instead of using Page, because the number counts messages here
    // while the list is one of queues. The group is checked first, so a client without one learns
    // nothing about whether a queue exists.
    group_ = Group();
    if (group_.empty()) {
        Fail(common::ICDEC_NOPRIVILEGE);
        return;
    }
    const TICDQueueList& queues = *config_.QueueList;
    std::string body;
    // Appends one message to the shared body; both branches below use it, so their records have
    // the same form.
    const auto put = [&](const TICDQueueMessageDetails& m) {
        PutRecord(body, common::cdrQueueMessage,
                  {T(m.Queue_Unique_Ref), T(m.Message_Unique_Ref), QueueMessageType(m.Message_Type),
                   T(m.Message_Description), I(m.Play_Interval)});
    };
    // Without a reference the messages of all readable queues are sent in list order until the
    // number is reached. With a number of 5 and queues holding 3 and 4 messages, the reply has 3
    // of the first and 2 of the second.
    if (pRef_.empty()) {
        int sent = 0;
        for (int q = 0; q < queues.Count() && sent < number_; ++q) {
            const TICDQueueDetails* queue = queues.Items(q);
            // An empty slot or an unreadable queue costs nothing of the number.
            if (queue == nullptr || !Readable(group_, "QUE", queue->Queue_Unique_Ref)) continue;
            for (int m = 0; m < queue->Messages.Count() && sent < number_; ++m) {
                if (const TICDQueueMessageDetails* message = queue->Messages.GetPointerAt(m)) {
                    put(*message);
                    // Counted after a message was written, so empty slots do not use up the number
                    // in this branch.
                    ++sent;
                }
            }
        }
        SendReply(body);
        return;
    }
    // A named queue must match: there is no nearest search, and an unknown reference fails
    // whatever the number is.
    const TICDQueueDetails* queue = queues.FindQueue(pRef_);
    if (queue == nullptr) {
        Fail(common::ICDEC_INVALIDREFERENCE);
        return;
    }
    // A queue that exists but may not be read gives an empty set instead of a failure.
    if (Readable(group_, "QUE", queue->Queue_Unique_Ref)) {
        // An empty slot among the first messages still counts.
        for (int m = 0; m < queue->Messages.Count() && m < number_; ++m)
            if (const TICDQueueMessageDetails* message = queue->Messages.GetPointerAt(m)) put(*message);
    }
    SendReply(body);
}

}  // namespace server
