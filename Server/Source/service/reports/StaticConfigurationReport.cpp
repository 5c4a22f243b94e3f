// The static configuration report (event type 22): the handler that picks a
// section by sub-code, and the sections of the default details, devices,
// environment properties, resource groups and resource access groups.
//
// Each section forms its lines under the locks of the lists it walks (the
// routing lock first for the lists without a lock of their own, then each
// list's own lock, outer before inner) and sends them once the locks are
// released. No confirmation precedes the lines.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

namespace server {
namespace {

// The keys of a list, under its lock.
template <class TList>
std::vector<std::string> KeysOf(const TList& list)
{
    // The holder lives until the function returns, so the copy is complete before the list can
    // change. The result holds its own strings, so callers can format it without keeping this
    // lock.
    TListLockHolder hold(list);
    std::vector<std::string> keys;
    for (const auto& entry : list) keys.push_back(entry.Key);
    return keys;
}

// The number comes from the copied keys, not from a second look at the list, so it agrees with the
// keys passed on below it even if the list changes meanwhile. Three keys under " > AccessLinks:"
// give the head line " > AccessLinks:3".
void AddCountedKeys(TReportLines& lines, const std::string& label, const std::vector<std::string>& keys,
                    std::string_view prefix)
{
    lines.push_back(label + std::to_string(keys.size()));
    AddKeyListLines(lines, prefix, keys);
}

}  // namespace

// Chooses one section per request; each section builds and sends its own lines, so nothing is
// collected here. The gate stays in scope until the chosen section has returned.
void TMainServiceObject::StaticConfigurationReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    if (EnterReport(Event, gate) == nullptr) return;
    try {
        // The codes are not contiguous: 19, 20 and 21 have no section and, like anything below 10
        // or above 30, reach the default branch, which answers with a failure. A new section needs
        // its own case here, or its code is refused as an invalid sub-type.
        switch (Event.SubKind) {
        case 10: ReportDefaultDetails(Event); break;
        case 11: ReportDevices(Event); break;
        case 12: ReportReasonCodes(Event); break;
        case 13: ReportAgents(Event); break;
        case 14: ReportQueues(Event); break;
        case 15: ReportSkills(Event); break;
        case 16: ReportFilters(Event); break;
        case 17: ReportQueueMessages(Event); break;
        case 18: ReportQueueOutOfHours(Event); break;
        case 22: ReportQueueOverflow(Event); break;
        case 23: ReportCompletionCodes(Event); break;
        case 24: ReportDirectoryRegions(Event); break;
        case 25: ReportDirectoryBranches(Event); break;
        case 26: ReportDirectoryDepartments(Event); break;
        case 27: ReportEnvironmentProperties(Event); break;
        case 28: ReportResourceGroups(Event); break;
        case 29: ReportResourceAccessGroups(Event); break;
        case 30: ReportExternalSources(Event); break;
        default: PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidSubType); break;
        }
    } catch (...) {
        // A section ends silently; no failure reply.
    }
}

// Writes one line per default setting, in a fixed order, from the fields of the static details.
// The routing lock is a local of the section's function, so it covers every field read and is gone
// once that function returns.
void TMainServiceObject::ReportDefaultDetails(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        // The three helpers capture the line list by reference and differ only in how they show
        // the value, so the choice of helper decides the format of a setting: number prints
        // digits, quoted passes the text through Quoted, plain prints it bare.
        const auto number = [&lines](const char* label, int32_t value) {
            lines.push_back(std::string("   ") + label + ": " + std::to_string(value));
        };
        const auto quoted = [&lines](const char* label, std::string_view value) {
            lines.push_back(std::string("   ") + label + ": " + Quoted(value));
        };
        // With an empty value the line is just the label, the colon and a blank.
        const auto plain = [&lines](const char* label, std::string_view value) {
            lines.push_back(std::string("   ") + label + ": " + std::string(value));
        };
        lines.insert(lines.end(), {" ", "Default Details Static Information ..................", " ", " Defaults: ",
                                   " {"});
        number("Security_Level", s.Security_Level);
        quoted("Auto_Unavailable", s.Auto_Unavailable);
        number("Offer_Delay", s.Offer_Delay);
        number("Answer_Delay", s.Answer_Delay);
        number("Wrapup_Time", s.Wrapup_Time);
        quoted("Auto_Available", s.Auto_Available);
        quoted("Music_On_Hold", s.Music_On_Hold);
        quoted("Main_Device_Group", s.Main_Device_Group);
        quoted("Default_Redirection_Type", s.Default_Redirection_Type);
        quoted("Default_Redirection_Dest", s.Default_Redirection_Dest);
        number("Min_Int_Device_Digit_Size", s.Min_Int_Device_Digit_Size);
        number("Max_Int_Device_Digit_Size", s.Max_Int_Device_Digit_Size);
        quoted("External_Prefix", s.External_Prefix);
        number("Default_Forward_Delay", s.Default_Forward_Delay);
        // The label in the report differs from the name of the field it reads, so a search for one
        // does not find the other.
        quoted("VoiceMail_Forward_Dest", s.Voice_Mail_FWD_Dest);
        quoted("Voice_Location", s.Voice_Location);
        quoted("Queue_Priority_Ind", s.Queue_Priority_Ind);
        number("IQP_Threshold", s.IQP_Threshold);
        quoted("IQP_Threshold_Message_ID", s.IQP_Threshold_Message_ID);
        number("EAT_Min_Threshold", s.EAT_Min_Threshold);
        quoted("EAT_Min_Threshold_Message_ID", s.EAT_Min_Threshold_Message_ID);
        number("EAT_Max_Threshold", s.EAT_Max_Threshold);
        quoted("EAT_Max_Threshold_Message_ID", s.EAT_Max_Threshold_Message_ID);
        number("Default_Filter_Priority", s.Default_Filter_Priority);
        number("Console_Answer_Delay", s.Console_Answer_Delay);
        number("Low_Disk_Threshold", s.Low_Disk_Threshold);
        quoted("Default_Service_Unique", s.Default_Service_Unique);
        number("Data_Answer_Delay", s.Data_Answer_Delay);
        plain("Campaign_Server_Name", s.Campaign_Server_Name);
        plain("WebCollab_Server_Name", s.WebCollab_Server_Name);
        plain("WebChat_Server_Name", s.WebChat_Server_Name);
        plain("InboundScript_Server_Name", s.InboundScript_Server_Name);
        plain("Web_Directory_Server_Name", s.Web_Directory_Server_Name);
        quoted("Resource_Group_Unique", s.Resource_Group_Unique);
        quoted("Access_Group_Unique", s.Access_Group_Unique);
        quoted("Default_BHDevice_Type", s.Default_BHDevice_Type);
        quoted("Default_BHDevice_Number", s.Default_BHDevice_Number);
        plain("FAC_Code", s.FAC_Code);
        plain("CAC_Code", s.CMC_Code);
        plain("External_International_Prefix", s.External_International_Prefix);
        plain("External_Area_Code", s.External_Area_Code);
        lines.insert(lines.end(), {" }", " "});
    });
}

// Walks the devices under the routing lock and, for each one, adds its allocations and then the
// keys of its access links. These two inner lists have their own locks, taken one after the other
// while the routing lock stays held.
void TMainServiceObject::ReportDevices(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        const TICDDeviceList& devices = *s.DeviceList;
        // Read once and used for both the title and the loop bound, which relies on the routing
        // lock being held until the last device is done.
        const int count = devices.Count();
        lines.insert(lines.end(), {" ", "Devices Static Information [" + std::to_string(count) + "] ..................",
                                   " ", " Devices: ", " {"});
        // There is no early return here: with no devices the loop does not run and the closing
        // lines still follow.
        if (count == 0) lines.push_back("   None.");
        for (int index = 0; index < count; ++index) {
            const TICDDeviceDetails& d = Entry(devices.Items(index));
            lines.push_back(" Unique:" + d.Device_Unique_Ref.str() + ", Identifier:" + Quoted(d.Device_Name) +
                            ", Type:" + Quoted(d.Device_Type) + ", Resource_Group:" + Quoted(d.Resource_Group_Unique) +
                            ", Access_Group:" + Quoted(d.Access_Group_Unique) + ", Sync_ID:" + Quoted(d.Sync_ID) +
                            ", Partition_ID:" + Quoted(d.Partition_ID));
            {
                // The block ends this lock before KeysOf below takes the one of the access links,
                // so the two inner locks are not held together.
                TListLockHolder hold(d.Allocations);
                lines.push_back(" > Allocations:" + std::to_string(d.Allocations.Count()));
                for (const auto& entry : d.Allocations) {
                    const TResourceGroupAllocation& a = Entry(entry.Object());
                    // An allocation can lack a link to its group. The identifier is then printed
                    // with empty brackets: "7" without a group gives "     > Resource:7 []".
                    const std::string name =
                        a.ResourceGroup ? a.ResourceGroup->Resource_Group_Description.str() : std::string();
                    lines.push_back("     > Resource:" + a.Resource_Group_Unique.str() + " [" + name + "]");
                }
            }
            AddCountedKeys(lines, " > AccessLinks:", KeysOf(d.AccessLinks), " > ");
        }
        lines.insert(lines.end(), {" }", " "});
    });
}

// Takes no routing lock, as the property list is guarded by its own.
void TMainServiceObject::ReportEnvironmentProperties(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread&, TICDStaticDetails& s, TReportLines& lines) {
        const auto& list = *s.EnvironmentPropertyList;
        // Held for the whole section, so the count in the title and the entries listed below it
        // belong to the same state of the list.
        TListLockHolder hold(list);
        const int count = list.Count();
        lines.push_back(" ");
        lines.push_back("Environment Properties Static Information: [" + std::to_string(count) + "]");
        // The return leaves only the section's function; the title and this line are already in
        // the list. No brace has been opened yet, so none is closed, unlike in the two group
        // sections below.
        if (count == 0) {
            lines.push_back(" None Defined.");
            return;
        }
        lines.push_back("{");
        for (int index = 0; index < list.Count(); ++index) {
            const TEnvironmentProperty& p = Entry(list.GetObjectAt(index));
            lines.push_back(" Name:" + Quoted(p.Property_Name) + ", Unique:" + Quoted(p.Property_Unique) +
                            ", Data:" + Quoted(p.Property_Data) + ", Value:" + std::to_string(p.Property_Value) +
                            ", Type:" + Quoted(p.Property_Type));
        }
        lines.push_back("}");
        lines.push_back(" ");
    });
}

// Holds the group list's lock throughout and, inside it, takes the locks of each group's inner
// lists one at a time. Code that needs both must take them in this order too, outer list first, or
// two threads could wait for each other.
void TMainServiceObject::ReportResourceGroups(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread&, TICDStaticDetails& s, TReportLines& lines) {
        const TResourceGroupList& list = *s.ResourceGroupList;
        TListLockHolder hold(list);
        const int count = list.Count();
        lines.insert(lines.end(), {" ", "Resource Group Static Information: [" + std::to_string(count) + "]", "{"});
        // The opening brace is already in the list by now, so the empty case has to close it
        // before leaving.
        if (count == 0) {
            lines.insert(lines.end(), {" None Defined.", "}"});
            return;
        }
        // The list may have no default group; the report then says so in place of the identifier
        // and description.
        if (const TResourceGroup* def = list.DefaultGroup()) {
            lines.push_back(" Default Resource Group:" + Quoted(def->Resource_Group_Unique) + " [" +
                            def->Resource_Group_Description.str() + "]");
        } else {
            lines.push_back(" Default Resource Group:<Unknown>");
        }
        lines.push_back(" ");
        for (int index = 0; index < list.Count(); ++index) {
            const TResourceGroup& g = Entry(list.GetObjectAt(index));
            lines.push_back(" Resource:" + Quoted(g.Resource_Group_Unique) + ", Description:" +
                            Quoted(g.Resource_Group_Description));
            // The test is on the linked record, not on the identifier text: a group that carries
            // an access group identifier but has no linked record is also shown as NULL.
            if (g.AccessGroup != nullptr) {
                lines.push_back(" > Access_Group_Unique:" + Quoted(g.Access_Group_Unique) + " [" +
                                g.AccessGroup->Access_Group_Description.str() + "]");
            } else {
                lines.push_back(" > Access_Group_Unique:NULL");
            }
            {
                // The count and the walk share this lock, so the number printed matches the lines
                // that follow. The block releases it before the two key lists further down are
                // read.
                TListLockHolder allocations(g.Allocations);
                lines.push_back(" > Allocations:" + std::to_string(g.Allocations.Count()));
                for (const auto& entry : g.Allocations) {
                    const TResourceGroupAllocation& a = Entry(entry.Object());
                    // Both stay empty when the allocation has no linked device, which keeps the
                    // line's shape: reference "12" then gives "   > Device:12 [,]".
                    std::string name, type;
                    if (a.Device != nullptr) {
                        name = a.Device->Device_Name;
                        type = a.Device->Device_Type.str();
                    }
                    lines.push_back("   > Device:" + a.Device_Unique_Ref.str() + " [" + name + "," + type + "]");
                }
            }
            // Each KeysOf call takes and drops the lock of its own list before the lines are
            // formed, so at this point only the group list's lock is held around them.
            AddCountedKeys(lines, " > ObjectLinks:", KeysOf(g.Members), "   > ");
            AddCountedKeys(lines, " > AccessLinks:", KeysOf(g.AccessLinks), "   > ");
        }
        lines.push_back("}");
        lines.push_back(" ");
    });
}

// Follows the same pattern as the resource groups: the list's lock for the whole walk, the lock of
// a group's links inside it, and the linked resource groups by key only.
void TMainServiceObject::ReportResourceAccessGroups(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread&, TICDStaticDetails& s, TReportLines& lines) {
        const TResourceAccessGroupList& list = *s.ResourceAccessGroupList;
        TListLockHolder hold(list);
        const int count = list.Count();
        lines.insert(lines.end(),
                     {" ", "Resource Access Group Static Information: [" + std::to_string(count) + "]", "{"});
        // Leaves early with a closed pair of braces, so the default group and the walk below are
        // reached only for a list with entries.
        if (count == 0) {
            lines.insert(lines.end(), {" None Defined.", "}"});
            return;
        }
        // A missing default group is reported as unknown and does not stop the section; the groups
        // themselves are still listed.
        if (const TResourceAccessGroup* def = list.DefaultGroup()) {
            lines.push_back(" Default Resource Access Group:" + Quoted(def->Access_Group_Unique) + " [" +
                            def->Access_Group_Description.str() + "]");
        } else {
            lines.push_back(" Default Resource Access  Group:<Unknown>");
        }
        lines.push_back(" ");
        for (int index = 0; index < list.Count(); ++index) {
            const TResourceAccessGroup& g = Entry(list.GetObjectAt(index));
            lines.push_back(" Unique:" + Quoted(g.Access_Group_Unique) + ", Description:" +
                            Quoted(g.Access_Group_Description) + ", Flow_Type:" + Quoted(g.Access_Group_Flow_Type));
            {
                // Taken inside the access group list's lock and dropped at the end of the block,
                // before the resource group keys are copied under theirs.
                TListLockHolder links(g.Links);
                lines.push_back(" > Internal:" + std::to_string(g.Links.Count()));
                for (const auto& entry : g.Links) {
                    const TResourceAccessInternal& l = Entry(entry.Object());
                    // A link whose record is not set still gets its line, with its type and
                    // reference and empty brackets in place of the description.
                    const std::string name = l.LinkedRecord ? l.LinkedRecord->Description : std::string();
                    lines.push_back("   > Link_Type:" + l.Link_Type.str() + ", Link_Ref:" + l.Link_Unique_Ref.str() +
                                    " [" + name + "]");
                }
            }
            // Only the keys are read, so no resource group record is touched and the resource
            // group list's lock is not needed here.
            AddCountedKeys(lines, " > ObjectLinks:", KeysOf(g.ResourceGroups), "   > ");
        }
        lines.push_back("}");
        lines.push_back(" ");
    });
}

}  // namespace server
