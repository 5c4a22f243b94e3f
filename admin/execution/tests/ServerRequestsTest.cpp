// The server requests: one table over the family's rows (defaults, kinds
// taken, the current item), in the test program and through the library the
// front end loads.
#include "admin/configpath/tests/RegisteredLibrary.h"
#include "admin/execution/ServerRequests.h"
#include "admin/framework/ServerItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace admin::tests {
namespace {

using com::ComPtr;
using K = DataSourceTypes;
using testing::TFrontEnd;

// Gives every coclass the same plain signature, so the table can hold its creator as a
// std::function. The word template before As is required because the type Create returns depends
// on Co.
template <class Co>
ComPtr<IUnknown> Make()
{
    return Co::Create().template As<IUnknown>();
}

// One class of the family with what a fresh object of it must show. A new request class is covered
// by both tests once it has a row here.
struct TFamilyRow {
    const char* Coclass;
    com::CLSID Clsid;
    std::function<ComPtr<IUnknown>()> Create;
    com::IID ItemIid;
    // The value a new request must report from Get_SignalEvent before anything has set it.
    int32_t SignalEvent;
    std::vector<K> Kinds;  // empty: no check of its own
};

const std::vector<TFamilyRow>& Family()
{
    // Built on the first call and kept for the rest of the run, so both tests walk the same rows
    // and no row is built during static initialisation.
    static const std::vector<TFamilyRow> rows = {
        {"ServerControlRequest", CLSID_ServerControlRequest, Make<CoServerControlRequest>, IServerControlData::IID_,
         -1000, {}},
        {"QuarnServerRegSettingsRequest", CLSID_QuarnServerRegSettingsRequest, Make<CoQuarnServerRegSettingsRequest>,
         IQuarnServerRegistrySettings::IID_, -1000, {K::QuarnServerRegSettingsData}},
        {"ServerPropertyRequest", CLSID_ServerPropertyRequest, Make<CoServerPropertyRequest>, IServerProperty::IID_,
         1, {K::ServerPropertyData}},
        {"QuarnServerStatisticsRequest", CLSID_QuarnServerStatisticsRequest, Make<CoQuarnServerStatisticsRequest>,
         IQuarnServerStatistics::IID_, -1000, {K::QuarnServerStatisticsData, K::VersionInfoData}},
        {"QuarnUlmetraStatisticsRequest", CLSID_QuarnUlmetraStatisticsRequest, Make<CoQuarnUlmetraStatisticsRequest>,
         IQuarnUlmetraStatistics::IID_, 8, {K::QuarnUlmetraStatisticsData}},
    };
    return rows;
}

// Reads the property by name through IDispatch, as a script would. A value that is not an object
// comes back as an empty pointer, which the tests use to see that the cursor has no current item.
// A failed read marks the test as failed but does not stop it.
ComPtr<IUnknown> RequestItem(IUnknown* request)
{
    auto disp = ComPtr<IUnknown>(request).As<IDispatch>();
    auto r = TFrontEnd::Get(disp.Get(), "RequestItem");
    EXPECT_TRUE(r.Ok()) << std::hex << r.hr;
    if (r.Value.Type() != com::VT_UNKNOWN && r.Value.Type() != com::VT_DISPATCH) return {};
    return ComPtr<IUnknown>(r.Value.Unknown());
}

TEST(ServerRequestsTest, EveryClassOfTheFamilyByItsRow)
{
    for (const auto& row : Family()) {
        SCOPED_TRACE(row.Coclass);
        auto request = row.Create();
        ASSERT_TRUE(request);
        auto req = request.As<IRequest>();
        auto server = request.As<IServerRequest>();
        auto info = request.As<IInfoObject>();
        // An ASSERT leaves the whole test, so the rows after a failing one are not run;
        // SCOPED_TRACE names the row that stopped it.
        ASSERT_TRUE(req && server && info && request.As<IAsync>() && request.As<IAPIError>());
        RequestTypes type{};
        RequestSubTypes subType{};
        ServerTypes serverType{};
        int32_t signal = 0;
        req->Get_RequestType(&type);
        req->Get_RequestSubType(&subType);
        server->Get_ServerType(&serverType);
        request.As<IAsync>()->Get_SignalEvent(&signal);
        EXPECT_EQ(type, RequestTypes::ServerRequest);
        EXPECT_EQ(subType, RequestSubTypes::UnknownRequestSubType);
        EXPECT_EQ(serverType, ServerTypes::UnknownServerType);
        EXPECT_EQ(signal, row.SignalEvent);

        // One item to start with, given under its own interface; none once
        // the cursor has passed it.
        auto item = RequestItem(request.Get());
        ASSERT_TRUE(item);
        ComPtr<IUnknown> typed;
        EXPECT_EQ(item->QueryInterface(row.ItemIid, reinterpret_cast<void**>(typed.Put())), com::S_OK);
        // Starts as FAILURE and is not checked after Next or Clear; what counts is that no item is
        // current after either call.
        ReturnCodes rc = FAILURE;
        request.As<IEnumerator>()->Next(&rc);
        EXPECT_FALSE(RequestItem(request.Get()));
        request.As<ICollection>()->Clear(&rc);
        EXPECT_FALSE(RequestItem(request.Get()));

        // Kinds: exactly the row's; a check of its own sets UpdateCurrent
        // true whatever the answer.
        for (int32_t kind = 0; kind <= 35; ++kind) {
            // Cleared before each kind, so a value of true afterwards can only come from this
            // VerifySourceType call and not from the kind before.
            info->Set_UpdateCurrent(0);
            // A start value that is neither of the two expected answers: a call that leaves rc
            // unwritten fails the comparison instead of passing by chance.
            rc = EXCEPTION_ERROR;
            info->VerifySourceType(static_cast<K>(kind), &rc);
            const bool takes = std::find(row.Kinds.begin(), row.Kinds.end(), static_cast<K>(kind)) != row.Kinds.end();
            EXPECT_EQ(rc, takes ? SUCCESS : FAILURE) << "kind " << kind;
            VARIANT_BOOL update = 0;
            info->Get_UpdateCurrent(&update);
            // Depends on the row and not on the kind: a row with kinds must set the flag for
            // refused kinds too, while ServerControlRequest, with an empty list, must leave it at
            // 0 for all 36 numbers.
            EXPECT_EQ(update != 0, !row.Kinds.empty()) << "kind " << kind;
        }
    }
}

class LibraryServerRequestsTest : public RegisteredLibrary {};

TEST_F(LibraryServerRequestsTest, EveryRequestIsCreatedByNameAndGivesItsItem)
{
    for (const auto& row : Family()) {
        SCOPED_TRACE(row.Coclass);
        ComPtr<IDispatch> byName;
        // Creation by name and by class identifier must both work, and the name must resolve to
        // the identifier in the row.
        ASSERT_EQ(Front().CreateByProgID(std::string("Izzarde.") + row.Coclass, byName), com::S_OK);
        com::CLSID clsid;
        ASSERT_EQ(Front().CLSIDFromProgID(std::string("Izzarde.") + row.Coclass, clsid), com::S_OK);
        EXPECT_EQ(clsid, row.Clsid);
        ComPtr<IDispatch> byId;
        ASSERT_EQ(Front().CreateInstance(row.Clsid, IDispatch::IID_, reinterpret_cast<void**>(byId.Put())),
                  com::S_OK);
        // Two creations must give two objects, not one shared instance.
        EXPECT_NE(byName.Get(), byId.Get());
        auto item = TFrontEnd::Get(byName.Get(), "RequestItem");
        ASSERT_TRUE(item.Ok());
        // Only the common item interface is asked for here; the row's own item interface is
        // checked by the test above.
        EXPECT_TRUE(ComPtr<IUnknown>(item.Value.Unknown()).As<IDataItem>());
    }
}

}  // namespace
}  // namespace admin::tests
