// The text forms of the items that have no text of their own: the base
// object's text alone, so a filled item puts none of its values (a
// directory source's connection password among them) into a log line.
#include "admin/items/BreakItems.h"
#include "admin/items/HuntDeviceItems.h"
#include "admin/items/QueueItems.h"
#include "admin/items/QueueRuleItems.h"
#include "admin/items/SettingsItems.h"
#include "admin/items/SourceItems.h"
#include "admin/items/TeamItems.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

// Fills one property of a new T and compares the whole text form, so a value slipping in at any
// place, or an added field, fails the test. className must be the name the class itself reports,
// since it is built into the expected text; value goes into the item and is not expected back.
template <class T>
void ExpectBaseTextOnly(const char* className, const char* property, const char* value)
{
    SCOPED_TRACE(className);
    auto item = NewItem<T>();
    // Asserted, because a failed put would leave the property empty and the comparison would prove
    // nothing.
    ASSERT_EQ(LatePut(Disp(item), property, value), com::S_OK);
    // The handle is read from the item, as it is not known beforehand. The count of 1 holds while
    // item is the sole reference; another one taken here would change the text.
    EXPECT_EQ(item->ToStr(), std::string("ClassName: ") + className +
                                 ", NativeObject: " + std::to_string(item->NativeObject()) +
                                 ", ReferenceCount: 1, Owner: 0");
}

TEST(ItemTextForms, RecordItemsWithoutTextsOfTheirOwn)
{
    // The names are those of the C++ classes, not the programmatic ones, so some end in Cls. Each
    // row needs a property that takes a text.
    ExpectBaseTextOnly<TQueueDetails>("TQueueDetails", "QueueName", "Reception");
    ExpectBaseTextOnly<TFilterItemDetails>("TFilterItemDetails", "Salutation", "Hello");
    ExpectBaseTextOnly<TQueueOverflowDetails>("TQueueOverflowDetails", "OverflowDestination", "2000");
    ExpectBaseTextOnly<TBHBreak>("TBHBreak", "DayDesc", "Monday");
    ExpectBaseTextOnly<TBHBreakItem>("TBHBreakItem", "Destination", "2000");
    ExpectBaseTextOnly<TDirectoryGroupDetails>("TDirectoryGroupDetails", "GroupName", "Sales");
    ExpectBaseTextOnly<TDirectoryGroupAllocation>("TDirectoryGroupAllocation", "AllocationRef", "A1");
    ExpectBaseTextOnly<TReasonCodeDetails>("TReasonCodeDetails", "ReasonDescription", "Lunch");
    ExpectBaseTextOnly<THuntDeviceDetails>("THuntDeviceDetails", "DeviceIdentifier", "4001");
    ExpectBaseTextOnly<TEnvironmentPropertyCls>("TEnvironmentPropertyCls", "PropertyData", "x");
    ExpectBaseTextOnly<TDefaultDetails>("TDefaultDetails", "FACCode", "77");
    ExpectBaseTextOnly<TExtSourceDetailsCls>("TExtSourceDetailsCls", "SourceDescription", "LDAP");
    ExpectBaseTextOnly<TExtSourceProp>("TExtSourceProp", "PropertyData", "s3cr3t");
    ExpectBaseTextOnly<TExtSourceMappingCls>("TExtSourceMappingCls", "SourceTable", "users");
    ExpectBaseTextOnly<TExtSourceRuleHeaderCls>("TExtSourceRuleHeaderCls", "RuleName", "All");
    ExpectBaseTextOnly<TExtSourceRuleGroupCls>("TExtSourceRuleGroupCls", "DirectoryGroupUniqueRef", "G1");
    ExpectBaseTextOnly<TExtSourceRuleItemCls>("TExtSourceRuleItemCls", "PropertyValue", "v");
}

}  // namespace
}  // namespace admin::tests
