// The client's requests against soapsimd: acceptance while the API is
// closed, request classes checked per sub-type, a second sync refused while
// one runs, status and report during and after a run, the template listing
// by its setting, the connection test, route partitions, a start that
// fails on incomplete connection data, and the handlers' log lines.
#include "ZelkClientFixture.h"

#include "admin/framework/testing/EventLogLines.h"
#include "common/tests/LoopbackPeer.h"

#include <future>

namespace admin::tests {
namespace {

const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO enduser (pkid, userid, firstname, lastname) VALUES ('u-1', 'tspuser', 'Tess', 'Pike');
INSERT INTO routepartition (pkid, name, description) VALUES ('77777777-aaaa-4aaa-8aaa-777777777777', 'Lobby', 'front');
INSERT INTO device (pkid, name, description) VALUES ('tp-1', 'SEPTEMPLATE1', 'template');
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, description) VALUES ('n-7000', '7000', NULL, 'line');
INSERT INTO devicenumplanmap (fkdevice, fknumplan) VALUES ('tp-1', 'n-7000');
)SQL";

class ZelkClientRequestsTest : public ZelkClientFixture {
protected:
    static void SetUpTestSuite() { StartSuite(kModel); }

    template <class Co>
    static com::ComPtr<IRequest> Make(RequestSubTypes subType)
    {
        auto request = Co::Create().template As<IRequest>();
        request->Set_RequestSubType(subType);
        return request;
    }
    static int32_t Count(IUnknown* obj)
    {
        int32_t n = -1;
        com::ComPtr<IUnknown>(obj).As<ICollection>()->Get_Count(&n);
        return n;
    }
};

TEST_F(ZelkClientRequestsTest, AcceptanceWhileTheApiIsClosedAndRequestClasses)
{
    SetNumber(TZelkClient::kOnlineLoginSetting, 0);
    StartClient(false);
    // Not logged on online: the API stays closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Open());
    const struct {
        com::ComPtr<IRequest> Request;
        ReturnCodes Closed;
    } cases[] = {
        {Make<CoZelkSyncReportRequest>(RequestSubTypes::GetSyncStatusRequest), SUCCESS},
        {Make<CoZelkSyncReportRequest>(RequestSubTypes::GetSyncReportRequest), SUCCESS},
        {Make<CoZelkConnectionDataRequest>(RequestSubTypes::ConnectionTestRequest), SUCCESS},
        {Make<CoZelkTemplateDeviceRequest>(RequestSubTypes::GetTemplateDevicesRequest), API_NOT_INITIALIZED},
        {Make<CoZelkDeviceSyncRequest>(RequestSubTypes::SynchronizeDevicesRequest), API_NOT_INITIALIZED},
    };
    for (const auto& c : cases) EXPECT_EQ(client_->AcceptRequest(c.Request.Get()), c.Closed);

    SetNumber(TZelkClient::kOnlineLoginSetting, 1);
    ASSERT_TRUE(WaitFor([&] { return Open(); }));
    for (const auto& c : cases) EXPECT_EQ(client_->AcceptRequest(c.Request.Get()), SUCCESS);

    // A connection test only in its own request class; the other requests
    // are not looked at by class (their handlers find no item of theirs).
    EXPECT_EQ(client_->AcceptRequest(Make<CoZelkSyncReportRequest>(RequestSubTypes::ConnectionTestRequest).Get()),
              INVALID_OBJECT_TYPE);
    EXPECT_EQ(client_->AcceptRequest(Make<CoZelkDeviceSyncRequest>(RequestSubTypes::GetSyncStatusRequest).Get()),
              SUCCESS);
    EXPECT_EQ(client_->AcceptRequest(Make<CoZelkSyncReportRequest>(RequestSubTypes::SynchronizeDevicesRequest).Get()),
              SUCCESS);

    // A sub-type the client does not serve: refused with 14 and released.
    auto other = Make<CoZelkSyncReportRequest>(RequestSubTypes::ControlServerRequest);
    client_->ExecuteRequest(other.Get());
    EXPECT_EQ(LastErrorOf(other.Get()), REQUEST_SUBTYPE_NOT_SUPPORTED);
    VARIANT_BOOL processed = 0;
    other->Get_Processed(&processed);
    EXPECT_NE(processed, 0);
}

TEST_F(ZelkClientRequestsTest, ReportStatusAndASecondSync)
{
    StartClient();
    // No run yet and no file: 19, no item.
    ReturnCodes rc = SUCCESS;
    auto report = Ask(RequestSubTypes::GetSyncReportRequest, &rc);
    EXPECT_EQ(rc, NO_RECORDS_FOUND);
    EXPECT_EQ(LastErrorOf(report.Get()), NO_RECORDS_FOUND);
    EXPECT_EQ(Count(report.Get()), 0);
    EXPECT_FALSE(InProgress());

    // A slow PBX keeps the sync running while the test looks at it.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=delay", "ms=300"}));
    auto first = SyncRequest({{"5000", ICDDeviceType::PrequeueDevice, "HDV000101"}}, "");
    EXPECT_EQ(client_->ExecuteRequest(first.As<IRequest>().Get()), SUCCESS);
    EXPECT_TRUE(InProgress());
    const std::string during = ReportText();
    EXPECT_NE(Render(during).find("SyncStatus Status=In Progress StartTDS=T EndTDS=\n"), std::string::npos) << during;
    auto reportItem = [&] {
        auto request = Ask(RequestSubTypes::GetSyncReportRequest);
        com::ComPtr<IZelkSyncReport> item;
        request->Get_RequestItem(item.Put());
        VARIANT_BOOL flag = 0;
        if (item) item->Get_SyncInProgress(&flag);
        return flag != 0;
    };
    EXPECT_TRUE(reportItem());

    auto second = SyncRequest({}, "");
    EXPECT_EQ(client_->ExecuteRequest(second.As<IRequest>().Get()), FAILURE);
    EXPECT_EQ(LastErrorOf(second.Get()), SYNC_IN_PROGRESS);

    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
    ASSERT_TRUE(WaitSyncDone());
    EXPECT_FALSE(reportItem());
    EXPECT_EQ(completions_.load(), 1);
    EXPECT_NE(Render(ReportText()).find("SyncStatus Status=Completed"), std::string::npos);
    // The refused request never touched the run: the next one is taken.
    auto third = SyncRequest({}, "");
    EXPECT_EQ(client_->ExecuteRequest(third.As<IRequest>().Get()), SUCCESS);
    EXPECT_EQ(LastErrorOf(third.Get()), SUCCESS);
    ASSERT_TRUE(WaitSyncDone());
    EXPECT_EQ(completions_.load(), 2);
}

// An accepted sync that the worker never takes up (here: no worker runs)
// ends its caller's wait; it must not leave later syncs refused.
// The client's own report interface: the add form appends an entry every
// time, derives the status from the code, and the report request reads it.
TEST_F(ZelkClientRequestsTest, TheAddFormOfTheReportInterface)
{
    StartClient();
    auto doc = com::ComPtr<IUnknown>(static_cast<IBaseAutoObject*>(client_.Get())).As<ISyncReportDoc>();
    ASSERT_TRUE(doc);
    // The client's other own interface, the sync manager's, is published too.
    auto own = com::ComPtr<IUnknown>(static_cast<IBaseAutoObject*>(client_.Get())).As<IZelkClient>();
    ASSERT_TRUE(own);
    EXPECT_EQ(static_cast<IZelkClient*>(client_.Get()), own.Get());
    client_->LockWrite();
    // No report open: nothing is written.
    EXPECT_EQ(doc->AddDeviceAssociationElement("tspuser", 3, "", "", ""), FAILURE);
    ASSERT_EQ(client_->Report().Initialize(client_->ReportLogSetting()), SUCCESS);
    client_->ZelkUserNameForDeviceAssociation = "tspuser";
    client_->DeviceCount = 2;
    EXPECT_EQ(doc->AddUserValidationElement("", "", ""), SUCCESS);
    EXPECT_EQ(doc->AddUserValidationElement("other", "", "9400", "No such user"), SUCCESS);
    EXPECT_EQ(doc->AddDeviceSyncElement("5000", "Queue Location", "", "9200", "Device already created"), SUCCESS);
    EXPECT_EQ(doc->AddDeviceSyncElement("5000", "Queue Location", "Completed", "", ""), SUCCESS);
    EXPECT_EQ(doc->AddSyncElement(8, "", "9550", "Fault"), SUCCESS);
    EXPECT_EQ(doc->AddDeviceAssociationElement("tspuser", 7, "Completed", "", ""), SUCCESS);
    // A state without an entry of its own, and a device step while no sync
    // holds the step's list.
    EXPECT_EQ(doc->AddSyncElement(2, "", "", ""), FAILURE);
    EXPECT_EQ(doc->AddDeviceSyncElement(3, "", "", ""), FAILURE);
    client_->UnlockWrite();
    EXPECT_EQ(Render(ReportText()),
              "UserValidation Status=Completed ErrorCode= ErrorDescription= User:tspuser\n"
              "UserValidation Status=Error ErrorCode=9400 ErrorDescription=No such user User:other\n"
              "DeviceSync Status=In Progress ErrorCode= ErrorDescription= DN:5000 Type:Queue Location\n"
              "DeviceSync Status=Completed ErrorCode= ErrorDescription= DN:5000 Type:Queue Location\n"
              "DeviceAssociation Status=Error ErrorCode=9550 ErrorDescription=Fault User:tspuser Count:2\n"
              "DeviceAssociation Status=Completed ErrorCode= ErrorDescription= User:tspuser Count:7\n");
    client_->LockWrite();
    client_->Report().Finalize();
    client_->UnlockWrite();
}

TEST_F(ZelkClientRequestsTest, AcceptedSyncNeverTakenUpIsNotLeftOpen)
{
    client_ = TBaseInterfacedObject::Create<TZelkClient>();
    client_->LockWrite();
    client_->Connected = true;
    client_->APIInitialized = true;
    client_->UnlockWrite();
    auto request = SyncRequest({}, "");
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        client_->ExecuteRequest(request.As<IRequest>().Get());
        returned = true;
    });
    // The caller's wait runs on the test clock: move it past 30 s.
    ASSERT_TRUE(WaitFor([&] {
        clock_.SleepMs(1000);
        return returned.load();
    }));
    caller.join();
    EXPECT_NE(LastErrorOf(request.Get()), SYNC_IN_PROGRESS);
    client_->LockWrite();
    EXPECT_EQ(client_->SyncState, 0);
    client_->UnlockWrite();
}

TEST_F(ZelkClientRequestsTest, StartWithIncompleteConnectionData)
{
    password_ = "";
    StartClient();
    auto request = SyncRequest({}, "");
    client_->ExecuteRequest(request.As<IRequest>().Get());
    EXPECT_EQ(LastErrorOf(request.Get()), INVALID_CONNECTION_DATA);
    ReturnCodes rc = FAILURE;
    request.As<IEnumerator>()->First(&rc);
    com::ComPtr<IZelkDeviceSyncData> item;
    request->Get_RequestItem(item.Put());
    ASSERT_TRUE(item);
    VARIANT_BOOL started = -1;
    item->Get_SyncInProgress(&started);
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(InProgress());
    EXPECT_EQ(Render(ReportFileText()), "SyncStatus Status=Error StartTDS=T EndTDS=T\nTemplateDevice Name:\n");
    // The template listing checks the same data first: 9, no PBX access.
    const std::string before = daemon_->State().Text("requests");
    auto templates = Make<CoZelkTemplateDeviceRequest>(RequestSubTypes::GetTemplateDevicesRequest);
    EXPECT_EQ(client_->ExecuteRequest(templates.Get()), SUCCESS);
    EXPECT_EQ(LastErrorOf(templates.Get()), INVALID_CONNECTION_DATA);
    EXPECT_EQ(daemon_->State().Text("requests"), before);
}

TEST_F(ZelkClientRequestsTest, TemplateListingBySetting)
{
    StartClient();
    const struct {
        const char* Setting;  // null: missing
        ReturnCodes Result;
        ReturnCodes LastError;
        int32_t Listed;  // template devices listed
    } cases[] = {// "yes" is "YES": CTI ports only, and the model's template is a phone.
                 {"yes", SUCCESS, SUCCESS, 0}, {"NO", SUCCESS, SUCCESS, 1},
                 {"1", SUCCESS, REG_SETTING_INVALID, 0}, {nullptr, FAILURE, REG_SETTING_MISSING, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting ? c.Setting : "missing");
        if (c.Setting)
            SetText(TZelkClient::kCtiPortsOnlySetting, c.Setting);
        else
            RemoveSetting(TZelkClient::kCtiPortsOnlySetting);
        auto request = Make<CoZelkTemplateDeviceRequest>(RequestSubTypes::GetTemplateDevicesRequest);
        const ReturnCodes rc = client_->ExecuteRequest(request.Get());
        if (c.Setting) EXPECT_EQ(rc, c.Result);
        EXPECT_EQ(LastErrorOf(request.Get()), c.LastError);
        ASSERT_EQ(Count(request.Get()), c.Listed);
        if (c.Listed == 0) continue;
        ReturnCodes moved = FAILURE;
        request.As<IEnumerator>()->First(&moved);
        com::ComPtr<IZelkTemplateDevice> device;
        request.As<IZelkTemplateDeviceRequest>()->Get_RequestItem(device.Put());
        ASSERT_TRUE(device);
        BSTR name;
        device->Get_Name(&name);
        EXPECT_EQ(std::string(name), "SEPTEMPLATE1");
    }
    SetText(TZelkClient::kCtiPortsOnlySetting, "NO");
}

TEST_F(ZelkClientRequestsTest, ConnectionTestAndRoutePartitions)
{
    StartClient();
    auto test = [&](uint16_t port, const std::string& password) {
        auto request = CoZelkConnectionDataRequest::Create();
        request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConnectionTestRequest);
        com::ComPtr<IZelkConnectionData> item;
        request->Get_RequestItem(item.Put());
        item->Set_ZelkServer("127.0.0.1");
        item->Set_ZelkPort(port);
        item->Set_ZelkUserName(kUser);
        item->Set_ZelkPassword(password);
        item->Set_ZelkTimeout(3000);
        item->Set_ZelkSearchCount(100);
        const ReturnCodes rc = client_->ExecuteRequest(request.As<IRequest>().Get());
        BSTR version, major;
        item->Get_DVNVersion(&version);
        item->Get_MajorDVNVersion(&major);
        return std::to_string(rc) + " " + std::to_string(LastErrorOf(request.Get())) + " " + std::string(version) +
               " " + std::string(major);
    };
    EXPECT_EQ(test(daemon_->Port(), kPassword), "0 0 6.1 6");
    EXPECT_EQ(test(common::testsupport::FreeLoopbackPort(), kPassword), "0 10  ");
    EXPECT_EQ(test(daemon_->Port(), "wrong"), "0 10  ");

    auto partitions = Make<CoDorvanRoutePartitionRequest>(RequestSubTypes::GetDorvanRoutePartitionsRequest);
    EXPECT_EQ(client_->ExecuteRequest(partitions.Get()), SUCCESS);
    ASSERT_EQ(Count(partitions.Get()), 1);
    ReturnCodes moved = FAILURE;
    partitions.As<IEnumerator>()->First(&moved);
    com::ComPtr<IDorvanRoutePartition> partition;
    partitions.As<IDorvanRoutePartitionRequest>()->Get_RequestItem(partition.Put());
    ASSERT_TRUE(partition);
    BSTR name;
    partition->Get_Name(&name);
    EXPECT_EQ(std::string(name), "Lobby");
}

// Device lines: one query per device (items replaced by the lines found) or
// one query for all (each requested item takes its line or keeps 19).
TEST_F(ZelkClientRequestsTest, DeviceLines)
{
    StartClient();
    auto request = [](RequestSubTypes subType, const std::vector<std::vector<std::string>>& devices) {
        auto r = CoZelkDeviceLinesPropsRequest::Create();
        r.As<IRequest>()->Set_RequestSubType(subType);
        ReturnCodes rc = FAILURE;
        r.As<IInfoObject>()->AddInfoItems(static_cast<int32_t>(devices.size()), &rc);
        auto cursor = r.As<IEnumerator>();
        cursor->Reset(&rc);
        for (const auto& d : devices) {
            cursor->Next(&rc);
            com::ComPtr<IZelkDeviceLinesProps> item;
            r->Get_RequestItem(item.Put());
            item->Set_DeviceID(d[0]);
            item->Set_DirectoryNumber(d[1]);
            item->Set_DeviceUniqueRef(d[2]);
        }
        return r;
    };
    auto rows = [](IUnknown* r) {
        std::vector<std::string> out;
        auto cursor = com::ComPtr<IUnknown>(r).As<IEnumerator>();
        auto info = com::ComPtr<IUnknown>(r).As<IInfoObject>();
        ReturnCodes rc = FAILURE;
        cursor->Reset(&rc);
        for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
            com::ComPtr<IDataItem> item;
            info->Get_InfoItem(item.Put());
            BSTR name, number, unique;
            auto line = item.As<IZelkDeviceLinesProps>();
            line->Get_DeviceName(&name);
            line->Get_DirectoryNumber(&number);
            line->Get_DeviceUniqueRef(&unique);
            out.push_back(std::string(name) + "/" + std::string(number) + "/" + std::string(unique) + "/" +
                          std::to_string(LastErrorOf(item.Get())));
        }
        return out;
    };

    auto single = request(RequestSubTypes::GetDevLinesPropsRequest,
                          {{"tp-1", "7000", "HDV000777"}, {"none", "7999", "HDV000778"}});
    EXPECT_EQ(client_->ExecuteRequest(single.As<IRequest>().Get()), SUCCESS);
    EXPECT_EQ(rows(single.Get()), (std::vector<std::string>{"SEPTEMPLATE1/7000/HDV000777/0"}));

    auto several = request(RequestSubTypes::GetDevsLinesPropsRequest,
                           {{"tp-1", "7000", "HDV000777"}, {"none", "7999", "HDV000778"}});
    EXPECT_EQ(client_->ExecuteRequest(several.As<IRequest>().Get()), SUCCESS);
    EXPECT_EQ(rows(several.Get()),
              (std::vector<std::string>{"SEPTEMPLATE1/7000/HDV000777/0", "/7999/HDV000778/19"}));
    // The lines were matched through the request's index on the number, and
    // the requested items were given out as device records.
    ReturnCodes indexed = FAILURE;
    several.As<IMultiIndexInfoObject>()->HasIndex("DirectoryNumber", &indexed);
    EXPECT_EQ(indexed, SUCCESS);
    for (IUnknown* r : {single.As<IUnknown>().Get(), several.As<IUnknown>().Get()}) {
        DataSourceTypes kind = DataSourceTypes::UnknownDataSourceType;
        com::ComPtr<IUnknown>(r).As<IInfoObject>()->Get_DefaultSourceType(&kind);
        EXPECT_EQ(kind, DataSourceTypes::ZelkDeviceData);
    }

    // A device without lines adds no item; the request itself succeeded.
    auto noLines = request(RequestSubTypes::GetDevLinesPropsRequest, {{"none", "7999", "HDV000778"}});
    EXPECT_EQ(client_->ExecuteRequest(noLines.As<IRequest>().Get()), SUCCESS);
    EXPECT_EQ(rows(noLines.Get()), std::vector<std::string>{});
    EXPECT_EQ(LastErrorOf(noLines.Get()), SUCCESS);

    auto nothing = request(RequestSubTypes::GetDevsLinesPropsRequest, {{"none", "7999", "HDV000778"}});
    EXPECT_EQ(client_->ExecuteRequest(nothing.As<IRequest>().Get()), NO_RECORDS_FOUND);
    EXPECT_EQ(LastErrorOf(nothing.Get()), NO_RECORDS_FOUND);
}

// The handlers' lines in the library's event log: the synchronous stage
// before and after each request, and each PBX query's closing line with the
// request's LastError, the result and the item count; a query refused for
// its connection data writes no closing line.
TEST_F(ZelkClientRequestsTest, HandlersLogTheirRequestsAndOutcomes)
{
    SetText("CC_WEB_ADM_RT_LOG_API Clients Process", "YES");
    SetNumber("CC_WEB_ADM_RT_LOG_API Clients Level", 7);
    StartClient();
    const size_t mark = testing::EventLogLines(si_->Get()).size();

    Ask(RequestSubTypes::GetSyncStatusRequest);
    auto templates = Make<CoZelkTemplateDeviceRequest>(RequestSubTypes::GetTemplateDevicesRequest);
    EXPECT_EQ(client_->ExecuteRequest(templates.Get()), SUCCESS);
    auto connection = CoZelkConnectionDataRequest::Create();
    connection.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConnectionTestRequest);
    com::ComPtr<IZelkConnectionData> data;
    connection->Get_RequestItem(data.Put());
    data->Set_ZelkServer("127.0.0.1");
    data->Set_ZelkPort(daemon_->Port());
    data->Set_ZelkUserName(kUser);
    data->Set_ZelkPassword(kPassword);
    data->Set_ZelkTimeout(3000);
    data->Set_ZelkSearchCount(100);
    EXPECT_EQ(client_->ExecuteRequest(connection.As<IRequest>().Get()), SUCCESS);
    auto partitions = Make<CoDorvanRoutePartitionRequest>(RequestSubTypes::GetDorvanRoutePartitionsRequest);
    EXPECT_EQ(client_->ExecuteRequest(partitions.Get()), SUCCESS);
    auto lines = CoZelkDeviceLinesPropsRequest::Create();
    lines.As<IRequest>()->Set_RequestSubType(RequestSubTypes::GetDevsLinesPropsRequest);
    ReturnCodes rc = FAILURE;
    lines.As<IInfoObject>()->AddInfoItems(1, &rc);
    lines.As<IEnumerator>()->First(&rc);
    com::ComPtr<IZelkDeviceLinesProps> wanted;
    lines->Get_RequestItem(wanted.Put());
    wanted->Set_DirectoryNumber("7999");
    EXPECT_EQ(client_->ExecuteRequest(lines.As<IRequest>().Get()), NO_RECORDS_FOUND);
    // Without a server setting the query is refused before the PBX is asked.
    client_->LockWrite();
    client_->ZelkServer.clear();
    client_->UnlockWrite();
    auto refused = Make<CoZelkTemplateDeviceRequest>(RequestSubTypes::GetTemplateDevicesRequest);
    EXPECT_EQ(client_->ExecuteRequest(refused.Get()), SUCCESS);
    EXPECT_EQ(LastErrorOf(refused.Get()), INVALID_CONNECTION_DATA);

    const auto logged = testing::EventLogLines(si_->Get());
    const struct {
        int Level;
        const char* Text;
        size_t Times;
    } cases[] = {
        {7, "\"TZelkClient.ProcessSynchronousRequest\"\"RequestObj.Processed: 0, RequestType: 3, RequestSubType: 48\"",
         1},
        {3, "\"RequestObj.Processed: 1, RequestType: 3, RequestSubType: 48, Result: 0\"", 1},
        {3, "\"RequestObj.Processed: 1, RequestType: 3, RequestSubType: 19, Result: 0\"", 2},
        {3, "\"RequestObj.Processed: 1, RequestType: 3, RequestSubType: 47, Result: 19\"", 1},
        {3,
         "\"TZelkClient.ProcessGetTemplateDevicesRequest\"\"SyncState: 0, CTIPortsOnlySetting: NO, CTIPortsOnly: 0, "
         "LastError: 0, Result: 0, Count: 1\"",
         1},
        {3, "\"TZelkClient.ProcessConnectionTestRequest\"\"LastError: 0, LastZelkErrorCode: , ErrorString: , "
            "SyncState: 0, Result: 0\"",
         1},
        {3, "\"TZelkClient.ProcessGetDorvanRoutePartitionsRequest\"\"SyncState: 0, LastError: 0, Result: 0, Count: 1\"",
         1},
        {3, "\"TZelkClient.ProcessGetDevsLinesPropsRequest\"\"SyncState: 0, LastError: 19, Result: 19, Count: 1\"", 1},
        // The refused listing's only closing line is the synchronous stage's.
        {3, "\"TZelkClient.ProcessGetTemplateDevicesRequest\"\"SyncState: ", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::CountEventLogLines(logged, mark, "A", c.Level, c.Text), c.Times) << c.Text;
    RemoveSetting("CC_WEB_ADM_RT_LOG_API Clients Process");
    RemoveSetting("CC_WEB_ADM_RT_LOG_API Clients Level");
}

// The controller posts the internal events of an online login from the
// online client's worker, while this client's worker may be inside its
// API-opening event, under its lock, waiting for a fetch that only that
// same online worker can serve. Posting must not wait for the lock.
TEST_F(ZelkClientRequestsTest, AnInternalEventIsPostedWhileTheOpeningEventWaits)
{
    std::atomic<int> openings{0};
    std::atomic<bool> postedWhileWaiting{false};
    std::promise<void> posted;
    std::shared_future<void> postedSeen = posted.get_future().share();
    TZelkClientPart part;
    TZelkClient* client = part.Client();
    ASSERT_TRUE(client);
    client->LockWrite();
    client->OnSystemEvent = [&](TZelkClient* sender, uint8_t kind, int32_t code) {
        if (code == 1 && ++openings == 1)
            postedWhileWaiting = postedSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        return OnEvent(sender, kind, code);
    };
    client->UnlockWrite();
    part.Resume();
    ASSERT_TRUE(WaitFor([&] { return openings.load() >= 1; }));

    part.SetInternalEvent(1);
    posted.set_value();
    // The posted event is still taken: the next cycle opens the API again.
    EXPECT_TRUE(WaitFor([&] { return openings.load() >= 2; }));
    EXPECT_TRUE(postedWhileWaiting);
    part.Stop();
}

}  // namespace
}  // namespace admin::tests
