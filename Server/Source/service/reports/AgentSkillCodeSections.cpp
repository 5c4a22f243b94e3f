// Static configuration sections of the agents, skills, reason codes and
// completion codes. The agent, skill and reason code lists have no lock of
// their own: they are walked under the routing lock, which also keeps the
// agents' forwardings, skills and filters in place.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

namespace server {
namespace {

// Builds the text of four configuration sections, with one report method each for agents, skills,
// reason codes and completion codes. Each method hands StaticSection a lambda that takes the
// routing lock, writes a title and then walks its list, adding lines to the buffer it was given.
// The helpers in the unnamed namespace format single records or short lists and take no lock
// themselves, so they must be called while the lambda holds it. A link between records is printed
// through the linked object where there is one, and through the stored reference otherwise.
std::string DeviceOptionName(int32_t kind)
{
    switch (kind) {
    case 1: return "DCT_HEADSET";
    case 2: return "DCT_HANDSET";
    case 3: return "DCT_USER";
    default: return "DCT_NONE";
    }
}

// Adds one agent as nested brace blocks: its own fields, then Options, Forwarding and Skills. It
// follows pointers to the filter, the forwardings and the skills, so the caller must keep the
// routing lock until it returns.
void AddAgent(const TICDAgentDetails& a, TReportLines& lines)
{
    const auto quoted = [&lines](const char* label, std::string_view value) {
        lines.push_back(std::string(label) + Quoted(value));
    };
    quoted(" Agent: ", a.Agent_Unique_Ref);
    lines.push_back(" {");
    quoted("   Permission_Unique: ", a.Permission_Unique);
    quoted("   Login_Type: ", a.Login_Type);
    quoted("   Login_Name: ", a.Login_Name);
    // The password and, further down, the mailbox PIN go through Masked before they reach the
    // buffer. A new field of that kind needs the same, since nothing later in this file alters the
    // lines.
    quoted("   Password: ", Masked(a.Password));
    quoted("   Full_Name: ", a.Full_Name);
    quoted("   DDI: ", a.DDI);
    quoted("   Agent_Location: ", a.Agent_Location);
    lines.push_back("   Information_Level: " + std::to_string(a.Information_Level));
    lines.push_back("   Security_Level: " + std::to_string(a.Security_Level));
    quoted("   External_Prefix: ", a.External_Prefix);
    quoted("   Remote_Number: ", a.Remote_Number);
    quoted("   Mailbox_Number: ", a.Mailbox_Number);
    quoted("   Mailbox_PIN: ", Masked(a.Mailbox_PIN));
    quoted("   WebDir_Default_Branch: ", a.WebDir_Default_Branch);
    quoted("   WebDir_Default_Dept: ", a.WebDir_Default_Dept);
    quoted("   WebDir_WindowsLogin: ", a.WebDir_WindowsLogin);
    quoted("   WebDir_Extension: ", a.WebDir_Extension);
    // The name and the stored text share one quoted value: code 2 with the text X gives
    // DCT_HANDSET(X). A code outside 1 to 3 gives DCT_NONE, and the text beside it still shows
    // what was stored.
    quoted("   Device_Options: ", DeviceOptionName(a.DeviceOptionCode) + "(" + a.Device_Options.str() + ")");
    // The filter is optional; an agent without one gets a fixed line, so the DDI Filter label is
    // present for every agent.
    if (a.AGTMFilter != nullptr) {
        quoted("   DDI Filter: ", a.AGTMFilter->Filter_Unique_Ref);
    } else {
        lines.push_back("   DDI Filter: None.");
    }
    const TICDAgentOptions& o = a.Options;
    lines.insert(lines.end(), {"   Options:", "   {"});
    quoted("     ICD_Ind: ", o.ICD_Ind);
    quoted("     Hotdesking_Ind: ", o.Hotdesking_Ind);
    quoted("     Hotdesking_Active_Ind: ", o.Hotdesking_Active_Ind);
    quoted("     WEB_Ind: ", o.WEB_Ind);
    quoted("     Console_Ind: ", o.Console_Ind);
    quoted("     Campaign_Ind: ", o.Campaign_Ind);
    quoted("     Mail_Ind: ", o.Mail_Ind);
    quoted("     Voice_Ind: ", o.Voice_Ind);
    quoted("     Script_Ind: ", o.Script_Ind);
    quoted("     Bespoke_App_Ind: ", o.Bespoke_App_Ind);
    lines.push_back("   }");
    lines.insert(lines.end(), {"   Forwarding:", "   {"});
    // The entries are used without a null check, so the list must hold valid pointers only.
    for (const TICDAgentForwarding* f : a.Forwardings) {
        quoted("     Forward : ", f->Forward_Unique_Ref);
        lines.push_back("     {");
        quoted("       Forward_Type : ", f->Forward_Type);
        quoted("       Forward_Redirection_Type : ", f->Forward_Redirection_Type);
        quoted("       Forward_Dest_Type : ", f->Forward_Dest_Type);
        quoted("       Forward_Destination : ", f->Forward_Destination);
        quoted("       Forward_Data : ", f->Forward_Data);
        quoted("       Forward_Description : ", f->Forward_Description);
        lines.push_back("     }");
    }
    // The delay belongs to the agent and not to a single forwarding, so it follows the loop and is
    // written even when the agent has no forwardings.
    lines.push_back("     Fwd_NA_Delay: " + std::to_string(a.FWD_NA_Delay));
    lines.push_back("   }");
    lines.insert(lines.end(), {"   Skills:", "   {"});
    for (const auto& link : a.Skills) {
        // A link resolved to a skill object shows that object's reference; otherwise the reference
        // kept in the link is used, so the line is written even when the pointer is null. Both
        // branches yield a string_view, which copies nothing and stays valid while the routing
        // lock keeps its owner in place.
        const std::string_view skill = link->Skill ? std::string_view(link->Skill->Skill_Unique_Ref)
                                                   : std::string_view(link->Skill_Unique_Ref);
        lines.push_back("     " + Quoted(skill) + ", " + std::to_string(link->Skill_Level));
    }
    lines.insert(lines.end(), {"   }", " }", " "});
}

// Writes one code in the form of the ANR and OOH listings, headed by the code itself. The full
// listing in ReportReasonCodes heads its blocks with the unique reference and adds the type, so it
// does not use this helper.
void AddReasonCodeBlock(const TICDReasonCodeDetails& r, TReportLines& lines)
{
    lines.push_back("   Code: " + Quoted(r.Reason_Code));
    lines.push_back("   {");
    lines.push_back("     Reason_Unique: " + Quoted(r.Reason_Unique_ref));
    lines.push_back("     Reason_Desc: " + Quoted(r.Reason_Description));
    lines.push_back("     Reason_Permanent: " + Quoted(r.Reason_Permanent));
    lines.push_back("   }");
}

// Works for any list type with Count and Items. The title must end with an opening bracket,
// because the count and the closing bracket are added here: three entries turn the ANR title into
// 'ANR' Reason Codes: [3]. An empty list gives [0] and an empty block.
template <class TList>
void AddReasonCodeListing(const char* title, const TList& list, TReportLines& lines)
{
    const int count = list.Count();
    lines.push_back(std::string(title) + std::to_string(count) + "]");
    lines.push_back(" {");
    for (int index = 0; index < count; ++index) AddReasonCodeBlock(Entry(list.Items(index)), lines);
    lines.insert(lines.end(), {" }", " "});
}

}  // namespace

void TMainServiceObject::ReportAgents(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        // Taken before the count is read and held until the lambda returns, so the title and the
        // walk see the same list and the pointers that AddAgent follows stay valid.
        TRoutingLockHolder routing(server);
        const int count = s.AgentList->Count();
        lines.insert(lines.end(), {" ", "Agent Static Information [" + std::to_string(count) + "] ..................",
                                   " "});
        for (int index = 0; index < count; ++index) AddAgent(Entry(s.AgentList->Items(index)), lines);
    });
}

// Writes each skill with both directions of its links: the queues that ask for it and the agents
// that have it, each with the level stored in the link.
void TMainServiceObject::ReportSkills(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        const int count = s.SkillList->Count();
        lines.insert(lines.end(), {" ", "Skill Static Information [" + std::to_string(count) + "] ..................",
                                   " "});
        for (int index = 0; index < count; ++index) {
            const TICDSkillDetails& k = Entry(s.SkillList->Items(index));
            lines.push_back(" Skill: " + Quoted(k.Skill_Unique_Ref));
            lines.push_back(" {");
            lines.push_back("   Skill_Name: " + Quoted(k.Skill_Name));
            lines.push_back("   Skill_Description: " + Quoted(k.Skill_Description));
            lines.push_back("   Skill_Priority: " + std::to_string(k.Skill_Priority));
            lines.push_back("   System_Skill: " + Quoted(k.System_Skill));
            lines.push_back("   Skill_Process_Type: " + Quoted(k.Skill_Process_Type));
            // The number counts links, resolved or not, and the loop below writes one line per
            // link, so the two match.
            lines.push_back("   Queues [" + std::to_string(k.QueueSkills.size()) + "] :-");
            lines.push_back("   {");
            for (const TICDQueueSkill* link : k.QueueSkills) {
                // Same fallback as for an agent's skills: a link with no queue object shows its
                // stored reference. The agent links below follow the same rule.
                const std::string_view queue = link->Queue ? std::string_view(link->Queue->Queue_Unique_Ref)
                                                           : std::string_view(link->Queue_Unique_Ref);
                lines.push_back("     " + Quoted(queue) + ", " + std::to_string(link->Skill_Level));
            }
            lines.push_back("   }");
            lines.push_back("   Agents [" + std::to_string(k.AgentSkills.size()) + "] :-");
            lines.push_back("   {");
            for (const TICDAgentSkill* link : k.AgentSkills) {
                const std::string_view agent = link->Agent ? std::string_view(link->Agent->Agent_Unique_Ref)
                                                           : std::string_view(link->Agent_Unique_Ref);
                lines.push_back("     " + Quoted(agent) + ", " + std::to_string(link->Skill_Level));
            }
            lines.insert(lines.end(), {"   }", " }", " "});
        }
    });
}

// Writes three listings in a row: the ANR list, the OOH list and then all codes. The first two
// come from lists held inside the reason code list, so one routing lock covers all three and they
// show the same state.
void TMainServiceObject::ReportReasonCodes(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        const TICDReasonCodeList& codes = *s.ReasonCodeList;
        lines.insert(lines.end(), {" ", "Reason Code Static Information ..................", " "});
        AddReasonCodeListing(" 'ANR' Reason Codes: [", codes.ANRList, lines);
        AddReasonCodeListing(" 'OOH' Reason Codes: [", codes.OOTList, lines);
        const int count = codes.Count();
        lines.push_back(" All Reason Codes: [" + std::to_string(count) + "]");
        lines.push_back(" {");
        // A code that is also in one of the two lists above appears again here, this time with its
        // type.
        for (int index = 0; index < count; ++index) {
            const TICDReasonCodeDetails& r = Entry(codes.Items(index));
            lines.push_back("   Reference: " + Quoted(r.Reason_Unique_ref));
            lines.push_back("   {");
            lines.push_back("     Reason_Type: " + Quoted(r.Reason_Type));
            lines.push_back("     Reason_Code: " + Quoted(r.Reason_Code));
            lines.push_back("     Reason_Desc: " + Quoted(r.Reason_Description));
            lines.push_back("     Reason_Permanent: " + Quoted(r.Reason_Permanent));
            lines.push_back("   }");
        }
        lines.insert(lines.end(), {" }", " "});
    });
}

// Writes two sections, the completion codes and then the completion groups, in one lambda, so that
// both come from a single hold of the routing lock.
void TMainServiceObject::ReportCompletionCodes(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        // The routing lock first (the code list and the groups' queue keys
        // have no lock of their own), then the group list's, then each
        // group's codes.
        TRoutingLockHolder routing(server);
        const TICDReasonCodeList& codes = *s.CompletionReasonCodeList;
        lines.push_back(" ");
        lines.push_back("Completion Codes Static Information [" + std::to_string(codes.Count()) +
                        "] ..................");
        lines.push_back("{");
        for (int index = 0; index < codes.Count(); ++index) {
            const TICDReasonCodeDetails& r = Entry(codes.Items(index));
            lines.push_back(" Unique: " + Quoted(r.Reason_Unique_ref) + ", Code: " + Quoted(r.Reason_Code) +
                            ", Description: " + Quoted(r.Reason_Description) + ", Permanent: " +
                            Quoted(r.Reason_Permanent) + ", Value: " + std::to_string(r.Reason_Value));
        }
        lines.insert(lines.end(), {"}", " "});
        const auto& groups = *s.CompletionGroupList;
        // Held from the count to the end of the last group, so that no group is added or removed
        // during the walk. Code that needs both locks must take the routing lock first as here,
        // since the opposite order could deadlock.
        TListLockHolder holdGroups(groups);
        lines.push_back("Completion Groups Static Information [" + std::to_string(groups.Count()) +
                        "] ..................");
        lines.push_back("{");
        for (int index = 0; index < groups.Count(); ++index) {
            const TICDCompletionGroup& g = Entry(groups.GetObjectAt(index));
            lines.push_back(" Unique: " + Quoted(g.Completion_Unique_Ref) + ", Name: " + Quoted(g.Completion_Name) +
                            ", Description: " + Quoted(g.Completion_Description) + ", Multi_Selection: " +
                            Quoted(g.Completion_Multi_Selection));
            {
                // The inner block limits this lock to the group's codes: it is released before the
                // queues are written and before the next group's lock is taken, so only one
                // group's codes are locked at a time.
                TListLockHolder holdCodes(g.Codes);
                lines.push_back("  Codes... (" + std::to_string(g.Codes.Count()) + ")");
                for (int k = 0; k < g.Codes.Count(); ++k) lines.push_back("  " + g.Codes.KeyAt(k));
            }
            // The queue keys rely on the routing lock taken at the top, so this loop must stay
            // inside its scope.
            lines.push_back("  Queues... (" + std::to_string(g.Queues.Count()) + ")");
            for (int k = 0; k < g.Queues.Count(); ++k) lines.push_back("  " + g.Queues.KeyAt(k));
        }
        lines.insert(lines.end(), {"}", " "});
    });
}

}  // namespace server
