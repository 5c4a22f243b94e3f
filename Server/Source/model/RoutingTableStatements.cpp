/*
 * Describes the routing and configuration tables so that SQL statements can be made for them and
 * their records loaded. In the usual path a Binding() pairs each table column with a record field
 * and a statement field, TableShape() gives that binding and the table name to a builder, and the
 * constructor lets the finished shape set the new object's markers. Bindings and shapes are shared
 * constants made on first use, while the values to write live in each statement object. Queue
 * thresholds, and the delete by parent of queue filter items, compose their SQL by hand instead.
 */
#include "Server/Source/model/RoutingTableStatements.h"

#include <string>
#include <utility>

#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"

namespace server {

using common::TSQLColumnType;

// --- CLI_Numbers, DDI_Numbers ---

TICDCLINumbersUpdates::TICDCLINumbersUpdates() { TableShape().SetMarkers(*this); }

// The load keeps only the dialling characters of the stripped number.
const TRecordBinding<TICDCLINumber, TICDCLINumbersUpdates>& TICDCLINumbersUpdates::Binding()
{
    using R = TICDCLINumber;
    using S = TICDCLINumbersUpdates;
    // ICD_BIND takes one name and uses it for the column, the record field and the statement
    // field, and it finds the two classes through the local aliases R and S. The aliases must
    // therefore keep these names, and a column spelled differently from its field needs the longer
    // Col form, as in Reason_Codes.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Unique_Ref_No, "R").Key()
                                                    .ICD_BIND(CLI_Number, "R")
                                                    .ICD_BIND(CLI_Tag, "T")
                                                    .ICD_BIND(CLI_Ref_Data, "T")
                                                    .ICD_BIND(CLI_Stripped_No, "T").NotLoaded();
    return binding;
}

// The constructor calls this, so the first object of the class pays for building the shape and
// later ones only read it.
const TStatementShape& TICDCLINumbersUpdates::TableShape()
{
    // Binding() runs inside this initialiser, so the binding is complete before the shape is built
    // from it. C++ initialises a function-local static once, even when several threads arrive
    // together. Binding() must not call TableShape() in turn, because that would re-enter an
    // initialisation still in progress.
    static const TStatementShape shape = TShapeBuilder<TICDCLINumbersUpdates>("CLI_Numbers").Bind(Binding()).Build();
    return shape;
}

// The markers come from the shape and not from a list of fields here, so a column added to the
// binding needs no change in the constructor.
TICDDDINumbersUpdates::TICDDDINumbersUpdates() { TableShape().SetMarkers(*this); }

// As CLI_Numbers.
const TRecordBinding<TICDDDINumber, TICDDDINumbersUpdates>& TICDDDINumbersUpdates::Binding()
{
    using R = TICDDDINumber;
    using S = TICDDDINumbersUpdates;
    // Key() and NotLoaded() apply to the column bound just before them. A new column has to go
    // before or after such a pair, not between the column and its modifier.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Unique_Ref_No, "R").Key()
                                                    .ICD_BIND(DDI_Number, "R")
                                                    .ICD_BIND(DDI_Tag, "T")
                                                    .ICD_BIND(DDI_Stripped_No, "T").NotLoaded();
    return binding;
}

const TStatementShape& TICDDDINumbersUpdates::TableShape()
{
    static const TStatementShape shape = TShapeBuilder<TICDDDINumbersUpdates>("DDI_Numbers").Bind(Binding()).Build();
    return shape;
}

// --- Skill_Details ---

TICDSkillDetailsUpdates::TICDSkillDetailsUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDSkillDetails, TICDSkillDetailsUpdates>& TICDSkillDetailsUpdates::Binding()
{
    using R = TICDSkillDetails;
    using S = TICDSkillDetailsUpdates;
    // The text after each name is a format code chosen for that column. Neighbours can differ, as
    // Skill_Name with T and Skill_Process_Type with T/R do, so a new column should not simply copy
    // the code above it.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Skill_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Skill_Name, "T")
                                                    .ICD_BIND(Skill_Description, "T")
                                                    .ICD_BIND(Skill_Priority, "N")
                                                    .ICD_BIND(System_Skill, "F/R")
                                                    .ICD_BIND(Skill_Process_Type, "T/R");
    return binding;
}

const TStatementShape& TICDSkillDetailsUpdates::TableShape()
{
    // No statement head, update order or delete keys are given here, so the binding is the only
    // source of column names and of their order.
    static const TStatementShape shape =
        TShapeBuilder<TICDSkillDetailsUpdates>("Skill_Details").Bind(Binding()).Build();
    return shape;
}

// --- Agent_Details, Agent_Skills, Agent_Forwarding, Agent_Options ---

TICDAgentDetailsUpdates::TICDAgentDetailsUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDAgentDetails, TICDAgentDetailsUpdates>& TICDAgentDetailsUpdates::Binding()
{
    using R = TICDAgentDetails;
    using S = TICDAgentDetailsUpdates;
    // The order here differs from that of the update, which TableShape() lists separately. The
    // code N'/N of FWD_NA_Delay is not the N/N' that Reason_Value uses in Reason_Codes; the two
    // must not be made alike.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Agent_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Permission_Unique, "R")
                                                    .ICD_BIND(Login_Type, "R")
                                                    .ICD_BIND(Login_Name, "R")
                                                    .ICD_BIND(Password, "T")
                                                    .ICD_BIND(Full_Name, "T")
                                                    .ICD_BIND(DDI, "T/R")
                                                    .ICD_BIND(Information_Level, "N")
                                                    .ICD_BIND(Security_Level, "N")
                                                    .ICD_BIND(Agent_Location, "T/R")
                                                    .ICD_BIND(FWD_NA_Delay, "N'/N")
                                                    .ICD_BIND(External_Prefix, "T/R")
                                                    .ICD_BIND(Remote_Number, "T/R")
                                                    .ICD_BIND(Mailbox_Number, "T/R")
                                                    .ICD_BIND(Mailbox_PIN, "T/R")
                                                    .ICD_BIND(WebDir_Default_Branch, "T/R")
                                                    .ICD_BIND(WebDir_Default_Dept, "T/R")
                                                    .ICD_BIND(WebDir_WindowsLogin, "T/R")
                                                    .ICD_BIND(WebDir_Extension, "T/R")
                                                    .ICD_BIND(Device_Options, "T/R");
    return binding;
}

const TStatementShape& TICDAgentDetailsUpdates::TableShape()
{
    // UpdateOrder names the 19 columns other than the key, which selects the row. It departs from
    // the binding in one place: Login_Type comes before Permission_Unique. The names are plain
    // text that the compiler does not compare with the binding, so a column added, renamed or
    // removed there has to be changed here too.
    static const TStatementShape shape =
        TShapeBuilder<TICDAgentDetailsUpdates>("Agent_Details")
            .Bind(Binding())
            .UpdateOrder({"Login_Type", "Permission_Unique", "Login_Name", "Password", "Full_Name", "DDI",
                          "Information_Level", "Security_Level", "Agent_Location", "FWD_NA_Delay", "External_Prefix",
                          "Remote_Number", "Mailbox_Number", "Mailbox_PIN", "WebDir_Default_Branch",
                          "WebDir_Default_Dept", "WebDir_WindowsLogin", "WebDir_Extension", "Device_Options"})
            .Build();
    return shape;
}

// Only the kind of statement is set; unlike most classes here, this one does not ask the shape for
// markers. A new object is an insert until the caller changes UpdateType.
TICDAgentSkillsUpdates::TICDAgentSkillsUpdates() { UpdateType = dbInsert; }

const TRecordBinding<TICDAgentSkill, TICDAgentSkillsUpdates>& TICDAgentSkillsUpdates::Binding()
{
    using R = TICDAgentSkill;
    using S = TICDAgentSkillsUpdates;
    // Agent and skill together form the key, since an agent can have many skills and a skill many
    // agents. The level is the one column outside the key, and Always() has it written without
    // regard to whether it was marked as supplied, so the caller must set it before the statement
    // is built.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Agent_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Skill_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Skill_Level, "N").Always();
    return binding;
}

const TStatementShape& TICDAgentSkillsUpdates::TableShape()
{
    static const TStatementShape shape = TShapeBuilder<TICDAgentSkillsUpdates>("Agent_Skills").Bind(Binding()).Build();
    return shape;
}

TICDAgentForwardingUpdates::TICDAgentForwardingUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDAgentForwarding, TICDAgentForwardingUpdates>& TICDAgentForwardingUpdates::Binding()
{
    using R = TICDAgentForwarding;
    using S = TICDAgentForwardingUpdates;
    // The row has a key of its own and the agent is an ordinary column. One agent can therefore
    // have several forwardings, and changing one of them needs its Forward_Unique_Ref, not the
    // agent's reference.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Forward_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Agent_Unique_Ref, "R")
                                                    .ICD_BIND(Forward_Data, "T/R")
                                                    .ICD_BIND(Forward_Description, "T")
                                                    .ICD_BIND(Forward_Type, "T/R")
                                                    .ICD_BIND(Forward_Redirection_Type, "T/R")
                                                    .ICD_BIND(Forward_Dest_Type, "T/R")
                                                    .ICD_BIND(Forward_Destination, "T/R");
    return binding;
}

const TStatementShape& TICDAgentForwardingUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDAgentForwardingUpdates>("Agent_Forwarding").Bind(Binding()).Build();
    return shape;
}

TICDAgentOptionsUpdates::TICDAgentOptionsUpdates() { TableShape().SetMarkers(*this); }

// The options belong to their agent, so the record keeps no key of its own.
const TRecordBinding<TICDAgentOptions, TICDAgentOptionsUpdates>& TICDAgentOptionsUpdates::Binding()
{
    using R = TICDAgentOptions;
    using S = TICDAgentOptionsUpdates;
    // The key is bound with ICD_BIND_STATEMENT because only the statement class has a field for
    // it. Whoever writes options must copy the agent's reference into the statement, as it cannot
    // be taken from the options record. With the agent as the whole key, there is one row of
    // options for each agent.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND_STATEMENT(Agent_Unique_Ref, "R").Key()
                                                    .ICD_BIND(ICD_Ind, "F/R")
                                                    .ICD_BIND(Hotdesking_Ind, "F/R")
                                                    .ICD_BIND(Hotdesking_Active_Ind, "F/R")
                                                    .ICD_BIND(WEB_Ind, "F/R")
                                                    .ICD_BIND(Console_Ind, "F/R")
                                                    .ICD_BIND(Campaign_Ind, "F/R")
                                                    .ICD_BIND(Mail_Ind, "F/R")
                                                    .ICD_BIND(Voice_Ind, "F/R")
                                                    .ICD_BIND(Script_Ind, "F/R")
                                                    .ICD_BIND(Bespoke_App_Ind, "F/R");
    return binding;
}

const TStatementShape& TICDAgentOptionsUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDAgentOptionsUpdates>("Agent_Options").Bind(Binding()).Build();
    return shape;
}

// --- Queue_Details and its thresholds ---

TICDQueueDetailsUpdates::TICDQueueDetailsUpdates() { TableShape().SetMarkers(*this); }

namespace {

// The queue's threshold groups in kQueueThresholdGroups order.
constexpr TQueueDisplayThreshold TICDQueueDetails::*kQueueThresholdMembers[11] = {
    &TICDQueueDetails::Calls_Waiting_Limit, &TICDQueueDetails::Ring_Average_Wait,
    &TICDQueueDetails::Ring_Longest_Wait,   &TICDQueueDetails::Current_Calls,
    &TICDQueueDetails::Logged_In_Agents,    &TICDQueueDetails::Free_Agents,
    &TICDQueueDetails::Average_Talk,        &TICDQueueDetails::Longest_Talk,
    &TICDQueueDetails::Answered_Calls,      &TICDQueueDetails::Abandoned_Calls,
    &TICDQueueDetails::Active_Long_Ring,
};

// Group and Part are template arguments, not parameters, so each pair gives a separate function
// that needs nothing but the queue. That lets its address be stored with a column in the shared
// binding and applied later to whichever queue is being loaded. Eleven groups of five parts make
// 55 such functions.
template <std::size_t Group, auto Part>
TFieldRef QueueThresholdField(TICDQueueDetails& q)
{
    // The first member pointer picks the threshold group inside the queue and the second picks the
    // part inside that group. With Group 1 and Part &TQueueDisplayThreshold::Threshold the result
    // refers to q.Ring_Average_Wait.Threshold.
    return FieldRefOf(q.*kQueueThresholdMembers[Group].*Part);
}

using TQueueBinding = TRecordBinding<TICDQueueDetails, TICDQueueDetailsUpdates>;

// Columns 37 to 91: the threshold groups, each three integers and two flags.
// The statements write them only as 0 and N for a new queue (their changes
// go through TICDQueueThresholdUpdates); the load reads them.
template <std::size_t... Group>
void BindQueueThresholds(TQueueBinding& b, std::index_sequence<Group...>)
{
    using P = TQueueDisplayThreshold;
    // Adds the five columns of one group. The fold below calls it once for each index, and the
    // comma operator runs those calls from left to right, so the groups are appended in index
    // order. Group 0 takes columns 37 to 41, group 1 columns 42 to 46 and group 10 columns 87 to
    // 91.
    const auto group = [&b](const std::string g, auto threshold, auto font, auto back, auto flashing, auto warning) {
        // The fixed values are pieces of SQL, which is why N carries its own quotes and 0 has
        // none. Each RecordField() belongs to the Fixed() column just before it and gives the load
        // a place to put what it reads. The five names are spelled again in
        // TICDQueueThresholdUpdates::BuildSQL, so a change to a suffix must be made in both.
        b.Fixed(g + "_Threshold", "0", TSQLColumnType::Integer).RecordField(threshold)
            .Fixed(g + "_Font_Colour", "0", TSQLColumnType::Integer).RecordField(font)
            .Fixed(g + "_Back_Colour", "0", TSQLColumnType::Integer).RecordField(back)
            .Fixed(g + "_Flashing", "'N'", TSQLColumnType::Text, 1).RecordField(flashing)
            .Fixed(g + "_Warning", "'N'", TSQLColumnType::Text, 1).RecordField(warning);
    };
    (group(kQueueThresholdGroups[Group], &QueueThresholdField<Group, &P::Threshold>,
           &QueueThresholdField<Group, &P::Font_Colour>, &QueueThresholdField<Group, &P::Back_Colour>,
           &QueueThresholdField<Group, &P::Flashing>, &QueueThresholdField<Group, &P::Warning>),
     ...);
}

}  // namespace

// The order of the columns is part of the contract here, because the insert into Queue_Details
// names no columns. Each value lands in the table column at the same position, so a column added,
// dropped or moved here without the same change in the table would shift the values after it.
const TRecordBinding<TICDQueueDetails, TICDQueueDetailsUpdates>& TICDQueueDetailsUpdates::Binding()
{
    using R = TICDQueueDetails;
    using S = TICDQueueDetailsUpdates;
    // A lambda fills the binding because the spare columns come from a loop and the thresholds
    // from a pack expansion, which do not fit in one chained expression. It runs once, and the
    // result is constant afterwards.
    static const TQueueBinding binding = [] {
        // The columns up to Auto_Unavailable_Ind take positions 1 to 13. The loop after them adds
        // Queue_Spare_1 as column 14 up to Queue_Spare_7 as column 20. Queue_Spare_6, column 19,
        // gets the text RNONE, which fills its width of 5, and the other six get an empty text.
        TQueueBinding b;
        b.ICD_BIND(Queue_Unique_Ref, "R").Key()
            .ICD_BIND(Queue_Name, "T")
            .ICD_BIND(Queue_Type, "T/R")
            .ICD_BIND(Queue_Priority, "N")
            .ICD_BIND(Queue_Location, "T/R")
            .ICD_BIND(Queue_Process_Type, "T/R")
            .ICD_BIND(In_Service, "R")
            .ICD_BIND(Distribution_Type, "R")
            .ICD_BIND(Priority_Routing, "R")
            .ICD_BIND(Idle_Time, "N")
            .ICD_BIND(Wrapup_Ind, "R")
            .ICD_BIND(Wrapup_Time, "N")
            .ICD_BIND(Auto_Unavailable_Ind, "R");
        // Columns 14 to 20: spare texts that only the insert writes.
        for (int i = 1; i <= 7; ++i)
            b.Fixed("Queue_Spare_" + std::to_string(i), i == 6 ? "'RNONE'" : "''", TSQLColumnType::Text, 5);
        // Positions 21 to 36. Queue_Unique_Link sits at 27, before the completion columns,
        // although the update writes it after them.
        b.ICD_BIND(Voice_Call_Type, "R")
            .ICD_BIND(Hold_Recall_Timer, "N")
            .ICD_BIND(Campon_Recall_Timer, "N")
            .ICD_BIND(Transfer_Recall_Timer, "N")
            .ICD_BIND(Park_Recall_Timer, "N")
            .ICD_BIND(Answer_Delay, "N")
            .ICD_BIND(Queue_Unique_Link, "T/R")
            .ICD_BIND(Completion_Ind, "F")
            .ICD_BIND(Completion_Timeout, "N")
            .ICD_BIND(Completion_Level, "N")
            .ICD_BIND(Completion_Required_1, "F")
            .ICD_BIND(Completion_Group_1, "T")
            .ICD_BIND(Completion_Required_2, "F")
            .ICD_BIND(Completion_Group_2, "T")
            .ICD_BIND(Completion_Required_3, "F")
            .ICD_BIND(Completion_Group_3, "T");
        // The sequence 0 to 10 must have as many entries as kQueueThresholdMembers and
        // kQueueThresholdGroups. A twelfth group would need all three extended, and also the upper
        // bound in TICDQueueThresholdUpdates::BuildSQL.
        BindQueueThresholds(b, std::make_index_sequence<11>());
        // Positions 92 to 96, the end of the row. The count checks as 13 + 7 + 16 + 55 + 5 = 96.
        b.ICD_BIND(SLA_AGR_ANS_Time, "N")
            .ICD_BIND(GOS1_AGR_ANS_Time, "N")
            .ICD_BIND(GOS2_AGR_ANS_Time, "N")
            // The load fixes the record's value at 100 and does not read it.
            .ICD_BIND(GOS1_AGR_Percent_Calls, "N").NotLoaded()
            .ICD_BIND(GOS2_AGR_Percent_Calls, "N");
        return b;
    }();
    return binding;
}

const TStatementShape& TICDQueueDetailsUpdates::TableShape()
{
    // InsertWithoutColumns() makes the insert depend on position, while the update names its
    // columns and can follow its own order. The update list holds the 33 bound columns that are
    // neither the key nor fixed values. The spare and threshold columns are left out, so saving a
    // queue's details does not reset its thresholds to the fixed values of the insert.
    static const TStatementShape shape =
        TShapeBuilder<TICDQueueDetailsUpdates>("Queue_Details")
            .InsertWithoutColumns()
            .Bind(Binding())
            .UpdateOrder({"Queue_Name",
                          "Queue_Type",
                          "Queue_Priority",
                          "Queue_Location",
                          "Queue_Process_Type",
                          "In_Service",
                          "Distribution_Type",
                          "Priority_Routing",
                          "Idle_Time",
                          "Wrapup_Ind",
                          "Wrapup_Time",
                          "Auto_Unavailable_Ind",
                          "Voice_Call_Type",
                          "Hold_Recall_Timer",
                          "Campon_Recall_Timer",
                          "Transfer_Recall_Timer",
                          "Park_Recall_Timer",
                          "Answer_Delay",
                          "Completion_Ind",
                          "Completion_Timeout",
                          "Completion_Level",
                          "Completion_Required_1",
                          "Completion_Group_1",
                          "Completion_Required_2",
                          "Completion_Group_2",
                          "Completion_Required_3",
                          "Completion_Group_3",
                          "Queue_Unique_Link",
                          "SLA_AGR_ANS_Time",
                          "GOS1_AGR_ANS_Time",
                          "GOS2_AGR_ANS_Time",
                          "GOS1_AGR_Percent_Calls",
                          "GOS2_AGR_Percent_Calls"})
            .Build();
    return shape;
}

// Writes the display settings of one threshold group of one queue. All five columns are written
// every time, with no check of what was supplied, so the caller must fill in the current value of
// any setting that should stay as it is.
void TICDQueueThresholdUpdates::BuildSQL(std::string& text)
{
    // Clearing first means that an insert or delete leaves an empty text and not the statement of
    // an earlier call.
    text.clear();
    if (UpdateType != dbUpdate) return;
    // A type outside the eleven groups names no group; the database refuses
    // the statement.
    const std::string g = ThresholdType >= 0 && ThresholdType <= 10 ? kQueueThresholdGroups[ThresholdType] : "";
    // The group name is put in front of each suffix, so ThresholdType decides which five columns
    // change. With Threshold 20, FontColour 1 and BackColour 2, the text sets the group's
    // _Threshold to 20, _Font_Colour to 1 and _Back_Colour to 2. The two flags are quoted here
    // because BoolToYN() is placed between quotes, whereas SQLQuoted() supplies the quotes of the
    // queue reference.
    text = "update Queue_Details set " + g + "_Threshold = " + IntToSQL(Threshold) + ", " + g +
           "_Font_Colour = " + IntToSQL(FontColour) + ", " + g + "_Back_Colour = " + IntToSQL(BackColour) + ", " +
           g + "_Flashing = '" + BoolToYN(Flashing) + "', " + g + "_Warning = '" + BoolToYN(Warning) +
           "' where Queue_Unique_Ref = " + common::SQLQuoted(Queue_Unique_Ref.str());
}

// Tells the caller which rows the statement touches, as a table name and a condition. The
// condition has to stay the same as the one at the end of BuildSQL(), or the rows reported would
// not be the rows written.
bool TICDQueueThresholdUpdates::RowsWritten(std::string& table, std::string& where)
{
    // For an insert or delete BuildSQL() gives no statement, so there are no rows to report. Both
    // output texts keep whatever they held, and the caller must look at the result before using
    // them.
    if (UpdateType != dbUpdate) return false;
    // The condition starts with a space so that it can be put straight after the table name.
    table = "Queue_Details";
    where = " where Queue_Unique_Ref = " + common::SQLQuoted(Queue_Unique_Ref.str());
    return true;
}

// --- Queue_Overflow_Details, Queue_Skills ---

TICDQueueOverflowUpdates::TICDQueueOverflowUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDQueueOverflow, TICDQueueOverflowUpdates>& TICDQueueOverflowUpdates::Binding()
{
    using R = TICDQueueOverflow;
    using S = TICDQueueOverflowUpdates;
    // The key is Queue_Code_Idx, the third column, and not the queue reference that comes first. A
    // queue can so have several overflow rows, and an update or delete needs the index of the row
    // that is meant.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Queue_Unique_Ref, "R")
                                                    .ICD_BIND(Overflow_Type, "R")
                                                    .ICD_BIND(Queue_Code_Idx, "R").Key()
                                                    .ICD_BIND(Overflow_Destination_Type, "R")
                                                    .ICD_BIND(Overflow_Destination, "R")
                                                    .ICD_BIND(Overflow_Data, "N");
    return binding;
}

const TStatementShape& TICDQueueOverflowUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDQueueOverflowUpdates>("Queue_Overflow_Details").Bind(Binding()).Build();
    return shape;
}

// As for Agent_Skills, the object starts as an insert and the shape is not asked for markers.
TICDQueueSkillsUpdates::TICDQueueSkillsUpdates() { UpdateType = dbInsert; }

const TRecordBinding<TICDQueueSkill, TICDQueueSkillsUpdates>& TICDQueueSkillsUpdates::Binding()
{
    using R = TICDQueueSkill;
    using S = TICDQueueSkillsUpdates;
    // The pair of queue and skill is the key, so the same skill can be asked for by many queues,
    // each with its own level. Changing the skill of a row means deleting one pair and inserting
    // another, since both columns select the row.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Queue_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Skill_Unique_Ref, "R").Key()
                                                    .ICD_BIND(Skill_Level, "N").Always();
    return binding;
}

const TStatementShape& TICDQueueSkillsUpdates::TableShape()
{
    static const TStatementShape shape = TShapeBuilder<TICDQueueSkillsUpdates>("Queue_Skills").Bind(Binding()).Build();
    return shape;
}

// --- Reason_Codes, Reason_Code_Type ---

TICDReasonCodesUpdates::TICDReasonCodesUpdates() { TableShape().SetMarkers(*this); }

// The record spells its key Reason_Unique_ref.
const TRecordBinding<TICDReasonCodeDetails, TICDReasonCodesUpdates>& TICDReasonCodesUpdates::Binding()
{
    using R = TICDReasonCodeDetails;
    using S = TICDReasonCodesUpdates;
    // Col is written out for the key because the record and the statement spell it differently,
    // and ICD_BIND can only take one name for both. The third spelling, the text in brackets, is
    // the column name that goes into the SQL.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .Col<&R::Reason_Unique_ref, &S::Reason_Unique_Ref>("Reason_Unique_Ref", "R").Key()
            .ICD_BIND(Reason_Type, "T/R")
            .ICD_BIND(Reason_Code, "T/R")
            .ICD_BIND(Reason_Description, "T")
            .ICD_BIND(Reason_Permanent, "R")
            .ICD_BIND(Reason_Value, "N/N'");
    return binding;
}

const TStatementShape& TICDReasonCodesUpdates::TableShape()
{
    static const TStatementShape shape = TShapeBuilder<TICDReasonCodesUpdates>("Reason_Codes").Bind(Binding()).Build();
    return shape;
}

TICDReasonCodeTypeUpdates::TICDReasonCodeTypeUpdates() { TableShape().SetMarkers(*this); }

// This class has no Binding(): its columns are given straight to the builder, each with a pointer
// to a statement field only. The shape therefore describes how to write the table but names no
// record to load it into.
const TStatementShape& TICDReasonCodeTypeUpdates::TableShape()
{
    using T = TICDReasonCodeTypeUpdates;
    // The insert head is fixed text, so its column list is not derived from the Col() calls. Type
    // and Description must stay in the same order in both places, or each value would go into the
    // other column.
    static const TStatementShape shape = TShapeBuilder<T>("Reason_Code_Type")
                                             .InsertHead("insert into Reason_Code_Type (Type,Description)  values(")
                                             .Col(&T::Type, "Type", "T/R").KeyPlus()
                                             .Col(&T::Description, "Description", "T")
                                             .Build();
    return shape;
}

// --- Site_Details, Default_details ---

TICDSiteDetailsUpdates::TICDSiteDetailsUpdates() { TableShape().SetMarkers(*this); }

// As with Reason_Code_Type, the columns are tied to the statement's fields alone and no record is
// named.
const TStatementShape& TICDSiteDetailsUpdates::TableShape()
{
    using T = TICDSiteDetailsUpdates;
    // SingleRow() takes the place of a key. No column here is marked as one, as the table is
    // treated as holding one row that needs no selection.
    static const TStatementShape shape = TShapeBuilder<T>("Site_Details")
                                             .SingleRow()
                                             .Col(&T::Company_Name, "Company_Name", "T")
                                             .Col(&T::User_Name, "User_Name", "T")
                                             .Col(&T::Product_Name, "Product_Name", "T")
                                             .Col(&T::Version, "Version", "T")
                                             .Col(&T::Major, "Major", "N")
                                             .Col(&T::Minor, "Minor", "N")
                                             .Build();
    return shape;
}

TICDDefaultDetailsUpdates::TICDDefaultDetailsUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDStaticDetails, TICDDefaultDetailsUpdates>& TICDDefaultDetailsUpdates::Binding()
{
    using R = TICDStaticDetails;
    using S = TICDDefaultDetailsUpdates;
    // Holds 41 columns, none of them a key. Both group references at the end are marked
    // UpdateOnly(), which is why the insert head lists only 39; a new installation row gets them
    // through a later update. SetAs() gives the exact assignment text for a column, including the
    // leading comma and the two spaces before the equals sign.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Security_Level, "N")
            .ICD_BIND(Auto_Unavailable, "R")
            .ICD_BIND(Offer_Delay, "N")
            .ICD_BIND(Answer_Delay, "N")
            .ICD_BIND(Wrapup_Time, "N")
            .ICD_BIND(Auto_Available, "R")
            .ICD_BIND(Music_On_Hold, "R")
            .ICD_BIND(Main_Device_Group, "R")
            .ICD_BIND(Default_Redirection_Type, "R")
            .ICD_BIND(Default_Redirection_Dest, "R")
            .ICD_BIND(External_Prefix, "R")
            .ICD_BIND(Default_Forward_Delay, "N")
            .ICD_BIND(Voice_Mail_FWD_Dest, "R")
            .ICD_BIND(Voice_Location, "R")
            .ICD_BIND(Queue_Priority_Ind, "R")
            .ICD_BIND(IQP_Threshold, "N")
            .ICD_BIND(IQP_Threshold_Message_ID, "R")
            .ICD_BIND(EAT_Min_Threshold, "N")
            .ICD_BIND(EAT_Min_Threshold_Message_ID, "R")
            .ICD_BIND(EAT_Max_Threshold, "N")
            .ICD_BIND(EAT_Max_Threshold_Message_ID, "R")
            .ICD_BIND(Default_Filter_Priority, "N")
            .ICD_BIND(Console_Answer_Delay, "N")
            .ICD_BIND(Low_Disk_Threshold, "N")
            .ICD_BIND(Default_Service_Unique, "R")
            .ICD_BIND(Data_Answer_Delay, "N")
            .ICD_BIND(Campaign_Server_Name, "R")
            .ICD_BIND(WebCollab_Server_Name, "R")
            .ICD_BIND(WebChat_Server_Name, "R")
            .ICD_BIND(InboundScript_Server_Name, "R")
            .ICD_BIND(Web_Directory_Server_Name, "R")
            .ICD_BIND(Default_BHDevice_Type, "R").SetAs(", Default_BHDevice_Type  = ")
            .ICD_BIND(Default_BHDevice_Number, "R")
            .ICD_BIND(Min_Int_Device_Digit_Size, "N")
            .ICD_BIND(Max_Int_Device_Digit_Size, "N")
            .ICD_BIND(FAC_Code, "R")
            .ICD_BIND(CMC_Code, "R")
            .ICD_BIND(External_International_Prefix, "R")
            .ICD_BIND(External_Area_Code, "R")
            .ICD_BIND(Resource_Group_Unique, "R").UpdateOnly().SetAs(", Resource_Group_Unique  = ")
            .ICD_BIND(Access_Group_Unique, "R").UpdateOnly();
    return binding;
}

const TStatementShape& TICDDefaultDetailsUpdates::TableShape()
{
    // Three lists have to agree: the insert head, the binding and the update order. The head is
    // fixed text whose first 39 names must follow the binding one by one, since the values are
    // written in binding order. The update order holds all 41 names and places the two BHDevice
    // columns after the group references, with the four code and prefix columns last.
    static const TStatementShape shape =
        TShapeBuilder<TICDDefaultDetailsUpdates>("Default_details")
            .SingleRow()
            .InsertHead(
                "insert into Default_details (Security_Level,Auto_Unavailable,Offer_Delay,Answer_Delay,Wrapup_Time,"
                "Auto_Available,Music_On_Hold,Main_Device_Group,Default_Redirection_Type,Default_Redirection_Dest,"
                "External_Prefix,Default_Forward_Delay,Voice_Mail_FWD_Dest,Voice_Location,Queue_Priority_Ind,"
                "IQP_Threshold,IQP_Threshold_Message_ID,EAT_Min_Threshold,EAT_Min_Threshold_Message_ID,"
                "EAT_Max_Threshold,EAT_Max_Threshold_Message_ID,Default_Filter_Priority,Console_Answer_Delay,"
                "Low_Disk_Threshold,Default_Service_Unique,Data_Answer_Delay,Campaign_Server_Name,"
                "WebCollab_Server_Name,WebChat_Server_Name,InboundScript_Server_Name,Web_Directory_Server_Name,"
                "Default_BHDevice_Type,Default_BHDevice_Number,Min_Int_Device_Digit_Size,Max_Int_Device_Digit_Size,"
                " FAC_Code, CMC_Code, External_International_Prefix, External_Area_Code) values(")
            .Bind(Binding())
            .UpdateOrder({"Security_Level",
                          "Auto_Unavailable",
                          "Offer_Delay",
                          "Answer_Delay",
                          "Wrapup_Time",
                          "Auto_Available",
                          "Music_On_Hold",
                          "Main_Device_Group",
                          "Default_Redirection_Type",
                          "Default_Redirection_Dest",
                          "External_Prefix",
                          "Default_Forward_Delay",
                          "Voice_Mail_FWD_Dest",
                          "Voice_Location",
                          "Queue_Priority_Ind",
                          "IQP_Threshold",
                          "IQP_Threshold_Message_ID",
                          "EAT_Min_Threshold",
                          "EAT_Min_Threshold_Message_ID",
                          "EAT_Max_Threshold",
                          "EAT_Max_Threshold_Message_ID",
                          "Default_Filter_Priority",
                          "Console_Answer_Delay",
                          "Low_Disk_Threshold",
                          "Default_Service_Unique",
                          "Data_Answer_Delay",
                          "Campaign_Server_Name",
                          "WebCollab_Server_Name",
                          "WebChat_Server_Name",
                          "InboundScript_Server_Name",
                          "Web_Directory_Server_Name",
                          "Min_Int_Device_Digit_Size",
                          "Max_Int_Device_Digit_Size",
                          "Resource_Group_Unique",
                          "Access_Group_Unique",
                          "Default_BHDevice_Type",
                          "Default_BHDevice_Number",
                          "FAC_Code",
                          "CMC_Code",
                          "External_International_Prefix",
                          "External_Area_Code"})
            .Build();
    return shape;
}

// --- Main_Device_Group_List ---

TICDMainDevicesUpdates::TICDMainDevicesUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDDeviceDetails, TICDMainDevicesUpdates>& TICDMainDevicesUpdates::Binding()
{
    using R = TICDDeviceDetails;
    using S = TICDMainDevicesUpdates;
    // The device reference alone is the key, so a device appears once in the list and its name,
    // type and groups can change without touching its identity. The SetAs() text replaces the
    // assignment for Resource_Group_Unique only; the access group beside it keeps the usual form.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Device_Unique_Ref, "R").Key()
            .ICD_BIND(Device_Name, "T")
            .ICD_BIND(Device_Type, "T")
            .ICD_BIND(Resource_Group_Unique, "T/R").SetAs(", Resource_Group_Unique  = ")
            .ICD_BIND(Access_Group_Unique, "T/R")
            .ICD_BIND(Sync_ID, "T/R")
            .ICD_BIND(Partition_ID, "T/R");
    return binding;
}

const TStatementShape& TICDMainDevicesUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDMainDevicesUpdates>("Main_Device_Group_List").Bind(Binding()).Build();
    return shape;
}

// --- Out_Of_Hours, Out_Of_Hours_Details ---

TICDBHHeaderUpdates::TICDBHHeaderUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDBHBreak, TICDBHHeaderUpdates>& TICDBHHeaderUpdates::Binding()
{
    using R = TICDBHBreak;
    using S = TICDBHHeaderUpdates;
    // This is the head row of a break, and its items refer to it through BH_Unique_Ref in
    // Out_Of_Hours_Details. The queue is an ordinary column, so a queue can have several of these
    // rows, for example one for each Day_Type.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(BH_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Queue_Unique_Ref, "R")
            .ICD_BIND(Day_Type, "N")
            .ICD_BIND(Day_Desc, "R")
            .ICD_BIND(Date_Time, "D")
            .ICD_BIND(Type, "R");
    return binding;
}

const TStatementShape& TICDBHHeaderUpdates::TableShape()
{
    // The heads are joined to what the builder adds, so their endings matter: the insert head ends
    // with an open bracket, the update head with a space and the delete head with neither. The six
    // names in the insert head must keep the order of the binding.
    static const TStatementShape shape =
        TShapeBuilder<TICDBHHeaderUpdates>("Out_Of_Hours")
            .InsertHead("Insert into Out_Of_Hours (BH_Unique_Ref,Queue_Unique_Ref,Day_Type,Day_Desc,Date_Time,Type) "
                        "values(")
            .UpdateHead("Update Out_Of_Hours Set ")
            .DeleteHead("Delete from Out_Of_Hours")
            .Bind(Binding())
            .Build();
    return shape;
}

TICDBHItemUpdates::TICDBHItemUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDBHBreakItem, TICDBHItemUpdates>& TICDBHItemUpdates::Binding()
{
    using R = TICDBHBreakItem;
    using S = TICDBHItemUpdates;
    // The item has its own key, and BH_Unique_Ref is only the link to its head row. From_Time and
    // To_Time are marked Always(), so they are written even when another column is the reason for
    // the update. The caller must fill both, or the stored times are replaced by whatever the
    // object holds.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(BHI_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(BH_Unique_Ref, "R")
            .ICD_BIND(Reason_Unique_Ref, "R")
            .ICD_BIND(Break_Date, "D")
            .ICD_BIND(From_Time, "H").Always()
            .ICD_BIND(To_Time, "H").Always()
            .ICD_BIND(Destination_Type, "R")
            .ICD_BIND(Destination, "R");
    return binding;
}

const TStatementShape& TICDBHItemUpdates::TableShape()
{
    // The heads of the parent table's shape are not repeated here; the statements for the items
    // come from the table name and the binding.
    static const TStatementShape shape =
        TShapeBuilder<TICDBHItemUpdates>("Out_Of_Hours_Details")
            .Bind(Binding())
            .Build();
    return shape;
}

// --- Page_Group ---

TICDPageGroupUpdates::TICDPageGroupUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDPageGroupDetails, TICDPageGroupUpdates>& TICDPageGroupUpdates::Binding()
{
    using R = TICDPageGroupDetails;
    using S = TICDPageGroupUpdates;
    // Group_No is the only key in these bindings with a numeric code, N/I, where the others use R.
    // It is the group's own number that identifies the row, not a separate reference.
    static const TRecordBinding<R, S> binding = TRecordBinding<R, S>()
                                                    .ICD_BIND(Group_No, "N/I").KeyPlus()
                                                    .ICD_BIND(Group_Description, "T");
    return binding;
}

const TStatementShape& TICDPageGroupUpdates::TableShape()
{
    // The head fixes the spacing of the column list, and its two names must stay in binding order.
    static const TStatementShape shape =
        TShapeBuilder<TICDPageGroupUpdates>("Page_Group")
            .InsertHead("insert into Page_Group (Group_No, Group_Description) values(")
            .Bind(Binding())
            .Build();
    return shape;
}

// --- Queue_Filters, Queue_Filter_Items, Queue_Messages ---

TICDQueueFiltersUpdates::TICDQueueFiltersUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDQueueFilter, TICDQueueFiltersUpdates>& TICDQueueFiltersUpdates::Binding()
{
    using R = TICDQueueFilter;
    using S = TICDQueueFiltersUpdates;
    // The key is the second column; the queue reference before it is ordinary data. Filter_Seq is
    // an ordinary column too, so moving a filter to another place in its queue is an update of
    // that number and leaves its reference, and the items linked to it, as they are.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Queue_Unique_Ref, "R")
            .ICD_BIND(Filter_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Filter_Seq, "N")
            .ICD_BIND(Filter_Type, "R")
            .ICD_BIND(Filter_Desc, "T")
            .ICD_BIND(Filter_Process_Type, "T");
    return binding;
}

const TStatementShape& TICDQueueFiltersUpdates::TableShape()
{
    static const TStatementShape shape =
        TShapeBuilder<TICDQueueFiltersUpdates>("Queue_Filters")
            .Bind(Binding())
            .Build();
    return shape;
}

TICDQueueFilterItemsUpdates::TICDQueueFilterItemsUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDQueueFilterItem, TICDQueueFilterItemsUpdates>& TICDQueueFilterItemsUpdates::Binding()
{
    using R = TICDQueueFilterItem;
    using S = TICDQueueFilterItemsUpdates;
    // Filter_Item_Unique_Ref identifies one row, while Filter_Unique_Ref links it to its filter in
    // Queue_Filters. Item_Seq is bound as a number and also takes part in the delete by parent.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Filter_Unique_Ref, "R")
            .ICD_BIND(Filter_Item_Unique_Ref, "R").KeyPlus()
            .ICD_BIND(Item_Seq, "N")
            .ICD_BIND(Filter_Data, "T")
            .ICD_BIND(Route_Tag, "T")
            .ICD_BIND(Filter_Priority, "N")
            .ICD_BIND(Data_Content, "T")
            .ICD_BIND(Salutation, "T")
            .ICD_BIND(Resource_Group_Unique, "T").SetAs(", Resource_Group_Unique  = ");
    return binding;
}

const TStatementShape& TICDQueueFilterItemsUpdates::TableShape()
{
    // The parent key has two columns, the filter and the sequence number. A delete by parent
    // therefore covers the rows of one filter that share an Item_Seq, not everything below the
    // filter.
    static const TStatementShape shape =
        TShapeBuilder<TICDQueueFilterItemsUpdates>("Queue_Filter_Items")
            .Bind(Binding())
            .ParentKey({"Filter_Unique_Ref", "Item_Seq"})
            .Build();
    return shape;
}

// Takes over one case, the delete by parent, and leaves the other statements to the base class.
// The columns named here are the same as in ParentKey() above and have to be changed together with
// it.
void TICDQueueFilterItemsUpdates::BuildSQL(std::string& text)
{
    // Both tests are needed: DeleteByParent has a meaning only for a delete, and a delete without
    // it goes on to the base class.
    if (UpdateType == dbDelete && DeleteByParent) {
        // Both values are taken from the fields without asking whether they were supplied.
        // Item_Seq must therefore be set as well as the filter reference; for sequence 2 only rows
        // with Item_Seq 2 are meant. The assignment replaces anything the caller left in the text.
        text = "delete from Queue_Filter_Items where Filter_Unique_Ref = " + common::SQLQuoted(Filter_Unique_Ref.str()) +
               "and Item_Seq = " + IntToSQL(Item_Seq);
        // Returning here keeps the base class from building its own statement over this one.
        return;
    }
    TShapedParentUpdate::BuildSQL(text);
}

TICDQueueMessagesUpdates::TICDQueueMessagesUpdates() { TableShape().SetMarkers(*this); }

const TRecordBinding<TICDQueueMessageDetails, TICDQueueMessagesUpdates>& TICDQueueMessagesUpdates::Binding()
{
    using R = TICDQueueMessageDetails;
    using S = TICDQueueMessagesUpdates;
    // Queue and message together are the key, so one message can serve several queues, each link
    // with its own type and interval.
    static const TRecordBinding<R, S> binding =
        TRecordBinding<R, S>()
            .ICD_BIND(Queue_Unique_Ref, "R").Key()
            .ICD_BIND(Message_Unique_Ref, "R").Key()
            .ICD_BIND(Message_Type, "T/R")
            .ICD_BIND(Message_Description, "T")
            .ICD_BIND(Play_Interval, "N");
    return binding;
}

const TStatementShape& TICDQueueMessagesUpdates::TableShape()
{
    // The delete looks at four columns: the two keys and also Message_Type and Play_Interval. A
    // caller that deletes a link should give the type and interval as they are stored, since a
    // differing value would match no row. The update has no such list and selects by the two keys.
    static const TStatementShape shape =
        TShapeBuilder<TICDQueueMessagesUpdates>("Queue_Messages")
            .Bind(Binding())
            .DeleteKeys({"Queue_Unique_Ref", "Message_Unique_Ref", "Message_Type", "Play_Interval"})
            .Build();
    return shape;
}

}  // namespace server
