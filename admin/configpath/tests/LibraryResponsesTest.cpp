// Through the front-end stand-in: the library the front end loads creates
// every response by programmatic identifier and by class identifier, and
// the composites that hold lists get working responses as their lists.
#include "admin/configpath/ConfigResponses.h"
#include "admin/configpath/tests/RegisteredLibrary.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using testing::TFrontEnd;

class LibraryResponsesTest : public RegisteredLibrary {};

TEST_F(LibraryResponsesTest, EveryResponseIsCreatedByNameAndWalksItsItems)
{
    std::vector<std::pair<std::string, com::CLSID>> cases;
#define IZ_CASE(Name, ItemItf, ItfGuid, ClsGuid) cases.emplace_back(#Name "Response", CLSID_##Name##Response);
    IZ_CONFIG_RESPONSES(IZ_CASE)
#undef IZ_CASE
    ASSERT_EQ(cases.size(), 19u);
    for (const auto& [name, id] : cases) {
        SCOPED_TRACE(name);
        ComPtr<IDispatch> byName;
        ASSERT_EQ(Front().CreateByProgID("Izzarde." + name, byName), com::S_OK);
        com::CLSID clsid;
        ASSERT_EQ(Front().CLSIDFromProgID("Izzarde." + name, clsid), com::S_OK);
        EXPECT_EQ(clsid, id);
        ComPtr<IDispatch> byId;
        ASSERT_EQ(Front().CreateInstance(id, IDispatch::IID_, reinterpret_cast<void**>(byId.Put())), com::S_OK);
        EXPECT_NE(byName.Get(), byId.Get());

        // No current item yet; two items added, the first made current and
        // read through ResponseItem by name.
        EXPECT_EQ(TFrontEnd::Get(byName.Get(), "ResponseItem").Value.Unknown(), nullptr);
        auto info = byName.As<IInfoObject>();
        ASSERT_TRUE(info);
        ReturnCodes rc = FAILURE;
        info->AddInfoItems(2, &rc);
        EXPECT_EQ(rc, SUCCESS);
        byName.As<IEnumerator>()->First(&rc);
        auto item = TFrontEnd::Get(byName.Get(), "ResponseItem");
        ASSERT_TRUE(item.Ok());
        EXPECT_TRUE(ComPtr<IUnknown>(item.Value.Unknown()).As<IDataItem>());
    }
}

// The composites' lists are the library's own responses.
TEST_F(LibraryResponsesTest, CompositesHoldResponsesAsTheirLists)
{
    const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
        {"QueueConfigurationItems", {"QueueOverflowDetailsItems"}},
        {"BHBreaksConfigurationItems", {"BHBreakItemItems"}},
        {"AgentTeamConfiguration", {"DirectoryGroupAllocation", "DirectoryGroupDetails"}},
        {"ExtSourceTeamConfig", {"ExtSourceRuleHeader", "ExtSourceRuleGroup", "ExtSourceRuleItem"}},
    };
    for (const auto& [coclass, lists] : cases) {
        SCOPED_TRACE(coclass);
        ComPtr<IDispatch> composite;
        ASSERT_EQ(Front().CreateByProgID(std::string("Izzarde.") + coclass, composite), com::S_OK);
        for (const char* list : lists) {
            SCOPED_TRACE(list);
            auto got = TFrontEnd::Get(composite.Get(), list);
            ASSERT_TRUE(got.Ok());
            ASSERT_EQ(got.Value.Type(), com::VT_UNKNOWN);
            auto response = ComPtr<IUnknown>(got.Value.Unknown()).As<IResponse>();
            ASSERT_TRUE(response);
            ResponseTypes type{};
            response->Get_ResponseType(&type);
            EXPECT_EQ(type, ResponseTypes::DBConfigResponse);
            ReturnCodes rc = FAILURE;
            response.As<IInfoObject>()->AddInfoItems(1, &rc);
            EXPECT_EQ(rc, SUCCESS);
        }
    }
}

}  // namespace
}  // namespace admin::tests
