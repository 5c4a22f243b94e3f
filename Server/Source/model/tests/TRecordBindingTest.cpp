// The record bindings: the load reads every column of the table that the
// record keeps (and no other), the copy of a statement reaches every such
// field, and the statement's shape holds the binding's columns in order.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/DatabaseSchema.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDPageGroupDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TResourceAccessGroup.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server {
namespace {

// A row whose every column answers a value made from its name, and which
// notes the columns asked for.
class TNamedRow {
public:
    // The reference points at last_, which the next call overwrites, so a caller that needs the
    // value for longer must copy it. Skill_Name answers "vSkill_Name".
    const std::string& Text(std::string_view column) const
    {
        // Asked is a set: a column read twice is noted once, so it tells which columns were read,
        // not how often.
        Asked.insert(std::string(column));
        last_ = "v" + std::string(column);
        return last_;
    }
    int32_t Int(std::string_view column) const
    {
        Asked.insert(std::string(column));
        // The number comes from the length of the name: Skill_Priority has 14 letters and answers
        // 98. Two names of the same length answer alike.
        return static_cast<int32_t>(column.size()) * 7;
    }
    common::TDateTime Date(std::string_view column) const
    {
        Asked.insert(std::string(column));
        // A whole number of days, never zero for a named column, so a date left at its default
        // differs from it.
        return common::TDateTime(static_cast<double>(column.size()));
    }
    bool Flag(std::string_view column) const
    {
        Asked.insert(std::string(column));
        // A name of even length answers true, one of odd length false, so both values turn up over
        // a table with enough flags.
        return column.size() % 2 == 0;
    }
    // Mutable because the readers are const and still have to note what they were asked.
    mutable std::set<std::string> Asked;

private:
    // Keeps the text alive that Text hands out by reference.
    mutable std::string last_;
};

// The field holds the value TNamedRow answers for its column.
template <class Binding>
void ExpectRowValue(const typename Binding::TColumn& c, const TFieldRef& f, const TNamedRow& row)
{
    // Each case reads the row again and so adds to its Asked set. CheckBinding therefore compares
    // Asked before it calls this.
    switch (f.Type) {
    case TFieldRef::Text: {
        // The field's width may cut the value.
        const std::string value = row.Text(c.Column);
        // Needed beside the next check: an empty field is a prefix of any value and would pass it.
        EXPECT_FALSE(f.Str().empty()) << c.Column;
        // Only as many characters as the field kept are compared. A field of width 9 holding
        // "vSkill_Un" passes for "vSkill_Unique_Ref".
        EXPECT_EQ(value.compare(0, f.Str().size(), f.Str()), 0) << c.Column;
        break;
    }
    case TFieldRef::Integer: EXPECT_EQ(f.Int(), row.Int(c.Column)) << c.Column; break;
    case TFieldRef::DateTime: EXPECT_EQ(f.Date(), row.Date(c.Column)) << c.Column; break;
    case TFieldRef::Boolean: EXPECT_EQ(f.Bool(), row.Flag(c.Column)) << c.Column; break;
    // The record keeps a char here, while the row answers a bool.
    case TFieldRef::YesNo: EXPECT_EQ(f.Chr(), row.Flag(c.Column) ? 'Y' : 'N') << c.Column; break;
    }
}

// Runs the three checks on one binding. The extra arguments go to the record's constructor; they
// are used for two records, so they are passed as they are and not forwarded. A failed ASSERT
// leaves only this function, and the calling test goes on with its next binding.
template <class R, class S, class... Args>
void CheckBinding(const TRecordBinding<R, S>& binding, Args&&... recordArgs)
{
    using B = TRecordBinding<R, S>;
    const TStatementShape& shape = S::TableShape();

    // The shape's columns are the binding's, in its order.
    ASSERT_EQ(shape.Columns.size(), binding.Columns().size()) << shape.Table;
    // The ASSERT on the sizes keeps the index within both lists.
    for (size_t i = 0; i < shape.Columns.size(); ++i)
        EXPECT_EQ(shape.Columns[i].Name, binding.Columns()[i].Statement.Name);

    // The load asks for exactly the table's columns that the record keeps.
    R loaded(recordArgs...);
    TNamedRow row;
    // Load fills the record from the row, and the row notes what it was asked for on the way.
    binding.Load(row, loaded);
    std::set<std::string> kept;
    // A column with no field in the record, or one not marked as loaded, must not be read at all.
    // Comparing whole sets finds a missing column as well as one too many.
    for (const auto& c : binding.Columns())
        if (c.Record && c.Loaded) kept.insert(c.Column);
    // Must come before the field values are checked, since that check reads the row too.
    EXPECT_EQ(row.Asked, kept) << shape.Table;
    const common::TSQLTableDef* table = FindSchemaTable(shape.Table);
    // An ASSERT, because the loop below goes through the pointer.
    ASSERT_NE(table, nullptr) << shape.Table;
    for (const std::string& column : kept) {
        bool inSchema = false;
        for (const auto& def : table->Columns) inSchema = inSchema || def.Name == column;
        EXPECT_TRUE(inSchema) << shape.Table << "." << column;
    }
    // c.Record gives a typed reference to the field inside the loaded record, so one loop serves
    // fields of every type.
    for (const auto& c : binding.Columns())
        if (c.Record && c.Loaded) ExpectRowValue<B>(c, c.Record(loaded), row);

    // The copy of a statement reaches every field the record keeps.
    S statement;
    // A fresh record, so that no value left by the load can pass for a copied one.
    R copied(recordArgs...);
    // Counts the statement's fields and gives each its own value, which shows up a copy that lands
    // in the wrong field.
    int n = 0;
    for (const auto& c : binding.Columns()) {
        if (!c.Statement.Field) continue;
        const TFieldRef f = c.Statement.Field(statement);
        ++n;
        // A text that a char flag of the record keeps is "Y" or "N".
        const bool flagText = c.Record && c.Record(copied).Type == TFieldRef::YesNo;
        switch (f.Type) {
        // One character, so a narrow field does not cut it and both sides can be compared whole.
        // The twelfth field gets "2", or "Y" if the record keeps it as a char flag.
        case TFieldRef::Text: f.SetStr(flagText ? (n % 2 == 0 ? "Y" : "N") : std::to_string(n % 10)); break;
        // Starts above 1000 to stay clear of 0 and -1: the third field gets 1003.
        case TFieldRef::Integer: f.Int() = 1000 + n; break;
        case TFieldRef::DateTime: f.Date() = common::TDateTime(n); break;
        case TFieldRef::Boolean: f.Bool() = n % 2 == 0; break;
        case TFieldRef::YesNo: f.Chr() = n % 2 == 0 ? 'Y' : 'N'; break;
        }
    }
    binding.ToRecord(statement, copied);
    for (const auto& c : binding.Columns()) {
        // Only columns with a field on both sides are copied. Loaded plays no part here: a field
        // that the load leaves alone must still be copied from the statement.
        if (!c.Record || !c.Statement.Field) continue;
        const TFieldRef from = c.Statement.Field(statement);
        const TFieldRef to = c.Record(copied);
        // The one mix of types accepted here: "Y" or "N" as text in the statement, a single char
        // in the record.
        if (to.Type == TFieldRef::YesNo && from.Type == TFieldRef::Text) {
            EXPECT_EQ(std::string(1, to.Chr()), from.Str()) << c.Column;
            continue;
        }
        // Stops before a field is read through the accessor of another type.
        ASSERT_EQ(from.Type, to.Type) << c.Column;
        switch (to.Type) {
        case TFieldRef::Text: EXPECT_EQ(to.Str(), from.Str()) << c.Column; break;
        case TFieldRef::Integer: EXPECT_EQ(to.Int(), from.Int()) << c.Column; break;
        case TFieldRef::DateTime: EXPECT_EQ(to.Date(), from.Date()) << c.Column; break;
        case TFieldRef::Boolean: EXPECT_EQ(to.Bool(), from.Bool()) << c.Column; break;
        case TFieldRef::YesNo: EXPECT_EQ(to.Chr(), from.Chr()) << c.Column; break;
        }
    }
}

TEST(TRecordBinding, AgentFamily)
{
    CheckBinding(TICDAgentDetailsUpdates::Binding());
    // The nullptr is the argument the options record's constructor takes.
    CheckBinding(TICDAgentOptionsUpdates::Binding(), nullptr);
    CheckBinding(TICDAgentSkillsUpdates::Binding());
    CheckBinding(TICDAgentForwardingUpdates::Binding());
}

TEST(TRecordBinding, QueueFamily)
{
    CheckBinding(TICDQueueDetailsUpdates::Binding());
    CheckBinding(TICDQueueOverflowUpdates::Binding());
    CheckBinding(TICDQueueSkillsUpdates::Binding());
}

TEST(TRecordBinding, ExternalSources)
{
    CheckBinding(TExtSourceHeaderUpdates::Binding());
    CheckBinding(TExtSourcePropertyUpdates::Binding());
    CheckBinding(TExtSourceMappingUpdates::Binding());
}

// A column marked trimmed loses its surrounding blanks on load; the others
// keep them.
TEST(TRecordBinding, LoadTrimsOnlyTheMarkedColumns)
{
    // Answers the first three letters of the column with two blanks on each side, so
    // Source_Unique_Ref gives "  Sou  ".
    struct TBlankRow {
        const std::string& Text(std::string_view column) const
        {
            text = "  " + std::string(column.substr(0, 3)) + "  ";
            return text;
        }
        int32_t Int(std::string_view) const { return 0; }
        common::TDateTime Date(std::string_view) const { return {}; }
        bool Flag(std::string_view) const { return false; }
        mutable std::string text;
    };
    TExtSourceMapping m;
    // The temporary row lives until Load returns, so the texts it hands out by reference stay
    // valid throughout.
    TExtSourceMappingUpdates::Binding().Load(TBlankRow{}, m);
    // Both reference columns start with "Sou" and get the same padded text, so the trim mark alone
    // makes the difference between this field and the next.
    EXPECT_EQ(m.Source_Mapping_Unique_Ref.str(), "  Sou  ");
    EXPECT_EQ(m.Source_Unique_Ref.str(), "Sou");
    EXPECT_EQ(m.Default_Value.str(), "Def");
}

TEST(TRecordBinding, SmallerTables)
{
    CheckBinding(TMessageGroupUpdates::Binding());
    CheckBinding(TMessageGroupItemUpdates::Binding());
    CheckBinding(TICDCLINumbersUpdates::Binding());
    CheckBinding(TICDDDINumbersUpdates::Binding());
    CheckBinding(TICDSpeedDialsUpdates::Binding());
    CheckBinding(TICDNotesKeywordUpdates::Binding());
    CheckBinding(TICDPageGroupUpdates::Binding());
    CheckBinding(TICDReasonCodesUpdates::Binding());
    CheckBinding(TICDSkillTemplateUpdates::Binding());
    CheckBinding(TICDSkillTemplateItemUpdates::Binding());
}

TEST(TRecordBinding, SkillsAndDevices)
{
    CheckBinding(TICDSkillDetailsUpdates::Binding());
    CheckBinding(TICDMainDevicesUpdates::Binding());
}

TEST(TRecordBinding, RoutingTables)
{
    CheckBinding(TICDDefaultDetailsUpdates::Binding());
    CheckBinding(TICDBHHeaderUpdates::Binding(), nullptr);
    // This record's constructor takes two pointers, hence two null arguments.
    CheckBinding(TICDBHItemUpdates::Binding(), nullptr, nullptr);
    CheckBinding(TICDQueueFiltersUpdates::Binding());
    CheckBinding(TICDQueueFilterItemsUpdates::Binding());
    CheckBinding(TICDQueueMessagesUpdates::Binding());
    CheckBinding(TICDCompletionGroupUpdates::Binding());
}

TEST(TRecordBinding, DirectoryResourcesAndRules)
{
    CheckBinding(TContactPropertyUpdates::Binding());
    CheckBinding(TDirectoryRegionUpdates::Binding());
    CheckBinding(TDirectoryBranchUpdates::Binding());
    CheckBinding(TDirectoryDepartmentUpdates::Binding());
    CheckBinding(TPresenceStatusUpdates::Binding());
    CheckBinding(TContactStatusUpdates::Binding());
    CheckBinding(TExtSourceRuleHeaderUpdates::Binding());
    CheckBinding(TExtSourceRuleGroupUpdates::Binding());
    CheckBinding(TExtSourceRuleItemUpdates::Binding());
    CheckBinding(TResourceGroupUpdates::Binding());
    CheckBinding(TResourceAccessGroupUpdates::Binding());
    CheckBinding(TResourceAccessInternalUpdates::Binding());
    CheckBinding(TResourceGroupAllocationUpdates::Binding());
    CheckBinding(TEnvironmentPropertyUpdates::Binding());
}

TEST(TRecordBinding, CommunitiesAndPermissions)
{
    CheckBinding(TCommunityDetailUpdate::Binding());
    CheckBinding(TCommunityElementUpdate::Binding());
    CheckBinding(TCommunityItemUpdate::Binding());
    CheckBinding(TPermissionPropertyUpdate::Binding());
    CheckBinding(TPermissionGroupUpdate::Binding());
    CheckBinding(TPermissionGroupItemUpdate::Binding());
    CheckBinding(TPermissionGroupInstanceUpdate::Binding());
}

TEST(TRecordBinding, FlagsCopyToAndFromYNTexts)
{
    std::string text = "Y";
    bool flag = false;
    // The source comes first, the target second.
    CopyFieldValue(FieldRefOf(text), FieldRefOf(flag));
    EXPECT_TRUE(flag);
    // Only the capital letter counts. The flag was true before, so the false shows that the copy
    // wrote it.
    text = "y";
    CopyFieldValue(FieldRefOf(text), FieldRefOf(flag));
    EXPECT_FALSE(flag);
    CopyFieldValue(FieldRefOf(flag), FieldRefOf(text));
    EXPECT_EQ(text, "N");
    int32_t number = 0;
    // A text does not convert to a number: the copy throws instead of leaving the number as it was
    // in silence.
    EXPECT_THROW(CopyFieldValue(FieldRefOf(text), FieldRefOf(number)), std::logic_error);

    // Char flags: "Y" is 'Y', any other text 'N'; back as "Y"/"N".
    char yn = 'N';
    text = "Y";
    CopyFieldValue(FieldRefOf(text), FieldRefOf(yn));
    EXPECT_EQ(yn, 'Y');
    // The flag is false at this point, so the true can only come from the char.
    CopyFieldValue(FieldRefOf(yn), FieldRefOf(flag));
    EXPECT_TRUE(flag);
    // The whole text is compared, not its first letter: "YES" turns the 'Y' back to 'N'.
    text = "YES";
    CopyFieldValue(FieldRefOf(text), FieldRefOf(yn));
    EXPECT_EQ(yn, 'N');
    CopyFieldValue(FieldRefOf(yn), FieldRefOf(text));
    EXPECT_EQ(text, "N");
    // A number is refused as the source of a char flag, too.
    EXPECT_THROW(CopyFieldValue(FieldRefOf(number), FieldRefOf(yn)), std::logic_error);
}

}  // namespace
}  // namespace server
