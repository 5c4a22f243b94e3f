// Loaders of queues, skills, agents with their options, forwardings and skill
// levels, queue skill levels and skill templates.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/CodeConverters.h"
#include "Server/Source/model/FormatHelpers.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

namespace {

void ReadThreshold(const TConfigRow& r, const std::string& group, TQueueDisplayThreshold& t)
{
    t.Threshold = r.Int(group + "_Threshold");
    t.Font_Colour = r.Int(group + "_Font_Colour");
    t.Back_Colour = r.Int(group + "_Back_Colour");
    t.Flashing = r.Flag(group + "_Flashing");
    t.Warning = r.Flag(group + "_Warning");
}

}  // namespace

void TICDConfigurationLoad::FetchQueueDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Details", "Queue_Details", [&](const TConfigRow& r) {
        auto q = std::make_unique<TICDQueueDetails>();
        q->Queue_Unique_Ref = r.Text("Queue_Unique_Ref");
        q->Queue_Name = r.Text("Queue_Name");
        q->Queue_Type = r.Text("Queue_Type");
        q->QueueTypeCode = CodeToQueueType(q->Queue_Type);
        q->Queue_Priority = r.Int("Queue_Priority");
        q->Queue_Location = r.Text("Queue_Location");
        q->In_Service = r.Text("In_Service");
        q->Distribution_Type = r.Text("Distribution_Type");
        q->Priority_Routing = r.Text("Priority_Routing");
        q->Idle_Time = r.Int("Idle_Time");
        q->Wrapup_Ind = r.Text("Wrapup_Ind");
        q->Wrapup_Time = r.Int("Wrapup_Time");
        q->Auto_Unavailable_Ind = r.Text("Auto_Unavailable_Ind");
        q->Voice_Call_Type = r.Text("Voice_Call_Type");
        q->Hold_Recall_Timer = r.Int("Hold_Recall_Timer");
        q->Campon_Recall_Timer = r.Int("Campon_Recall_Timer");
        q->Transfer_Recall_Timer = r.Int("Transfer_Recall_Timer");
        q->Park_Recall_Timer = r.Int("Park_Recall_Timer");
        q->Answer_Delay = r.Int("Answer_Delay");
        q->Queue_Unique_Link = r.Text("Queue_Unique_Link");
        q->Queue_Process_Type = r.Text("Queue_Process_Type");
        q->Completion_Ind = r.Text("Completion_Ind");
        q->Completion_Timeout = r.Int("Completion_Timeout");
        q->Completion_Level = r.Int("Completion_Level");
        q->Completion_Required_1 = r.Text("Completion_Required_1");
        q->Completion_Required_2 = r.Text("Completion_Required_2");
        q->Completion_Required_3 = r.Text("Completion_Required_3");
        q->Completion_Group_1 = r.Text("Completion_Group_1");
        q->Completion_Group_2 = r.Text("Completion_Group_2");
        q->Completion_Group_3 = r.Text("Completion_Group_3");
        ReadThreshold(r, "Calls_Waiting_Limit", q->Calls_Waiting_Limit);
        ReadThreshold(r, "Ring_Average_Wait", q->Ring_Average_Wait);
        ReadThreshold(r, "Ring_Longest_Wait", q->Ring_Longest_Wait);
        ReadThreshold(r, "Current_Calls", q->Current_Calls);
        ReadThreshold(r, "Logged_In_Agents", q->Logged_In_Agents);
        ReadThreshold(r, "Free_Agents", q->Free_Agents);
        ReadThreshold(r, "Average_Talk", q->Average_Talk);
        ReadThreshold(r, "Longest_Talk", q->Longest_Talk);
        ReadThreshold(r, "Answered_Calls", q->Answered_Calls);
        ReadThreshold(r, "Abandoned_Calls", q->Abandoned_Calls);
        ReadThreshold(r, "Active_Long_Ring", q->Active_Long_Ring);
        q->SLA_AGR_ANS_Time = r.Int("SLA_AGR_ANS_Time");
        q->GOS1_AGR_ANS_Time = r.Int("GOS1_AGR_ANS_Time");
        q->GOS2_AGR_ANS_Time = r.Int("GOS2_AGR_ANS_Time");
        q->GOS1_AGR_Percent_Calls = 100;  // fixed; the column is not read
        q->GOS2_AGR_Percent_Calls = r.Int("GOS2_AGR_Percent_Calls");
        cfg->QueueList->AddQueue(std::move(q));
    });
}

void TICDConfigurationLoad::FetchSkillDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Skill_Details", "Skill_Details", [&](const TConfigRow& r) {
        auto s = std::make_unique<TICDSkillDetails>();
        s->Skill_Unique_Ref = r.Text("Skill_Unique_Ref");
        s->Skill_Name = r.Text("Skill_Name");
        s->Skill_Description = r.Text("Skill_Description");
        s->Skill_Priority = r.Int("Skill_Priority");
        s->System_Skill = r.Text("System_Skill");
        s->Skill_Process_Type = r.Text("Skill_Process_Type");
        cfg->SkillList->AddSkill(std::move(s));
    });
}

void TICDConfigurationLoad::FetchAgentDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Details Order By Agent_Unique_Ref", "Agent_Details",
                   [&](const TConfigRow& r) {
                       auto a = std::make_unique<TICDAgentDetails>();
                       a->Agent_Unique_Ref = r.Text("Agent_Unique_Ref");
                       a->Permission_Unique = r.Text("Permission_Unique");
                       a->Login_Type = r.Text("Login_Type");
                       a->Login_Name = r.Text("Login_Name");
                       a->Password = r.Text("Password");
                       a->Full_Name = r.Text("Full_Name");
                       a->DDI = r.Text("DDI");
                       a->Information_Level = r.Int("Information_Level");
                       a->Security_Level = r.Int("Security_Level");
                       a->Agent_Location = r.Text("Agent_Location");
                       a->FWD_NA_Delay = r.Int("FWD_NA_Delay");
                       a->External_Prefix = r.Text("External_Prefix");
                       a->Remote_Number = r.Text("Remote_Number");
                       a->Mailbox_Number = r.Text("Mailbox_Number");
                       a->Mailbox_PIN = r.Text("Mailbox_PIN");
                       a->WebDir_Default_Branch = r.Text("WebDir_Default_Branch");
                       a->WebDir_Default_Dept = r.Text("WebDir_Default_Dept");
                       a->WebDir_WindowsLogin = r.Text("WebDir_WindowsLogin");
                       a->WebDir_Extension = r.Text("WebDir_Extension");
                       a->Device_Options = r.Text("Device_Options");
                       a->DeviceOptionCode = CodeToDeviceOption(a->Device_Options);
                       cfg->AgentList->AddAgent(std::move(a));
                   });
}

void TICDConfigurationLoad::FetchAgentOptions(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Options", "Agent_Options", [&](const TConfigRow& r) {
        TICDAgentDetails* a = cfg->AgentList->FindAgent(r.Text("Agent_Unique_Ref"));
        if (a == nullptr) return;
        TICDAgentOptions& o = a->Options;
        o.ICD_Ind = r.Text("ICD_Ind");
        o.Hotdesking_Ind = r.Text("Hotdesking_Ind");
        o.Hotdesking_Active_Ind = r.Text("Hotdesking_Active_Ind");
        o.WEB_Ind = r.Text("WEB_Ind");
        o.Console_Ind = r.Text("Console_Ind");
        o.Campaign_Ind = r.Text("Campaign_Ind");
        o.Mail_Ind = r.Text("Mail_Ind");
        o.Voice_Ind = r.Text("Voice_Ind");
        o.Script_Ind = r.Text("Script_Ind");
        o.Bespoke_App_Ind = r.Text("Bespoke_App_Ind");
    });
}

void TICDConfigurationLoad::FetchAgentForwarding(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                 uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Forwarding", "Agent_Forwarding", [&](const TConfigRow& r) {
        TICDAgentDetails* a = cfg->AgentList->FindAgent(r.Text("Agent_Unique_Ref"));
        if (a == nullptr) return;
        auto f = std::make_unique<TICDAgentForwarding>();
        f->Agent = a;
        f->Forward_Unique_Ref = r.Text("Forward_Unique_Ref");
        f->Agent_Unique_Ref = r.Text("Agent_Unique_Ref");
        f->Forward_Data = r.Text("Forward_Data");
        f->Forward_Description = r.Text("Forward_Description");
        f->Forward_Type = r.Text("Forward_Type");
        f->Forward_Redirection_Type = r.Text("Forward_Redirection_Type");
        f->Forward_Dest_Type = r.Text("Forward_Dest_Type");
        f->Forward_Destination = r.Text("Forward_Destination");
        a->Forwardings.push_back(f.get());
        cfg->AgentForwardingList->AddForwarding(std::move(f));
    });
}

void TICDConfigurationLoad::FetchAgentSkills(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Skills", "Agent_Skills", [&](const TConfigRow& r) {
        TICDAgentDetails* a = cfg->AgentList->FindAgent(r.Text("Agent_Unique_Ref"));
        TICDSkillDetails* s = cfg->SkillList->FindSkill(r.Text("Skill_Unique_Ref"));
        if (a == nullptr || s == nullptr) return;
        auto link = std::make_unique<TICDAgentSkill>();
        link->Agent = a;
        link->Skill = s;
        link->Skill_Level = r.Int("Skill_Level");
        link->Agent_Unique_Ref = r.Text("Agent_Unique_Ref");
        link->Skill_Unique_Ref = r.Text("Skill_Unique_Ref");
        s->AgentSkills.push_back(link.get());
        a->Skills.push_back(std::move(link));
    });
}

void TICDConfigurationLoad::FetchQueueSkills(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Skills", "Queue_Skills", [&](const TConfigRow& r) {
        TICDQueueDetails* q = cfg->QueueList->FindQueue(r.Text("Queue_Unique_Ref"));
        TICDSkillDetails* s = cfg->SkillList->FindSkill(r.Text("Skill_Unique_Ref"));
        if (q == nullptr || s == nullptr) return;
        auto link = std::make_unique<TICDQueueSkill>();
        link->Queue = q;
        link->Skill = s;
        link->Skill_Level = r.Int("Skill_Level");
        link->Queue_Unique_Ref = r.Text("Queue_Unique_Ref");
        link->Skill_Unique_Ref = r.Text("Skill_Unique_Ref");
        s->QueueSkills.push_back(link.get());
        q->Skills.push_back(std::move(link));
    });
}

void TICDConfigurationLoad::FetchSkillTemplates(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Skill_Templates", "Skill_Templates", [&](const TConfigRow& r) {
        const std::string& ref = r.Text("Skill_Template_Ref");
        if (cfg->SkillTemplateList->FindObject(ref) != nullptr) return;  // the first row of a reference wins
        auto t = std::make_unique<TICDSkillTemplate>();
        t->Skill_Template_Ref = ref;
        t->Skill_Template_Desc = r.Text("Skill_Template_Desc");
        t->Skill_Template_Type = r.Text("Skill_Template_Type");
        t->Skill_Default_Template = r.Text("Skill_Default_Template");
        t->Date_Time = r.Date("Date_Time");
        cfg->SkillTemplateList->AddOrReplaceObject(ref, std::move(t));
    });
}

void TICDConfigurationLoad::FetchSkillTemplateItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                    uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Skill_Templates_Items", "Skill_Templates_Items",
                   [&](const TConfigRow& r) {
                       auto i = std::make_unique<TICDSkillTemplateItem>();
                       i->Skill_Template_Ref = r.Text("Skill_Template_Ref");
                       i->Skill_Unique_Ref = r.Text("Skill_Unique_Ref");
                       i->Skill_Level = r.Int("Skill_Level");
                       const std::string key =
                           PadRight(i->Skill_Template_Ref.str(), 9, ' ') + PadRight(i->Skill_Unique_Ref.str(), 9, ' ');
                       cfg->SkillTemplateItemList->AddOrReplaceObject(key, std::move(i));
                   });
}

}  // namespace server
