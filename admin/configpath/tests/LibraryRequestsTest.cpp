// Through the front-end stand-in: the library the front end loads creates
// every record request by programmatic identifier and by class identifier,
// each gives its first item by name, and a configuration fetch gets its
// response there.
#include "admin/configpath/ConfigResponses.h"
#include "admin/configpath/tests/RegisteredLibrary.h"
#include "admin/items/RecordRequests.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using testing::TFrontEnd;

class LibraryRequestsTest : public RegisteredLibrary {};

TEST_F(LibraryRequestsTest, EveryRequestIsCreatedByNameAndGivesItsItem)
{
    struct TCase {
        std::string Name;
        com::CLSID Clsid;
        com::IID Iid;
    };
    std::vector<TCase> cases;
#define IZ_CASE(Name, ItemItf, Itf, Parent, ItfGuid, ClsGuid) \
    cases.push_back({#Name "Request", CLSID_##Name##Request, Itf::IID_});
    IZ_RECORD_REQUESTS(IZ_CASE)
#undef IZ_CASE
    ASSERT_EQ(cases.size(), 19u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDispatch> byName;
        ASSERT_EQ(Front().CreateByProgID("Izzarde." + c.Name, byName), com::S_OK);
        com::CLSID clsid;
        ASSERT_EQ(Front().CLSIDFromProgID("Izzarde." + c.Name, clsid), com::S_OK);
        EXPECT_EQ(clsid, c.Clsid);
        ComPtr<IUnknown> byId;
        ASSERT_EQ(Front().CreateInstance(c.Clsid, c.Iid, reinterpret_cast<void**>(byId.Put())), com::S_OK);
        EXPECT_NE(static_cast<IUnknown*>(byName.Get()), byId.Get());

        // The team requests start empty; every other one with its first item.
        const bool team = c.Name.find("Team") != std::string::npos;
        auto item = TFrontEnd::Get(byName.Get(), "RequestItem");
        ASSERT_TRUE(item.Ok()) << std::hex << item.hr;
        EXPECT_EQ(item.Value.Unknown() != nullptr, !team);
    }
}

TEST_F(LibraryRequestsTest, ConfigurationFetchGetsItsResponse)
{
    ComPtr<IDispatch> request;
    ASSERT_EQ(Front().CreateByProgID("Izzarde.ConfigurationRequest", request), com::S_OK);
    auto item = TFrontEnd::Get(request.Get(), "RequestItem");
    ASSERT_TRUE(item.Ok());
    auto configuration = ComPtr<IUnknown>(item.Value.Unknown()).As<IDispatch>();
    ASSERT_TRUE(configuration);
    ASSERT_TRUE(TFrontEnd::Put(configuration.Get(), "CfgType", 2).Ok());
    ReturnCodes rc = FAILURE;
    auto req = request.As<IRequest>();
    ASSERT_TRUE(req);
    req->AssignResponse(&rc);
    EXPECT_EQ(rc, SUCCESS);
    ComPtr<IResponse> response;
    req->Get_Response(response.Put());
    ASSERT_TRUE(response);
    ResponseSubTypes subType{};
    response->Get_ResponseSubType(&subType);
    EXPECT_EQ(subType, ResponseSubTypes::QueueConfigurationResponse);
    // Its items are queue composites with their overflow lists, read by name.
    response.As<IInfoObject>()->AddInfoItems(1, &rc);
    response.As<IEnumerator>()->First(&rc);
    auto queue = TFrontEnd::Get(response.As<IDispatch>().Get(), "ResponseItem");
    ASSERT_TRUE(queue.Ok());
    auto queueItem = ComPtr<IUnknown>(queue.Value.Unknown()).As<IDispatch>();
    ASSERT_TRUE(queueItem);
    auto overflows = TFrontEnd::Get(queueItem.Get(), "QueueOverflowDetailsItems");
    ASSERT_TRUE(overflows.Ok());
    EXPECT_TRUE(ComPtr<IUnknown>(overflows.Value.Unknown()).As<IResponse>());
}

}  // namespace
}  // namespace admin::tests
