/*
 * Tests the item for a single named environment property and the item for the system-wide
 * defaults. Row tables drive the shared property and copy checks for both. The last test shows
 * where they part: the environment property answers lookups by name and lends its record, and the
 * defaults item does neither.
 */
#include "admin/items/SettingsItems.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

const std::vector<TPropRow> kEnvironmentRows = {
    {"PropertyName", 0xC9, TPropKind::Text, 40},        {"PropertyUnique", 0xCA, TPropKind::Text, 9},
    {"PropertyData", 0xCB, TPropKind::Text, 255},       {"PropertyValue", 0xCC, TPropKind::Int},
    {"PropertyDescription", 0xCD, TPropKind::Text, 40}, {"PropertyType", 0xCE, TPropKind::Text, 5},
};

// Interface order.
const std::vector<TPropRow> kDefaultRows = {
    {"MinIntDeviceDigitSize", 0xC9, TPropKind::Int},
    {"MaxIntDeviceDigitSize", 0xCA, TPropKind::Int},
    {"ExternalPrefix", 0xCB, TPropKind::Text, 20},
    {"FACCode", 0xCC, TPropKind::Text, 17},
    {"CMCCode", 0xCD, TPropKind::Text, 17},
    {"SecurityLevel", 0xCE, TPropKind::Int},
    {"AutoUnavailable", 0xCF, TPropKind::Bool},
    {"AnswerDelay", 0xD0, TPropKind::Int},
    {"WrapupTime", 0xD1, TPropKind::Int},
    {"AutoAvailable", 0xD2, TPropKind::Bool},
    {"MusicOnHold", 0xD3, TPropKind::Bool},
    {"MainDeviceGroup", 0xD4, TPropKind::Text, 40},
    {"DefaultForwardDelay", 0xD5, TPropKind::Int},
    {"VoiceMailFWDDest", 0xD6, TPropKind::Text, 40},
    {"VoiceLocation", 0xD7, TPropKind::Text, 40},
    {"QueuePriorityInd", 0xD8, TPropKind::Bool},
    {"DefaultFilterPriority", 0xD9, TPropKind::Int},
    {"ConsoleAnswerDelay", 0xDA, TPropKind::Int},
    {"LowDiskThreshold", 0xDB, TPropKind::Int},
    {"DefaultServiceUnique", 0xDC, TPropKind::Text, 9},
    {"DataAnswerDelay", 0xDD, TPropKind::Int},
    {"CampaignServerName", 0xDE, TPropKind::Text, 50},
    {"WebCollabServerName", 0xDF, TPropKind::Text, 50},
    {"WebChatServerName", 0xE0, TPropKind::Text, 50},
    {"InboundScriptServerName", 0xE1, TPropKind::Text, 50},
    {"WebDirectoryServerName", 0xE2, TPropKind::Text, 50},
    {"ResourceGroupUnique", 0xE3, TPropKind::LongText},
    {"AccessGroupUnique", 0xE4, TPropKind::LongText},
    {"DefaultBHDeviceType", 0xE5, TPropKind::LongText},
    {"DefaultBHDeviceNumber", 0xE6, TPropKind::LongText},
    {"ExternalInternationalPrefix", 0xE7, TPropKind::Text, 20},
    {"ExternalAreaCode", 0xE8, TPropKind::Text, 5},
};

class SettingsItemsTest : public ::testing::Test {};

TEST_F(SettingsItemsTest, PropertiesThroughLateBinding)
{
    {
        SCOPED_TRACE("EnvironmentProperty");
        auto item = NewItem<TEnvironmentPropertyCls>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IEnvironmentProperty>::Get(), kEnvironmentRows);
        // Nine characters fill the width of 9 exactly, so the text must come back uncut.
        ASSERT_EQ(LatePut(Disp(item), "PropertyUnique", "WEBCONFIG"), com::S_OK);
        EXPECT_EQ(LateGet(Disp(item), "PropertyUnique").Bstr(), "WEBCONFIG");
    }
    {
        SCOPED_TRACE("DefaultDetails");
        auto item = NewItem<TDefaultDetails>();
        CheckPropertyTable(Disp(item), com::DispTableOf<IDefaultDetails>::Get(), kDefaultRows);
    }
}

TEST_F(SettingsItemsTest, CopyKinds)
{
    {
        SCOPED_TRACE("EnvironmentProperty");
        // Each of the two items is offered the other's kind as the one to refuse, along with a
        // record of a family that is neither's.
        CheckRecordCopyKinds<TEnvironmentPropertyCls>(kEnvironmentRows, DataSourceTypes::DefaultDetailsData,
                                                      common::sirMessageGroup);
    }
    {
        SCOPED_TRACE("DefaultDetails");
        CheckRecordCopyKinds<TDefaultDetails>(kDefaultRows, DataSourceTypes::EnvironmentPropertyData,
                                              common::cdrQueueDetails);
    }
}

TEST_F(SettingsItemsTest, NamedPropertiesAndLentRecords)
{
    auto property = NewItem<TEnvironmentPropertyCls>();
    ASSERT_EQ(LatePut(Disp(property), "PropertyName", "AUTO_UPGRADE_STATE"), com::S_OK);
    ASSERT_EQ(LatePut(Disp(property), "PropertyValue", int32_t{-40}), com::S_OK);
    auto defaults = NewItem<TDefaultDetails>();
    // Item is a bare pointer that owns nothing; property and defaults above keep the items alive
    // while the loop runs.
    struct Case {
        IDataItem* Item;
        const char* Name;
        ReturnCodes Rc;
        const char* Value;
    };
    // The first case shows that letter case is ignored, the second that a number comes back as
    // decimal text with its sign. "Value" is only the tail of PropertyValue and must not match.
    // SecurityLevel does exist on the defaults item, so its answer means that the lookup itself is
    // not offered.
    for (const Case& c : std::vector<Case>{{property.Get(), "propertyname", SUCCESS, "AUTO_UPGRADE_STATE"},
                                           {property.Get(), "PropertyValue", SUCCESS, "-40"},
                                           {property.Get(), "Value", FAILURE, ""},
                                           {defaults.Get(), "SecurityLevel", NOT_IMPLEMENTED, ""}}) {
        SCOPED_TRACE(c.Name);
        // The stale text must be gone after every case, including the failing ones, which have to
        // leave an empty string.
        BSTR value = "stale";
        ReturnCodes rc = SUCCESS;
        c.Item->GetItemPropStrVal(c.Name, &value, &rc);
        EXPECT_EQ(rc, c.Rc);
        EXPECT_EQ(value, c.Value);
    }
    uint32_t api = 0;
    property->Get_APIObject(&api);
    EXPECT_NE(api, 0u);
    // The variable still holds the non-zero handle from the call before, so the 0 expected next
    // shows that this call wrote it and did not leave it alone.
    defaults->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);
}

}  // namespace
}  // namespace admin::tests
