// The sync manager's rules on configurations the test holds itself: the
// configuration manager's place is taken by a part that answers fetches
// from rows of the test (real response objects) and records every request
// it is handed. Which source is the PBX directory source, which properties
// are applied and with which defaults, when the client's API may open, when
// the devices are saved and which source is re-activated.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "admin/configpath/ConfigResponses.h"
#include "admin/execution/syncmgr/TSyncMgr.h"
#include "admin/items/RecordRequests.h"

namespace admin::tests {
namespace {

using com::ComPtr;

// One external source as the configuration would hold it; Active takes "Y" or "N" in either case.
struct TSourceRow {
    std::string Ref, Type, Active;
};
// One property row. Ref names the source it belongs to, which need not be one of the sources in
// the same case.
struct TPropRow {
    std::string Ref, Name, Data;
};

// Answers fetches of external sources and their properties from its rows;
// records the sub-type of every request it is handed and the last amended
// source's state.
class TRowsConfig : public TControlledPart {
public:
    std::vector<TSourceRow> Sources;
    std::vector<TPropRow> Props;
    // Kept in order of arrival, so a test can check the sequence of requests as well as their
    // kinds.
    std::vector<RequestSubTypes> Seen;
    // Stays empty as long as no source has been amended.
    std::string AmendedActive;
    // -1 means that no device save arrived, which keeps that apart from a save with 0 items.
    int32_t AmendedDevices = -1;

    // Stands in for the configuration manager. The two amendments are recorded and answered at
    // once; any other sub-type is handled as a configuration fetch and gets a response built from
    // the rows. The answer is SUCCESS throughout, so the manager's paths for a failed fetch are
    // not reached through this part.
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        RequestSubTypes subType{};
        request->Get_RequestSubType(&subType);
        Seen.push_back(subType);
        ReturnCodes rc = FAILURE;
        if (subType == RequestSubTypes::AmendExtSourceDetailsRequest) {
            ComPtr<IDataItem> item;
            ComPtr<IRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
            // Reads the flag from the amended item itself, which shows that the manager set it
            // after copying the source.
            BSTR active;
            item.As<IExtSourceDetails>()->Get_SourceActive(&active);
            AmendedActive = active;
            return SUCCESS;
        }
        if (subType == RequestSubTypes::AmendDeviceRequest) {
            ComPtr<IRequest>(request).As<ICollection>()->Get_Count(&AmendedDevices);
            return SUCCESS;
        }
        ComPtr<IConfiguration> cfg;
        ComPtr<IRequest>(request).As<IConfigurationRequest>()->Get_RequestItem(cfg.Put());
        ICDConfigurationType type{};
        int32_t max = 0;
        cfg->Get_CfgType(&type);
        cfg->Get_MaxRecords(&max);
        ComPtr<IResponse> response;
        if (type == ICDConfigurationType::ExtSourceDetailsConfiguration) {
            auto sources = CoExtSourceDetailsResponse::Create();
            // Honours the requested maximum. The re-activation asks for one source, so with LDAP
            // first and DVN second it receives only the LDAP row.
            int32_t n = std::min<int32_t>(max, static_cast<int32_t>(Sources.size()));
            Fill(sources.As<IUnknown>().Get(), n, [&](IUnknown* item, int32_t i) {
                auto source = ComPtr<IUnknown>(item).As<IExtSourceDetails>();
                source->Set_SourceUniqueRef(Sources[i].Ref);
                source->Set_SourceType(Sources[i].Type);
                source->Set_SourceActive(Sources[i].Active);
                source->Set_SourceDescription("d");
            });
            response = sources.As<IResponse>();
        } else {
            auto props = CoExtSourcePropResponse::Create();
            // All the rows are returned, whatever source the fetch named, so the manager's own
            // comparison of references is what keeps SRC9's properties out.
            Fill(props.As<IUnknown>().Get(), static_cast<int32_t>(Props.size()), [&](IUnknown* item, int32_t i) {
                auto prop = ComPtr<IUnknown>(item).As<IExtSourceProp>();
                prop->Set_SourceUniqueRef(Props[i].Ref);
                prop->Set_PropertyName(Props[i].Name);
                prop->Set_PropertyData(Props[i].Data);
            });
            response = props.As<IResponse>();
        }
        // The response travels on the request object, where the manager picks it up with
        // Get_Response.
        request->Set_Response(response.Get());
        return rc = SUCCESS;
    }

private:
    // Creates count items in a response and lets the callback fill each one, passing the row's
    // index with it.
    template <class F>
    static void Fill(IUnknown* response, int32_t count, F set)
    {
        ReturnCodes rc = FAILURE;
        // With no rows nothing is added, and the response stays empty instead of missing.
        if (count > 0) ComPtr<IUnknown>(response).As<IInfoObject>()->AddInfoItems(count, &rc);
        auto cursor = ComPtr<IUnknown>(response).As<IEnumerator>();
        auto info = ComPtr<IUnknown>(response).As<IInfoObject>();
        cursor->Reset(&rc);
        int32_t i = 0;
        // The limit on i protects the callbacks, which use it to index the rows: a response
        // holding more items than asked for would otherwise read past their end.
        for (cursor->Next(&rc); rc == SUCCESS && i < count; cursor->Next(&rc), ++i) {
            ComPtr<IDataItem> item;
            info->Get_InfoItem(item.Put());
            set(item.Get(), i);
        }
    }
};

// Connects a real PBX client and a real manager with the configuration part above. No LDAP driver
// client is set, as the event paths do not use one.
class SyncMgrRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_ = TBaseInterfacedObject::Create<TZelkClient>();
        mgr_ = TBaseInterfacedObject::Create<TSyncMgr>();
        // The pointers are set after Create and before InitializeObject, because that call is
        // where the manager hooks itself into the client as event receiver.
        mgr_->ZelkClient = client_.Get();
        mgr_->DbConfigMgr = &config_;
        ReturnCodes rc = FAILURE;
        mgr_->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    void TearDown() override
    {
        ReturnCodes rc = FAILURE;
        // The client is finalised while the manager is still alive, since the client's receiver
        // points to it.
        client_->FinalizeObject(&rc);
    }
    // The opening event as the client raises it; the client's fields after.
    std::string Open()
    {
        // A run that goes well does not write LastError, so without this reset the code of an
        // earlier case, such as 11, would still show.
        client_->LastError = SUCCESS;
        // Calls the receiver directly, so the handler runs on the test's own thread and has
        // finished when the fields are read below.
        const int32_t result = client_->OnSystemEvent(client_.Get(), 2, 1);
        // Gives result, LastError, server:port, user, password, timeout and search count,
        // separated by single blanks. An empty user and password therefore leave three blanks in a
        // row after the port.
        return std::to_string(result) + " " + std::to_string(client_->LastError) + " " + client_->ZelkServer + ":" +
               std::to_string(client_->ZelkPort) + " " + client_->ZelkUserName + " " + client_->ZelkPassword + " " +
               std::to_string(client_->ZelkTimeOut) + " " + std::to_string(client_->ZelkSearchCount);
    }

    // Members are destroyed in reverse order, so the configuration part outlives the manager that
    // holds a bare pointer to it.
    TRowsConfig config_;
    ComPtr<TZelkClient> client_;
    ComPtr<TSyncMgr> mgr_;
};

// Each row tries one rule: blanks around a value, a reference and a name in lower case, an empty
// number, a property of another source and an unknown name. Taken for SRC2 they give
// pbx.example:8443, the default timeout of 15000 and a search count of 50.
const std::vector<TPropRow> kProps = {
    {"SRC2", "HOST_NAME", " pbx.example "}, {"src2", "host_port", " 8443"}, {"SRC2", "USER_DN", "ann"},
    {"SRC2", "PASSWORD", "p'w"},          {"SRC2", "SEARCH_TIMEOUT", ""}, {"SRC2", "PAGE_SIZE", "50"},
    {"SRC9", "HOST_NAME", "other.example"}, {"SRC2", "OTHER", "x"}};

// Raises the opening event once per configuration and compares the result and the client's fields
// as one string.
TEST_F(SyncMgrRulesTest, ConnectionDataFromThePbxDirectorySource)
{
    struct TCase {
        const char* Name;
        std::vector<TSourceRow> Sources;
        std::vector<TPropRow> Props;
        std::string Expected;  // result, LastError, then the client's fields
    };
    // What Open returns after the two leading codes when no property was applied: the values that
    // the loop below sets before each case.
    const std::string untouched = ":443   15000 5000";
    // The first number is the handler's result, the second the client's LastError. A missing
    // source gives "0 11" and missing properties "0 12", because the fetches themselves succeeded;
    // a bad number gives "10000 0", because the exception leaves LastError alone.
    const TCase cases[] = {
        {"lower-case DVNH after another kind", {{"SRC1", "LDAP", "Y"}, {"SRC2", "dvnh", "Y"}}, kProps,
         "0 0 pbx.example:8443 ann p'w 15000 50"},
        {"the first of two", {{"SRC2", "DVN", "Y"}, {"SRC9", "DVN", "Y"}}, kProps,
         "0 0 pbx.example:8443 ann p'w 15000 50"},
        {"a type that only contains the letters", {{"SRC2", "DVNX", "Y"}}, kProps, "0 11 " + untouched},
        {"no source at all", {}, kProps, "0 11 " + untouched},
        {"no properties", {{"SRC2", "DVN", "Y"}}, {}, "0 12 " + untouched},
        {"empty numbers take the defaults", {{"SRC2", "DVN", "Y"}},
         {{"SRC2", "HOST_PORT", ""}, {"SRC2", "PAGE_SIZE", ""}, {"SRC2", "HOST_NAME", ""}}, "0 0 :443   15000 5000"},
        // Written before the bad value stays; the client is told by the result.
        {"a page size of letters", {{"SRC2", "DVN", "Y"}},
         {{"SRC2", "HOST_NAME", "pbx.example"}, {"SRC2", "PAGE_SIZE", "fifty"}}, "10000 0 pbx.example:443   15000 5000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One client serves all the cases, so its fields are put back each time; otherwise a case
        // that applies nothing would show the settings of the one before.
        client_->ZelkServer.clear();
        client_->ZelkPort = 443;
        client_->ZelkUserName.clear();
        client_->ZelkPassword.clear();
        client_->ZelkTimeOut = 15000;
        client_->ZelkSearchCount = 5000;
        config_.Sources = c.Sources;
        config_.Props = c.Props;
        EXPECT_EQ(Open(), c.Expected);
    }
    // Other events: kind 2 only, codes 1 and 2 only.
    EXPECT_EQ(client_->OnSystemEvent(client_.Get(), 1, 1), FAILURE);
    // Code 7 passes the check on the kind and is turned down by ProcessZelkEvent, whereas the
    // event of kind 1 above does not get that far.
    EXPECT_EQ(client_->OnSystemEvent(client_.Get(), 2, 7), FAILURE);
}

// Raises the completion event and checks which requests reach the configuration, in which order,
// and what the client's LastError holds afterwards.
TEST_F(SyncMgrRulesTest, CompletionSavesDevicesAndReactivatesTheFirstSourceOnly)
{
    struct TCase {
        const char* Name;
        int Devices;
        bool ReActivate;
        std::vector<TSourceRow> Sources;
        // The exact sequence expected. Where both stages run, the device save comes before the
        // fetch of the source.
        std::vector<RequestSubTypes> Requests;
        std::string Amended;
        ReturnCodes LastError;
    };
    using S = RequestSubTypes;
    // The case with an LDAP source first shows that the DVN source behind it is not searched for:
    // one fetch, no amendment and NO_RECORDS_FOUND. The flags "n" and "y" check that case is
    // ignored.
    const TCase cases[] = {
        {"no new devices: nothing saved", 0, false, {{"SRC2", "DVN", "N"}}, {}, "", SUCCESS},
        {"two new devices: one save", 2, false, {{"SRC2", "DVN", "N"}}, {S::AmendDeviceRequest}, "", SUCCESS},
        {"re-activated", 0, true, {{"SRC2", "DVN", "n"}},
         {S::ConfigurationFetchRequest, S::AmendExtSourceDetailsRequest}, "Y", SUCCESS},
        {"already active", 1, true, {{"SRC2", "DVN", "y"}}, {S::AmendDeviceRequest, S::ConfigurationFetchRequest},
         "", SUCCESS},
        {"first source not the PBX's", 0, true, {{"SRC1", "LDAP", "N"}, {"SRC2", "DVN", "N"}},
         {S::ConfigurationFetchRequest}, "", NO_RECORDS_FOUND},
        {"no source", 0, true, {}, {S::ConfigurationFetchRequest}, "", NO_RECORDS_FOUND},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ReturnCodes rc = FAILURE;
        // The client keeps its new devices between events, so those of the previous case have to
        // be cleared first.
        client_->m_NewDevices.As<ICollection>()->Clear(&rc);
        for (int i = 0; i < c.Devices; ++i) {
            auto device = CoHuntDeviceDetails::Create();
            device->Set_DeviceUniqueRef("DEV00010" + std::to_string(i));
            device->Set_DeviceIdentifier("500" + std::to_string(i));
            device->Set_SyncID("key-" + std::to_string(i));
            uint32_t handle = 0;
            device.As<IBaseAutoObject>()->Get_NativeObject(&handle);
            // Places the device in the client's own list, where the completion handler finds it
            // through GetNewDevices, as if a synchronisation had created it.
            client_->m_NewDevices.As<IInfoObject>()->ProcessNewInfo(
                handle, DataSourceTypes::HuntDeviceDetailsNativeDataItem, &rc);
        }
        client_->ReActivateSource = c.ReActivate;
        client_->LastError = SUCCESS;
        config_.Sources = c.Sources;
        // The recorded requests are cleared as well, since the comparison below covers the whole
        // list.
        config_.Seen.clear();
        config_.AmendedActive.clear();
        config_.AmendedDevices = -1;
        client_->OnSystemEvent(client_.Get(), 2, 2);
        EXPECT_EQ(config_.Seen, c.Requests);
        EXPECT_EQ(config_.AmendedActive, c.Amended);
        // Checked only where a save is expected; with no devices, the comparison of the request
        // list already shows that none was sent.
        if (c.Devices > 0) EXPECT_EQ(config_.AmendedDevices, c.Devices);
        EXPECT_EQ(client_->LastError, c.LastError);
    }
}

}  // namespace
}  // namespace admin::tests
