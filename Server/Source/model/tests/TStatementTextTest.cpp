// The statement texts of the table classes, case by case: common forms,
// not-supplied columns, the textual departures of single classes, and the
// safe form of text values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/tests/StatementFamilies.h"

namespace server {
namespace {

using common::EncodeDateTime;
using common::EncodeTime;

// "Now" for every D value of 0 in these cases.
const char* const kNow = "2026-03-07 09:08:07";

// Builds the text of a statement as it stands. The object is taken by reference and keeps its
// values, so a case can change one field or the action and build again.
template <class T>
std::string Sql(T& s)
{
    // Starts with a text of its own: an expected empty result then proves that BuildSQL cleared
    // the string, and any other that it replaced it and did not append.
    std::string text = "stale";
    s.BuildSQL(text);
    return text;
}

// One statement text to check. Build runs inside the test and not when the table is set up, so
// that the fake clock is in place by then. Expected is compared character for character, and odd
// blanks in it count.
struct TextCase {
    const char* Name;
    std::function<std::string()> Build;
    std::string Expected;
};

// GoogleTest finds this by its name and prints the case's name on a failure instead of the bytes
// of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.Name; }

class TStatementText : public ::testing::TestWithParam<TextCase> {
protected:
    // The clock is shared by the whole process, so each test puts its own in place before
    // building.
    void SetUp() override { common::SetClock(&clock_); }
    // The clock is a member of the fixture: it has to be taken out before the fixture goes, or a
    // pointer to a dead object would stay behind.
    void TearDown() override { common::SetClock(nullptr); }
    // Must be the same moment as kNow, which the expected texts contain.
    common::TFakeClock clock_{EncodeDateTime({2026, 3, 7, 9, 8, 7, 0})};
};

TEST_P(TStatementText, IsBuiltAsTheTableAsks) { EXPECT_EQ(GetParam().Build(), GetParam().Expected); }

// GoogleTest takes only letters, digits and underscores in a test name and wants each name once
// per instantiation. The case names have to keep to that.
std::string PrintCase(const ::testing::TestParamInfo<TextCase>& info) { return info.param.Name; }

// --- common forms and values ---

const TextCase kCommonCases[] = {
    // An update with nothing to set is not issued (an empty text, which the
    // callers skip): "set  where" is not valid SQL.
    {"UpdateWithNothingSuppliedIsNotIssued",
     [] {
         // The key serves the where clause alone and does not count as something to set. The other
         // columns still hold their not-supplied values.
         TICDCLINumbersUpdates s;
         s.UpdateType = dbUpdate;
         s.Unique_Ref_No = "CLI000001";
         return Sql(s);
     },
     ""},
    {"EmptyTextIsSuppliedAndATabInsideIsKept",
     [] {
         TICDCLINumbersUpdates s;
         s.UpdateType = dbUpdate;
         s.Unique_Ref_No = "CLI000001";
         // Not supplied is marked by a text that is a single tab. An empty text is therefore a
         // real value that clears the column, and a tab within a longer text is ordinary content.
         s.CLI_Tag = "";
         s.CLI_Ref_Data = "a\tb";
         return Sql(s);
     },
     "update CLI_Numbers set CLI_Tag = '', CLI_Ref_Data = 'a\tb' where Unique_Ref_No = 'CLI000001'"},
    {"InsertWritesDefaultsForWhatWasNotSupplied",
     [] {
         // An insert lists every column, so those left alone need a value as well: '' for texts, 0
         // for the priority and 'N' for System_Skill.
         TICDSkillDetailsUpdates s;
         s.UpdateType = dbInsert;
         s.Skill_Unique_Ref = "SKL000001";
         s.Skill_Name = "O'Neil";
         return Sql(s);
     },
     "insert into Skill_Details (Skill_Unique_Ref,Skill_Name,Skill_Description,Skill_Priority,System_Skill,"
     "Skill_Process_Type) values('SKL000001','O''Neil','',0,'N','')"},
    {"UnchangedTextsGetTheirApostrophesDoubledToo",
     [] {
         TICDCLINumbersUpdates s;
         s.UpdateType = dbUpdate;
         // Key values in the where clause go through the same doubling as the values in the set
         // list. The four apostrophes become eight, with one more at each end as delimiters, so
         // the whole stays a single literal.
         s.Unique_Ref_No = "'or'1'='1";
         s.CLI_Number = "O'Neil";
         return Sql(s);
     },
     "update CLI_Numbers set CLI_Number = 'O''Neil' where Unique_Ref_No = '''or''1''=''1'"},
    {"AnUnchangedTextNotSuppliedIsInsertedAsItsTab",
     [] {
         // DDI_Number is left alone and goes out as its tab, while the other two columns left
         // alone go out as ''. Which of the two is written is decided per column.
         TICDDDINumbersUpdates s;
         s.UpdateType = dbInsert;
         s.Unique_Ref_No = "DDI000001";
         return Sql(s);
     },
     "insert into DDI_Numbers (Unique_Ref_No,DDI_Number,DDI_Tag,DDI_Stripped_No) values('DDI000001','\t','','')"},
    {"DeleteByKey",
     [] {
         // A delete uses the key and nothing else.
         TICDDDINumbersUpdates s;
         s.UpdateType = dbDelete;
         s.Unique_Ref_No = "DDI000001";
         return Sql(s);
     },
     "delete from DDI_Numbers where Unique_Ref_No = 'DDI000001'"},
};
// The first argument sets these runs apart, as in
// Common/TStatementText.IsBuiltAsTheTableAsks/DeleteByKey, so it must differ between the
// instantiations.
INSTANTIATE_TEST_SUITE_P(Common, TStatementText, ::testing::ValuesIn(kCommonCases), PrintCase);

// --- agents, queues, routing ---

const TextCase kRoutingCases[] = {
    {"AgentUpdateWritesADelayBareAndTheInsertQuoted",
     [] {
         TICDAgentDetailsUpdates s;
         s.UpdateType = dbUpdate;
         s.Agent_Unique_Ref = "AGT000001";
         // The update writes this as 5, the insert as '5'.
         s.FWD_NA_Delay = 5;
         std::string u = Sql(s);
         // Changing the action alone is enough to get the other form; the values supplied so far
         // stay.
         s.UpdateType = dbInsert;
         const std::string i = Sql(s);
         // The column list does not matter here, so only the part from the values on is compared.
         return u + "|" + i.substr(i.find("values("));
     },
     "update Agent_Details set FWD_NA_Delay = 5 where Agent_Unique_Ref = 'AGT000001'|values('AGT000001','\t','\t',"
     "'\t','','','',0,0,'','5','','','','','','','','','')"},
    {"AgentUpdateWritesLoginTypeBeforePermission",
     [] {
         TICDAgentDetailsUpdates s;
         s.UpdateType = dbUpdate;
         s.Agent_Unique_Ref = "AGT000001";
         // Set before Login_Type but written after it: the class decides the order of the columns,
         // not the order of the assignments.
         s.Permission_Unique = "TYO761337";
         s.Login_Type = "OPR";
         s.DDI = "D'1";
         return Sql(s);
     },
     "update Agent_Details set Login_Type = 'OPR', Permission_Unique = 'TYO761337', DDI = 'D''1' where "
     "Agent_Unique_Ref = 'AGT000001'"},
    {"SkillUpdateWritesTheFlagOnlyWhenSupplied",
     [] {
         TICDSkillDetailsUpdates s;
         s.UpdateType = dbUpdate;
         s.Skill_Unique_Ref = "SKL000001";
         // With only the key supplied the text is empty, and the brackets make that visible in the
         // result. An update leaves the flag out where an insert would write 'N'.
         std::string without = Sql(s);
         s.System_Skill = "Y";
         return "[" + without + "]|" + Sql(s);
     },
     "[]|update Skill_Details set System_Skill = 'Y' where Skill_Unique_Ref = 'SKL000001'"},
    {"AgentSkillsAlwaysWriteTheLevel",
     [] {
         TICDAgentSkillsUpdates s;  // starts as an insert with every field zero
         s.Agent_Unique_Ref = "A1";
         s.Skill_Unique_Ref = "S1";
         std::string i = Sql(s);
         s.UpdateType = dbUpdate;
         // Here -1 does not mean not supplied: the level is in every update, and -1 is written as
         // 0. An update that gives only the keys is therefore still issued, and it resets the
         // level.
         s.Skill_Level = -1;
         return i + "|" + Sql(s);
     },
     "insert into Agent_Skills (Agent_Unique_Ref,Skill_Unique_Ref,Skill_Level) values('A1','S1',0)|update "
     "Agent_Skills set Skill_Level = 0 where Agent_Unique_Ref = 'A1' and Skill_Unique_Ref = 'S1'"},
    {"QueueUpdateWritesSuppliedColumnsAndTheLinkAfterTheGroups",
     [] {
         TICDQueueDetailsUpdates s;
         s.UpdateType = dbUpdate;
         s.Queue_Unique_Ref = "QUE000001";
         // A number of -1 and a text of a single tab are left out of this update, so
         // GOS2_AGR_Percent_Calls and Completion_Required_1 do not appear. The rest follows the
         // order of the class.
         s.GOS1_AGR_Percent_Calls = 80;
         s.Queue_Unique_Link = "L";
         s.Completion_Group_3 = "G3";
         s.Completion_Required_1 = "\t";
         s.GOS2_AGR_Percent_Calls = -1;
         return Sql(s);
     },
     "update Queue_Details set Completion_Group_3 = 'G3', Queue_Unique_Link = 'L', GOS1_AGR_Percent_Calls = 80 "
     "where Queue_Unique_Ref = 'QUE000001'"},
    {"ThresholdUpdateWritesItsGroup",
     [] {
         TICDQueueThresholdUpdates s;
         s.UpdateType = dbUpdate;
         s.Queue_Unique_Ref = "QUE000001";
         // The type picks the group of columns: 3 gives the prefix Current_Calls. All five columns
         // of the group are written each time, so Warning, which is not set here, goes out as 'N'
         // and overwrites what was stored.
         s.ThresholdType = 3;
         s.Threshold = 10;
         s.FontColour = 255;
         s.BackColour = 0;
         s.Flashing = true;
         return Sql(s);
     },
     "update Queue_Details set Current_Calls_Threshold = 10, Current_Calls_Font_Colour = 255, "
     "Current_Calls_Back_Colour = 0, Current_Calls_Flashing = 'Y', Current_Calls_Warning = 'N' where "
     "Queue_Unique_Ref = 'QUE000001'"},
    {"ThresholdOutsideTheGroupsNamesNoGroupAndOtherActionsYieldNothing",
     [] {
         // The thresholds are columns of a Queue_Details row, not rows of their own. An insert and
         // a delete both yield an empty text, which leaves the two bars at the start of the
         // expected result.
         TICDQueueThresholdUpdates s;
         s.UpdateType = dbInsert;
         std::string insert = Sql(s);
         s.UpdateType = dbDelete;
         std::string del = Sql(s);
         s.UpdateType = dbUpdate;
         s.ThresholdType = 11;
         s.Queue_Unique_Ref = "Q";
         return insert + "|" + del + "|" + Sql(s);
     },
     "||update Queue_Details set _Threshold = 0, _Font_Colour = 0, _Back_Colour = 0, _Flashing = 'N', _Warning = "
     "'N' where Queue_Unique_Ref = 'Q'"},
    {"OverflowIsSelectedByItsCodeIndexAlone",
     [] {
         // Queue_Unique_Ref looks like a key but is an ordinary column here: the update sets it,
         // and the where clause does not use it.
         TICDQueueOverflowUpdates s;
         s.UpdateType = dbUpdate;
         s.Queue_Code_Idx = "QUE000001NA";
         s.Queue_Unique_Ref = "QUE000001";
         std::string u = Sql(s);
         s.UpdateType = dbDelete;
         return u + "|" + Sql(s);
     },
     "update Queue_Overflow_Details set Queue_Unique_Ref = 'QUE000001' where Queue_Code_Idx = 'QUE000001NA'|delete "
     "from Queue_Overflow_Details where Queue_Code_Idx = 'QUE000001NA'"},
    {"FilterItemsDeleteByParentWithoutABlankBeforeAnd",
     [] {
         TICDQueueFilterItemsUpdates s;
         s.UpdateType = dbDelete;
         // Selects by the filter and the sequence instead of the item's own key. The sequence of
         // -1 is written as 0 in the condition. With no blank before "and" the closing apostrophe
         // still ends the literal.
         s.DeleteByParent = true;
         s.Filter_Unique_Ref = "FLT000001";
         s.Item_Seq = -1;
         std::string parent = Sql(s);
         // DeleteByParent is still set but has no bearing on an update, which selects by the
         // item's key. Item_Seq is still -1 and is left out of the set list.
         s.UpdateType = dbUpdate;
         s.Filter_Item_Unique_Ref = "FIT000001";
         s.Resource_Group_Unique = "RES000001";
         return parent + "|" + Sql(s);
     },
     "delete from Queue_Filter_Items where Filter_Unique_Ref = 'FLT000001'and Item_Seq = 0|update Queue_Filter_Items "
     "set Filter_Unique_Ref = 'FLT000001', Filter_Item_Unique_Ref = 'FIT000001', Resource_Group_Unique  = "
     "'RES000001' where Filter_Item_Unique_Ref = 'FIT000001'"},
    {"BusinessHoursItemsAlwaysWriteTheirTimes",
     [] {
         // From_Time is never set and goes out as '00:00:00'. Both times are in every update, so a
         // caller who wants to change one has to supply the other as well, or it is reset to
         // midnight.
         TICDBHItemUpdates s;
         s.UpdateType = dbUpdate;
         s.BHI_Unique_Ref = "OHI000001";
         s.To_Time = EncodeTime(17, 30, 0, 0);
         return Sql(s);
     },
     "update Out_Of_Hours_Details set BHI_Unique_Ref = 'OHI000001', From_Time = '00:00:00', To_Time = '17:30:00' "
     "where BHI_Unique_Ref = 'OHI000001'"},
    {"BusinessHoursHeaderKeywordsWithCapitals",
     [] {
         // The insert fills the time left at zero with the clock's time and the day type with 0.
         // The update below leaves out what was not supplied, so it does not touch the stored
         // time.
         TICDBHHeaderUpdates s;
         s.UpdateType = dbInsert;
         s.BH_Unique_Ref = "OOH000001";
         std::string i = Sql(s);
         // The key stands in the set list as well as in the where clause, so with the key supplied
         // there is something to set.
         s.UpdateType = dbUpdate;
         s.Day_Type = 2;
         std::string u = Sql(s);
         s.UpdateType = dbDelete;
         return i + "|" + u + "|" + Sql(s);
     },
     std::string("Insert into Out_Of_Hours (BH_Unique_Ref,Queue_Unique_Ref,Day_Type,Day_Desc,Date_Time,Type) "
                 "values('OOH000001','\t',0,'\t','") +
         kNow +
         "','\t')|Update Out_Of_Hours Set BH_Unique_Ref = 'OOH000001', Day_Type = 2 where BH_Unique_Ref = "
         "'OOH000001'|Delete from Out_Of_Hours where BH_Unique_Ref = 'OOH000001'"},
    {"PageGroupsAreSelectedByABareNumber",
     [] {
         TICDPageGroupUpdates s;
         s.UpdateType = dbInsert;
         // The group number is a numeric key and goes out without quotes, both in the values and
         // in the condition.
         s.Group_No = 7;
         s.Group_Description = "Floor 7";
         std::string i = Sql(s);
         s.UpdateType = dbDelete;
         return i + "|" + Sql(s);
     },
     "insert into Page_Group (Group_No, Group_Description) values(7,'Floor 7')|delete from Page_Group where Group_No = "
     "7"},
    {"SiteDetailsHaveNoWhereClause",
     [] {
         // The table has no key column in its statements, so an update or a delete applies to
         // every row it holds.
         TICDSiteDetailsUpdates s;
         s.UpdateType = dbUpdate;
         s.Major = 12;
         std::string u = Sql(s);
         s.UpdateType = dbDelete;
         return u + "|" + Sql(s);
     },
     "update Site_Details set Major = 12|delete from Site_Details"},
    {"ReasonValueIsQuotedInTheUpdateOnly",
     [] {
         TICDReasonCodesUpdates s;
         s.UpdateType = dbUpdate;
         s.Reason_Unique_Ref = "RSN000001";
         s.Reason_Value = 3;
         std::string u = Sql(s);
         s.UpdateType = dbInsert;
         const std::string i = Sql(s);
         // Cuts from the last comma on, which works because Reason_Value is the last column of the
         // insert. The result is ",3)", without the quotes the update has.
         return u + "|" + i.substr(i.rfind(','));
     },
     "update Reason_Codes set Reason_Value = '3' where Reason_Unique_Ref = 'RSN000001'|,3)"},
    {"ReasonCodeTypeInsertHasTwoBlanks",
     [] {
         // The two blanks before "values" are part of the text, as the comparison is exact.
         TICDReasonCodeTypeUpdates s;
         s.UpdateType = dbInsert;
         s.Type = "AUX";
         s.Description = "Auxiliary";
         std::string i = Sql(s);
         // The key is set to the value it is selected by, next to the description.
         s.UpdateType = dbUpdate;
         return i + "|" + Sql(s);
     },
     "insert into Reason_Code_Type (Type,Description)  values('AUX','Auxiliary')|update Reason_Code_Type set Type = "
     "'AUX', Description = 'Auxiliary' where Type = 'AUX'"},
    {"DefaultDetailsInsertNamesItsColumnsAndTheUpdateItsOwnOrder",
     [] {
         // The fields are supplied in the reverse of the order in which the update writes them.
         // There is no where clause here.
         TICDDefaultDetailsUpdates s;
         s.UpdateType = dbUpdate;
         s.External_Area_Code = "01";
         s.Default_BHDevice_Type = "EXT";
         s.Resource_Group_Unique = "RES000001";
         s.Max_Int_Device_Digit_Size = 5;
         std::string u = Sql(s);
         s.UpdateType = dbInsert;
         const std::string i = Sql(s);
         const size_t from = i.find("Max_Int");
         // Takes the end of the column list and the first few values. The word and its bracket are
         // 7 characters, so 24 leaves 17 of the values, up to the opening quote of the seventh.
         // That is enough to show that each column left alone gets its own default.
         return u + "|" + i.substr(from, i.find("values(") + 24 - from);
     },
     "update Default_details set Max_Int_Device_Digit_Size = 5, Resource_Group_Unique  = 'RES000001', "
     "Default_BHDevice_Type  = 'EXT', External_Area_Code = '01'|Max_Int_Device_Digit_Size, FAC_Code, CMC_Code, "
     "External_International_Prefix, External_Area_Code) values(0,'\t',0,0,0,'\t','"},
    {"DevicesUpdateWithTwoBlanks",
     [] {
         // The second blank before the equals sign belongs to this one column's text in this
         // class.
         TICDMainDevicesUpdates s;
         s.UpdateType = dbUpdate;
         s.Device_Unique_Ref = "DEV000001";
         s.Resource_Group_Unique = "RES000001";
         return Sql(s);
     },
     "update Main_Device_Group_List set Resource_Group_Unique  = 'RES000001' where Device_Unique_Ref = 'DEV000001'"},
    {"QueueMessagesDeleteByFourColumns",
     [] {
         // All four columns have to match the stored row. With another interval, say 20, the
         // delete would miss the row that has 30.
         TICDQueueMessagesUpdates s;
         s.UpdateType = dbDelete;
         s.Queue_Unique_Ref = "Q";
         s.Message_Unique_Ref = "M";
         s.Message_Type = "W";
         s.Play_Interval = 30;
         return Sql(s);
     },
     "delete from Queue_Messages where Queue_Unique_Ref = 'Q' and Message_Unique_Ref = 'M' and Message_Type = 'W' and "
     "Play_Interval = 30"},
};
INSTANTIATE_TEST_SUITE_P(Routing, TStatementText, ::testing::ValuesIn(kRoutingCases), PrintCase);

// --- external sources and contacts ---

const TextCase kContactCases[] = {
    {"RuleItemsDeleteEveryItemOfTheSource",
     [] {
         TExtSourceRuleItemUpdates s;
         s.UpdateType = dbDelete;
         // The rule reference is supplied too, but with this flag the source alone selects, and
         // the items of every rule of that source go.
         s.DeleteByParent = true;
         s.Source_Unique_Ref = "SRC000001";
         s.Source_Rule_Unique_Ref = "RUL000001";
         std::string parent = Sql(s);
         // Without the flag the full key is used. The sequence was never set and is matched as 0.
         s.DeleteByParent = false;
         return parent + "|" + Sql(s);
     },
     "delete from Ext_Source_Rule_Items where Source_Unique_Ref = 'SRC000001'|delete from Ext_Source_Rule_Items where "
     "Source_Unique_Ref = 'SRC000001' and Source_Rule_Unique_Ref = 'RUL000001' and Rule_Seq = 0"},
    {"RuleSequenceZeroIsNotWrittenButSelected",
     [] {
         // In this class a sequence of 0 counts as not supplied in the set list, although the
         // where clause names it either way.
         TExtSourceRuleItemUpdates s;
         s.UpdateType = dbUpdate;
         s.Source_Unique_Ref = "S";
         s.Source_Rule_Unique_Ref = "R";
         s.Property_Name = "P";
         std::string zero = Sql(s);
         // To store a sequence of 0 the caller gives -1: it counts as supplied and is written as
         // 0.
         s.Rule_Seq = -1;
         return zero + "|" + Sql(s);
     },
     "update Ext_Source_Rule_Items set Source_Unique_Ref = 'S', Source_Rule_Unique_Ref = 'R', Property_Name = 'P' "
     "where Source_Unique_Ref = 'S' and Source_Rule_Unique_Ref = 'R' and Rule_Seq = 0|update Ext_Source_Rule_Items "
     "set Source_Unique_Ref = 'S', Source_Rule_Unique_Ref = 'R', Rule_Seq = 0, Property_Name = 'P' where "
     "Source_Unique_Ref = 'S' and Source_Rule_Unique_Ref = 'R' and Rule_Seq = 0"},
    {"RuleGroupMaxRecordsIsWrittenUnchanged",
     [] {
         // Max_Records is left alone and holds -1. The insert writes that -1 as it is, where other
         // classes turn it into 0, and the update leaves the column out.
         TExtSourceRuleGroupUpdates s;
         s.UpdateType = dbInsert;
         s.Source_Unique_Ref = "S";
         s.Source_Rule_Unique_Ref = "R";
         s.Directory_Group_Unique_Ref = "G";
         std::string i = Sql(s);
         s.UpdateType = dbUpdate;
         return i + "|" + Sql(s);
     },
     "insert into Ext_Source_Rule_Group (Source_Unique_Ref,Source_Rule_Unique_Ref,Directory_Group_Unique_Ref,"
     "Max_Records) values('S','R','G',-1)|update Ext_Source_Rule_Group set Source_Unique_Ref = 'S', "
     "Source_Rule_Unique_Ref = 'R', Directory_Group_Unique_Ref = 'G' where Source_Unique_Ref = 'S' and "
     "Source_Rule_Unique_Ref = 'R' and Directory_Group_Unique_Ref = 'G'"},
    {"RuleHeaderUpdateWritesTheNameLast",
     [] {
         TExtSourceRuleHeaderUpdates s;
         s.UpdateType = dbUpdate;
         s.Source_Rule_Unique_Ref = "RUL000001";
         // Written last although BLF_Ind is supplied after it, and with no blank between the
         // equals sign and the value.
         s.Rule_Name = "All";
         s.BLF_Ind = "Y";
         return Sql(s);
     },
     "update Ext_Source_Rule_Header set Source_Rule_Unique_Ref = 'RUL000001', BLF_Ind = 'Y', Rule_Name ='All' where "
     "Source_Rule_Unique_Ref = 'RUL000001'"},
    {"ContactHeaderInsertKeepsItsBlanks",
     [] {
         // Some commas in the column list have a blank after them and some do not; the text has to
         // match exactly. The columns left alone go out as their tabs.
         TICDContactHeaderUpdates s;
         s.UpdateType = dbInsert;
         s.Contact_Unique_Ref = "CON000001";
         s.Source_Unique_ID = "cn=O'Neil";
         return Sql(s);
     },
     "insert into Contact_Header (Contact_Unique_Ref,Contact_Type, User_Unique_Ref,Source_Unique_Ref,Source_Unique_ID,"
     "Contact_Category, Rule_Unique_Ref) values('CON000001','\t','\t','\t','cn=O''Neil','\t','\t')"},
    {"ContactInfoWritesOnlyWhatWasSupplied",
     [] {
         TICDContactInfoUpdates s;
         s.UpdateType = dbUpdate;
         s.Info_Unique_Ref = "INF000001";
         s.Absent_Message = "Back at 3";
         std::string u = Sql(s);
         // Now every column is written: the contact reference, left alone, as its tab and the
         // information as ''. The message is the one supplied for the update.
         s.UpdateType = dbInsert;
         return u + "|" + Sql(s);
     },
     "update Contact_Info set Info_Unique_Ref = 'INF000001', Absent_Message = 'Back at 3' where Info_Unique_Ref = "
     "'INF000001'|insert into Contact_Info (Info_Unique_Ref,Contact_Unique_Ref,Absent_Message,Information ) "
     "values('INF000001','\t','Back at 3','')"},
    {"ContactNumbersDeleteByNumberOrByContact",
     [] {
         TICDContactNumbersUpdates s;
         s.UpdateType = dbDelete;
         s.Number_Unique_Ref = "NUM000001";
         s.Contact_Unique_Ref = "CON000001";
         std::string one = Sql(s);
         // Switches the condition from the number to its contact. The number reference is still
         // set but no longer used, so all the contact's numbers go.
         s.DeleteByParent = true;
         return one + "|" + Sql(s);
     },
     "delete from Contact_Numbers where Number_Unique_Ref = 'NUM000001'|delete from Contact_Numbers where "
     "Contact_Unique_Ref = 'CON000001'"},
};
INSTANTIATE_TEST_SUITE_P(Contacts, TStatementText, ::testing::ValuesIn(kContactCases), PrintCase);

// --- history and statistics ---

const TextCase kHistoryCases[] = {
    {"CallHeaderYieldsItsInsertThenItsUpdate",
     [] {
         // No action is set: the header starts out ready to yield its statements. The insert
         // creates the row with its number and call, and the update then finds it by the call, so
         // the two must run in this order.
         TICDDBCallHeaderUpdate h;
         h.RecordNo = 57;
         h.Call = "C1";
         // SetColumn takes the value as SQL text, with the quotes already in it, and it goes out
         // as given.
         h.ColumnList.SetColumn("Trunk", "'12'");
         std::vector<std::string> out;
         h.BuildStatements(out);
         // Building changes the header: afterwards the column list is empty and the action has
         // changed to 1, which is why both are part of the result. The call to at() throws if
         // fewer than two statements came out.
         return out.at(0) + "|" + out.at(1) + "|" + std::to_string(h.UpdateType) + "|" +
                std::to_string(h.ColumnList.Count()) + "|" + std::to_string(out.size());
     },
     "insert into Call_Details_001 (RecordNo,Call) values(57,'C1')|update Call_Details_001 set Trunk = '12' where "
     "Call = 'C1'|1|0|2"},
    {"SummaryOfTimeZeroStoresNowAndCountersOfMinusOneAsZero",
     [] {
         // The summaries are inserts without an action being set. They name no columns, so the
         // values have to follow the order of the table's columns. The time is left at zero and
         // becomes the clock's.
         TICDStatsSummary003 s;
         s.SummaryType = "AA";
         s.Reference = "QUE000001";
         s.Count1 = -1;
         s.Count2 = 4;
         return Sql(s);
     },
     std::string("insert into Stats_Summary_003 values('AA','QUE000001','") + kNow + "',0,4)"},
    {"SummariesOfEntriesAndDevices",
     [] {
         // A time that was supplied is written as it is, and the clock is not asked. The second
         // summary sets no counters, and they go out as 0.
         TICDStatsSummary001 a;
         a.Reference = "QUE000001";
         a.SummaryTime = EncodeDateTime({2026, 1, 2, 3, 4, 5, 0});
         a.Count1 = 1;
         a.Count2 = 2;
         TICDStatsSummary002 b;
         b.Name = "Dev'ice";
         b.SummaryTime = a.SummaryTime;
         return Sql(a) + "|" + Sql(b);
     },
     "insert into Stats_Summary_001 values('QUE000001','2026-01-02 03:04:05',1,2)|insert into Stats_Summary_002 "
     "values('Dev''ice','2026-01-02 03:04:05',0,0)"},
    {"DurationsAreWrittenUnchanged",
     [] {
         // A duration of -1 is written as -1, unlike the counters of the summaries. Both classes
         // yield an update without an action being set.
         TICDCallEventDurationUpdates c;
         c.RecordNo = 12;
         c.Duration = -1;
         TICDAgentEventDurationUpdates a;
         a.RecordNo = 13;
         a.Duration = 1500;
         return Sql(c) + "|" + Sql(a);
     },
     "update Call_Details_002 set Duration = -1 where RecordNo = 12|update Agent_Details_001 set Duration = 1500 "
     "where RecordNo = 13"},
    {"CallLinksLeaveOutZeroTimesAndInterfaces",
     [] {
         // In the insert the time left at zero becomes the clock's, the calls not given become ''
         // and the interfaces 0.
         TICDCallLinkDetailsUpdates s;
         s.UpdateType = dbInsert;
         s.RecordNo = 57;
         s.Link_Type = "T";
         s.Call_Type = "S";
         s.Call = "C1";
         std::string i = Sql(s);
         // The update leaves the time and both interfaces out, since zero means not supplied
         // there. RecordNo appears only in the condition.
         s.UpdateType = dbUpdate;
         s.Enquiry_Call = "C2";
         std::string u = Sql(s);
         s.UpdateType = dbDelete;
         return i + "|" + u + "|" + Sql(s);
     },
     std::string("insert into Call_Details_003 (RecordNo,Date_Time,Link_Type,Call_Type,Call,Enquiry_Call,"
                 "Destination_Call,Interface_ID,Enquiry_Interface_ID) values(57,'") +
         kNow +
         "','T','S','C1','','',0,0)|update Call_Details_003 set Link_Type = 'T', Call_Type = 'S', Call = 'C1', "
         "Enquiry_Call = 'C2' where RecordNo = 57|delete from Call_Details_003 where RecordNo = 57"},
};
INSTANTIATE_TEST_SUITE_P(History, TStatementText, ::testing::ValuesIn(kHistoryCases), PrintCase);

// --- directory, presence, resources, communities, permissions ---

const TextCase kDirectoryCases[] = {
    {"DirectoryGroupNameWithAnApostropheIsDoubled",
     [] {
         TICDDirectoryGroupUpdates s;
         s.UpdateType = dbInsert;
         s.Directory_Group_Unique_Ref = "DGP000001";
         s.Directory_Group_Name = "Sales' team";
         return Sql(s);
     },
     "insert into Directory_Groups (Directory_Group_Unique_Ref,Directory_Group_Name,Directory_Group_Description,"
     "Directory_Group_Type,Directory_Group_Location) values('DGP000001','Sales'' team','','','')"},
    {"MessageGroupTimeoutMinusOneIsAValueAndMinusTwoIsNotSupplied",
     [] {
         // Message_Timeout is not touched before the first build, so it still has its not-supplied
         // value and is left out.
         TMessageGroupUpdates s;
         s.UpdateType = dbUpdate;
         s.Message_Group_Unique = "MSG000001";
         s.Display_Seq = 3;
         std::string a = Sql(s);
         // Because -1 is a value that can be stored, this field needs another mark than the -1
         // used elsewhere. It is written before Display_Seq whatever the order of assignment.
         s.Message_Timeout = -1;
         return a + "|" + Sql(s);
     },
     "update Message_Groups set Display_Seq = 3 where Message_Group_Unique = 'MSG000001'|update Message_Groups set "
     "Message_Timeout = -1, Display_Seq = 3 where Message_Group_Unique = 'MSG000001'"},
    {"ContactStatusExpiryZeroIsStoredAndOneIsNotSupplied",
     [] {
         // The time with the value 1 marks the expiry as not supplied, since 0 is a value that can
         // be stored. The status information has its double quotes doubled as well.
         TContactStatusUpdates s;
         s.UpdateType = dbUpdate;
         s.Contact_Status_Ref = "CST000001";
         s.Status_Information = "said \"hi\"";
         std::string notSupplied = Sql(s);
         // Day zero of the date type is 1899-12-30, and it is written as such and not replaced by
         // the clock's time.
         s.Expiry_TDS = common::TDateTime(0.0);
         std::string zero = Sql(s);
         s.UpdateType = dbInsert;
         // Back to the mark. An insert must write something and takes the clock's time; the other
         // time in the values was never set and gets the same.
         s.Expiry_TDS = common::TDateTime(1.0);
         const std::string i = Sql(s);
         return notSupplied + "|" + zero + "|" + i.substr(i.find("values("));
     },
     std::string("update Contact_Status set Status_Information = 'said \"\"hi\"\"' where Contact_Status_Ref = "
                 "'CST000001'|update Contact_Status set Status_Information = 'said \"\"hi\"\"', Expiry_TDS = "
                 "'1899-12-30 00:00:00' where Contact_Status_Ref = 'CST000001'|values('CST000001','\t','\t','") +
         kNow + "','','said \"\"hi\"\"','N','" + kNow + "','')"},
    {"ResourceAccessLinkDeleteByWhatIsSupplied",
     [] {
         // The condition is built from those of the two keys that are supplied. The three builds
         // go through the link alone, both keys, and the access group alone.
         TResourceAccessInternalUpdates s;
         s.UpdateType = dbDelete;
         s.Access_Group_Unique = "\t";
         s.Link_Unique_Ref = "L1";
         std::string link = Sql(s);
         s.Access_Group_Unique = "ACG000001";
         std::string both = Sql(s);
         // A tab takes a key out of the condition again, which widens the delete to every link of
         // the access group.
         s.Link_Unique_Ref = "\t";
         return link + "|" + both + "|" + Sql(s);
     },
     "delete from Resource_Access_Internal where Link_Unique_Ref = 'L1'|delete from Resource_Access_Internal where "
     "Access_Group_Unique = 'ACG000001' and Link_Unique_Ref = 'L1'|delete from Resource_Access_Internal where "
     "Access_Group_Unique = 'ACG000001'"},
    {"ResourceAllocationDeleteByWhatIsSuppliedAndNoUpdateWithNoColumn",
     [] {
         // As with the access links, a tab in one key leaves the other to select the rows.
         TResourceGroupAllocationUpdates s;
         s.UpdateType = dbDelete;
         s.Device_Unique_Ref = "\t";
         s.Resource_Group_Unique = "RES000001";
         std::string group = Sql(s);
         s.Device_Unique_Ref = "DEV000001";
         s.Resource_Group_Unique = "\t";
         std::string device = Sql(s);
         // Only the device key is supplied, and a key is nothing to set, so the update yields an
         // empty text.
         s.UpdateType = dbUpdate;
         return group + "|" + device + "|[" + Sql(s) + "]";
     },
     "delete from Resource_Group_Allocations where Resource_Group_Unique = 'RES000001'|delete from "
     "Resource_Group_Allocations where Device_Unique_Ref = 'DEV000001'|[]"},
    {"DirectoryNumbersDeleteByParentSelectsTheContactWhenBothAreGiven",
     [] {
         // The contact takes precedence: with both supplied, the group reference is ignored and
         // the contact's numbers in every group are selected.
         TICDDirectoryGroupNumberUpdates s;
         s.UpdateType = dbDelete;
         s.DeleteByParent = true;
         s.Directory_Group_Unique_Ref = "DGP000001";
         s.Contact_Unique_Ref = "CON000001";
         std::string both = Sql(s);
         // To delete by group the contact has to be marked as not supplied.
         s.Contact_Unique_Ref = "\t";
         return both + "|" + Sql(s);
     },
     "delete from Directory_Group_Numbers where Contact_Unique_Ref = 'CON000001'|delete from Directory_Group_Numbers "
     "where Directory_Group_Unique_Ref = 'DGP000001'"},
    {"SkillTemplateItemLevelMinusOneIsQuotedZero",
     [] {
         // The level is left alone and is written as '0' in quotes, while Agent_Skills writes its
         // level bare.
         TICDSkillTemplateItemUpdates s;
         s.UpdateType = dbInsert;
         s.Skill_Template_Ref = "STP000001";
         s.Skill_Unique_Ref = "SKL000001";
         return Sql(s);
     },
     "insert into Skill_Templates_Items (Skill_Template_Ref,Skill_Unique_Ref,Skill_Level) values('STP000001',"
     "'SKL000001','0')"},
    {"CommunityStartsAsAnInsertWithEveryTextNotSupplied",
     [] {
         // No action is set, and the result is still an insert. Full access falls back to 'N' and
         // the resource group to ''.
         TCommunityDetailUpdate s;
         s.Community_Unique = "COM000001";
         s.Community_Name = "Default";
         return Sql(s);
     },
     "insert into Community_Details (Community_Unique,Community_Name,Full_Access,Resource_Group_Unique) "
     "values('COM000001','Default','N','')"},
    {"PermissionInstancesDeleteByItemAndElement",
     [] {
         TPermissionGroupInstanceUpdate s;
         s.UpdateType = dbDelete;
         s.Permission_Item_Unique = "PGI000001";
         s.Element = "DGP000001";
         std::string one = Sql(s);
         // The element is both set and selected by, with the same value. The item reference is
         // only selected by.
         s.UpdateType = dbUpdate;
         return one + "|" + Sql(s);
     },
     "delete from Permission_Group_Instances where Permission_Item_Unique = 'PGI000001' and Element = "
     "'DGP000001'|update Permission_Group_Instances set Element = 'DGP000001' where Permission_Item_Unique = "
     "'PGI000001' and Element = 'DGP000001'"},
    {"SpeedDialNameIsBracketed",
     [] {
         // The brackets are part of the column's name in the SQL, in the update and in the insert
         // alike. The field of the class goes without them.
         TICDSpeedDialsUpdates s;
         s.UpdateType = dbUpdate;
         s.Speed_Dials_Unique_Ref = "SPD000001";
         s.Name = "Reception";
         std::string u = Sql(s);
         s.UpdateType = dbInsert;
         return u + "|" + Sql(s);
     },
     "update Speed_Dials set [Name] = 'Reception' where Speed_Dials_Unique_Ref = 'SPD000001'|insert into Speed_Dials "
     "(Speed_Dials_Unique_Ref,Agent_Unique_Ref,Number,[Name],Company_Name) values('SPD000001','\t','','Reception',"
     "'')"},
    // Both columns are keys: an update has nothing to set, so none is issued
    // (the insert and the delete still are).
    {"CompletionCodesUpdateWithNothingToSetIsNotIssued",
     [] {
         TICDCompletionGroupCodeUpdates s;
         s.UpdateType = dbUpdate;
         s.Completion_Unique_Ref = "CMP000001";
         s.Reason_Unique_Ref = "RSN000001";
         std::string u = Sql(s);
         // The same two keys that give an update nothing to set are all that a delete needs.
         s.UpdateType = dbDelete;
         return "[" + u + "]|" + Sql(s);
     },
     "[]|delete from Completion_Codes where Completion_Unique_Ref = 'CMP000001' and Reason_Unique_Ref = 'RSN000001'"},
    {"EnvironmentPropertiesAreSelectedByUniqueNameAndType",
     [] {
         // All three columns select the row. They are written in the order of the class, with the
         // unique reference first, though it is supplied second.
         TEnvironmentPropertyUpdates s;
         s.UpdateType = dbDelete;
         s.Property_Name = "Title";
         s.Property_Unique = "JOB000001";
         s.Property_Type = "JOB";
         return Sql(s);
     },
     "delete from Environment_Properties where Property_Unique = 'JOB000001' and Property_Name = 'Title' and "
     "Property_Type = 'JOB'"},
    {"DepartmentInsertHasABlankBeforeItsValues",
     [] {
         // A search for "values(", as other cases use to cut their text, would find nothing here
         // because of the blank, so this case compares the whole statement.
         TDirectoryDepartmentUpdates s;
         s.UpdateType = dbInsert;
         s.Dir_Dept_Ref = "DPT000001";
         s.Dept_Priority = 2;
         return Sql(s);
     },
     "insert into Directory_Depts (Dir_Dept_Ref,Dir_Branch_Ref,Dept_Name,Dept_URL_Ref,Dept_Notes,Dept_Priority) "
     "values ('DPT000001','\t','\t','\t','\t',2)"},
};
INSTANTIATE_TEST_SUITE_P(Directory, TStatementText, ::testing::ValuesIn(kDirectoryCases), PrintCase);

// Every class yields nothing for dbNone.
TEST(TStatementText, NoActionYieldsNoStatementInAnyClass)
{
    // Goes through the classes by their common base. The name in the message tells which of them
    // failed.
    for (const auto& family : testing::StatementFamilies()) {
        auto s = family.Make();
        s->UpdateType = dbNone;
        std::string text = "stale";
        s->BuildSQL(text);
        EXPECT_EQ(text, "") << family.Name;
    }
    // Left as constructed, with no action set, and checked outside the loop together with the call
    // header.
    TICDQueueThresholdUpdates threshold;
    std::string text = "stale";
    threshold.BuildSQL(text);
    EXPECT_EQ(text, "");
    TICDDBCallHeaderUpdate header;
    // Set by hand, because a new header would yield statements by itself.
    header.UpdateType = dbNone;
    header.BuildSQL(text);
    EXPECT_EQ(text, "");
}

TEST(TStatementText, AQueueInsertWritesNinetySixValues)
{
    // This insert names no columns, so each value has to stand in the place of its column in the
    // table. One too many or too few would shift or break the whole row, hence the count at the
    // end.
    TICDQueueDetailsUpdates s;
    s.UpdateType = dbInsert;
    s.Queue_Unique_Ref = "QUE000001";
    // The comma inside the name is there to test the count, which must not take it for a
    // separator.
    s.Queue_Name = "Main, first";
    s.Auto_Unavailable_Ind = "Y";
    s.Voice_Call_Type = "V";
    s.Completion_Group_3 = "G3";
    s.SLA_AGR_ANS_Time = 20;
    std::string text;
    s.BuildSQL(text);
    // A search backwards from position 0 can only match at the very start, so this tests what the
    // text begins with.
    ASSERT_EQ(text.rfind("insert into Queue_Details values('QUE000001','Main, first',", 0), 0u) << text;
    // Between the supplied 'Y' and 'V' stand the columns left alone. One of them has a default of
    // its own, 'RNONE', where its neighbours get ''.
    EXPECT_NE(text.find(",'Y','','','','','','RNONE','','V',"), std::string::npos) << text;
    // The completion group is followed by the thresholds, five values each: three zeros and two
    // flags at 'N'. This line holds the first block and the loop adds ten, which makes eleven
    // blocks or 55 values.
    std::string groups = "'G3',0,0,0,'N','N'";
    for (int i = 0; i < 10; ++i) groups += ",0,0,0,'N','N'";
    EXPECT_NE(text.find(groups + ",20,0,0,0,0)"), std::string::npos) << text;
    // Count the values outside the literals.
    int values = 1;
    bool inLiteral = false;
    // Skips the 7 characters of "values(". The count starts at one because a list has one value
    // more than it has commas.
    for (char c : text.substr(text.find("values(") + 7)) {
        // A doubled apostrophe inside a text flips the state twice and so leaves it as it was.
        if (c == '\'') inLiteral = !inLiteral;
        else if (c == ',' && !inLiteral) ++values;
    }
    EXPECT_EQ(values, 96);
}

TEST(TICDDatabaseUpdateList, OwnsItsStatementsAndYieldsTheirTextsInOrder)
{
    TICDDatabaseUpdateList list;
    auto a = std::make_unique<TICDPageGroupUpdates>();
    a->UpdateType = dbDelete;
    a->Group_No = 1;
    // The list takes the statement over; the local pointer is empty afterwards.
    list.AddUpdate(std::move(a));
    auto header = std::make_unique<TICDDBCallHeaderUpdate>();
    header->RecordNo = 2;
    header->Call = "C2";
    header->ColumnList.SetColumn("CLI", "'100'");
    // One entry in the list, but it yields two texts, its insert and then its update.
    list.AddUpdate(std::move(header));
    list.AddUpdate(std::make_unique<TICDPageGroupUpdates>());  // dbNone: no statement
    auto keysOnly = std::make_unique<TICDCompletionGroupCodeUpdates>();
    keysOnly->UpdateType = dbUpdate;  // nothing to set: no statement
    keysOnly->Completion_Unique_Ref = "CMP000001";
    keysOnly->Reason_Unique_Ref = "RSN000001";
    list.AddUpdate(std::move(keysOnly));
    // A null is dropped and does not count as an entry.
    list.AddUpdate(nullptr);
    // Counts the statements held, not their texts: the four entries yield 1, 2, 0 and 0 texts,
    // three in all.
    EXPECT_EQ(list.Count(), 4);
    // The texts come in the order of adding, and entries without one leave no empty string behind.
    // A caller can therefore run the result from front to back.
    EXPECT_EQ(list.BuildSQL(), (std::vector<std::string>{"delete from Page_Group where Group_No = 1",
                                                         "insert into Call_Details_001 (RecordNo,Call) values(2,'C2')",
                                                         "update Call_Details_001 set CLI = '100' where Call = 'C2'"}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TStatementText, TextsAreCutToTheirColumnWidthOnACharacterBoundary)
{
    TICDReasonCodeTypeUpdates s;
    // In UTF-8 the first three letters take two bytes each. The cut drops the X and keeps them
    // whole, as half a letter would be invalid text.
    s.Type = "ÆØÅX";
    EXPECT_EQ(s.Type.str(), "ÆØÅ");
    s.Description = std::string(60, 'x');
    // The cut takes place on assignment, before any statement is built: of 60 characters 50
    // remain.
    EXPECT_EQ(s.Description.size(), 50u);
}

}  // namespace
}  // namespace server
