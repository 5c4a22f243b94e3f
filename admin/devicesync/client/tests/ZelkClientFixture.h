// The shared fixture of the device synchronisation client's tests: one
// soapsimd on loopback with a small PBX model, the library's process-wide
// settings in a home of the test's own, a clock that moves by every wait at
// once (so retry waits of seconds cost a millisecond) and records the long
// ones, and a client whose worker runs, opened the way the sync manager
// opens it (the connection data written in on the API's opening event).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "BrenvoTestPaths.h"
#include "admin/devicesync/SyncRequests.h"
#include "admin/devicesync/client/TZelkClient.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TSystemInitializer.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TRegistry.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

namespace admin::tests {

// Runs a real client against a simulated PBX. StartSuite brings up the daemon, the system
// initializer and the settings once per suite, SetUp puts the shared state back before each test,
// and StartClient starts a client whose worker calls back into OnEvent for connection data and
// completions. Tests build requests with SyncRequest or Ask, run them on their own thread, wait by
// polling, and compare reports through Render. The daemon and settings are static and outlive
// single tests, while the clock and the client belong to one test, so the client must stop before
// its clock goes away.
inline constexpr const char* kUser = "tspuser";
inline constexpr const char* kPassword = "Pbx-S3cret";

// Moves by each wait at once (plus a real millisecond, so that a worker that
// waits between cycles does not spin); records waits of a second and more
// and may run a hook on them. Safe for the worker and the test together.
class TFastClock : public common::IClock {
public:
    // A TDateTime value counts days, so the milliseconds are divided by the 86400000 in a day.
    // With ticks_ at its initial 1000 this gives one second past midnight on 2 March 2026.
    common::TDateTime Now() override
    {
        std::lock_guard lock(mutex_);
        return common::TDateTime(start_.Value + static_cast<double>(ticks_) / 86400000.0);
    }
    uint64_t TickCountMs() override
    {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    void SleepMs(uint32_t ms) override
    {
        std::function<void(uint32_t)> hook;
        {
            std::lock_guard lock(mutex_);
            // Time moves before the hook runs, so a hook that reads the clock sees the wait as
            // already over.
            ticks_ += ms;
            if (ms >= 1000) sleeps_.push_back(ms);
            hook = hook_;
        }
        // Called on a copy and outside the lock: the mutex is not recursive, so a hook that called
        // Now or LongSleeps under it would deadlock.
        if (hook && ms >= 1000) hook(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<uint32_t> LongSleeps()
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Matches the exact length: after waits of 1000, 2000 and 1000, Count(1000) is 2. Lengths
    // below 1000 give 0 because SleepMs does not record them.
    size_t Count(uint32_t ms)
    {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(sleeps_.begin(), sleeps_.end(), ms));
    }
    // Drops the recorded waits and the hook but leaves ticks_ alone, so time does not jump back
    // for anyone who has already read it.
    void Reset()
    {
        std::lock_guard lock(mutex_);
        sleeps_.clear();
        hook_ = nullptr;
    }
    // A wait under way may still call the earlier hook, having copied it, so what a hook captures
    // must outlive its replacement.
    void SetHook(std::function<void(uint32_t)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    common::TDateTime start_ = common::EncodeDate(2026, 3, 2);
    uint64_t ticks_ = 1000;
    std::vector<uint32_t> sleeps_;
    std::function<void(uint32_t)> hook_;
};

// One hunt device of a request.
struct TDeviceSpec {
    // The text members are plain pointers that the struct does not own. String literals suit them,
    // and SyncRequest reads them while it builds the request.
    const char* Number;
    ICDDeviceType Type;
    const char* UniqueRef;
    const char* SyncID = "";
    // An initializer that stops after UniqueRef, such as {"5000", type, "HDV000101"}, describes a
    // valid device with an empty SyncID.
    bool Valid = true;
};

// A derived suite defines SetUpTestSuite and calls StartSuite there with its model;
// TearDownTestSuite is inherited and undoes it.
class ZelkClientFixture : public ::testing::Test {
protected:
    static void StartSuite(const std::string& model)
    {
        daemon_ = new soapsim::TSoapSimDaemon(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        // The model is handed over before Start, and the home folder can only be named after it,
        // since it lies in the daemon's folder.
        daemon_->SetModel(model);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error, "", kUser, kPassword)) << error;
        home_ = daemon_->Folder() + "/home";
        std::filesystem::create_directories(home_);
        // Set before the system initializer is created, so that the library starts with the test's
        // home in its environment.
        setenv("BRENVO_HOME", home_.c_str(), 1);
        // Held through a raw pointer so that the release happens at a chosen point in
        // TearDownTestSuite and not during static destruction at process exit.
        si_ = new com::ComPtr<ISystemInitializer>(CoSystemInitializer::Create());
        ReturnCodes rc = FAILURE;
        si_->As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        settings_ = new com::ComPtr<IEnvironmentSettingsMgr>();
        (*si_)->Get_EnvironmentSettingsMgr(settings_->Put());
        ASSERT_TRUE(*settings_);
        // With this setting at 0 the client keeps its API closed, and StartClient would wait in
        // vain for it to open.
        SetNumber(TZelkClient::kOnlineLoginSetting, 1);
        // Both separators name folders in the run log setting.
        SetText(TSyncReportDoc::kLogSetting, daemon_->Folder() + "/logs\\izzarde.log");
        SetText(TZelkClient::kCtiPortsOnlySetting, "NO");
    }
    static void TearDownTestSuite()
    {
        // The settings interface is released before the initializer it came from is finalized. The
        // pointers are set to null because another suite in the same process uses the same
        // statics.
        delete settings_;
        settings_ = nullptr;
        if (si_) {
            ReturnCodes rc = FAILURE;
            si_->As<IBaseAutoObject>()->FinalizeObject(&rc);
            delete si_;
            si_ = nullptr;
        }
        unsetenv("BRENVO_HOME");
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        // Last, because the home and log folders used by everything above lie inside the daemon's
        // folder.
        delete daemon_;
        daemon_ = nullptr;
    }

    // Only the result of the set call counts: it overwrites the one from the add call, so the same
    // name can be written again with a new value.
    static void SetText(const std::string& name, const std::string& value)
    {
        ReturnCodes rc = FAILURE;
        (*settings_)->AddEnvironmentSetting(name, DataTypes::StringDataType, &rc);
        (*settings_)->SetStringEnvSetting(name, value, &rc);
        ASSERT_EQ(rc, SUCCESS) << name;
    }
    static void SetNumber(const std::string& name, uint32_t value)
    {
        ReturnCodes rc = FAILURE;
        (*settings_)->AddEnvironmentSetting(name, DataTypes::UnsignedIntDataType, &rc);
        (*settings_)->SetUnsignedIntEnvSetting(name, value, &rc);
        ASSERT_EQ(rc, SUCCESS) << name;
    }
    // The result is ignored, so the caller learns nothing if the setting was not there. The
    // settings are shared by the suite, so a test that removes one other tests need must write it
    // back.
    static void RemoveSetting(const std::string& name)
    {
        ReturnCodes rc = FAILURE;
        (*settings_)->RemoveEnvironmentSetting(name, &rc);
    }

    void SetUp() override
    {
        ASSERT_TRUE(daemon_);
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(zelk::kDefaultsKey, true));
        ASSERT_TRUE(registry.WriteString("ZelkHeader", "/zelk"));
        ASSERT_TRUE(registry.WriteString("DVNPlatform", "LINUX"));
        common::TRegistry server;
        ASSERT_TRUE(server.OpenKey(zelk::kServerDefaultsKey, true));
        ASSERT_TRUE(server.WriteString("PBX SOAP CA File", daemon_->CaFile()));
        // The daemon is shared, so a delay set by a test that ended early would otherwise slow
        // down the next one.
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        SetText(TZelkClient::kTavikVersionSetting, "6.1.2");
        // The log folder is shared too. A report left by an earlier test would be found where a
        // test expects NO_RECORDS_FOUND; removing a missing file is no error.
        std::filesystem::remove(ReportFile());
        clock_.Reset();
        common::SetClock(&clock_);
    }
    void TearDown() override
    {
        // The client goes first: its worker waits on clock_, which must stay installed and alive
        // until then.
        StopClient();
        common::SetClock(nullptr);
    }

    // A client with its worker running, its API open once the connection
    // data are written in.
    void StartClient(bool waitOpen = true)
    {
        client_ = TBaseInterfacedObject::Create<TZelkClient>();
        client_->LockWrite();
        // Set before Resume, so the worker's first opening event already finds the handler. The
        // lambda keeps a plain pointer to the fixture, so the client must not outlive it.
        client_->OnSystemEvent = [this](TZelkClient* sender, uint8_t kind, int32_t code) {
            return OnEvent(sender, kind, code);
        };
        client_->UnlockWrite();
        client_->Resume();
        if (waitOpen) ASSERT_TRUE(WaitFor([&] { return Open(); })) << "the client's API did not open";
    }
    void StopClient()
    {
        // Makes a second call harmless: TearDown may follow a test that has already stopped its
        // client or never started one.
        if (!client_) return;
        ReturnCodes rc = FAILURE;
        client_->FinalizeObject(&rc);
        client_.Reset();
    }
    bool Open()
    {
        // The worker changes this state under the same lock, so the check may wait while an
        // opening event is being handled.
        client_->LockWrite();
        const bool open = client_->CheckAPIInitialized() == SUCCESS;
        client_->UnlockWrite();
        return open;
    }

    // The sync manager's part in a test: connection data on opening; the
    // synchronised devices' identifiers on completion.
    int32_t OnEvent(TZelkClient* sender, uint8_t kind, int32_t code)
    {
        EXPECT_EQ(kind, 2);
        if (code == 1) {
            // Read when the API opens, so a test that wants another server, port, password or
            // timeout changes these members before StartClient.
            sender->ZelkServer = server_;
            // A port_ of 0 stands for the daemon's own port; another value points the client
            // elsewhere.
            sender->ZelkPort = port_ ? port_ : daemon_->Port();
            sender->ZelkUserName = kUser;
            sender->ZelkPassword = password_;
            sender->ZelkTimeOut = timeOut_;
            sender->ZelkSearchCount = 5000;
        } else if (code == 2) {
            ++completions_;
            // Holds the last run only, while completions_ counts them all. The vector has no lock,
            // so read it once the run is over.
            syncIds_.clear();
            ReturnCodes rc = FAILURE;
            auto cursor = sender->m_NewDevices.As<IEnumerator>();
            auto info = sender->m_NewDevices.As<IInfoObject>();
            cursor->Reset(&rc);
            // After Reset the first Next lands on the first item, so an empty list runs no pass
            // and every item is seen once. Each gives one "number=id" text; a device 5000 without
            // an identifier gives "5000=".
            for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
                com::ComPtr<IDataItem> item;
                info->Get_InfoItem(item.Put());
                BSTR number, id;
                item.As<IHuntDeviceDetails>()->Get_DeviceIdentifier(&number);
                item.As<IHuntDeviceDetails>()->Get_SyncID(&id);
                syncIds_.push_back(std::string(number) + "=" + std::string(id));
            }
        }
        return 0;
    }

    template <class F>
    static bool WaitFor(F done, int seconds = 120)
    {
        // Measured in real time, because the test clock jumps with each wait and would use up the
        // limit at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last look after the deadline, so a condition met during the final pause still
        // counts, and done runs at least once even with a limit of 0.
        return done();
    }

    static uint32_t HandleOf(IUnknown* obj)
    {
        uint32_t handle = 0;
        com::ComPtr<IUnknown>(obj).As<IBaseAutoObject>()->Get_NativeObject(&handle);
        return handle;
    }

    static com::ComPtr<IZelkDeviceSyncRequest> SyncRequest(const std::vector<TDeviceSpec>& devices,
                                                            const std::string& templateDevice,
                                                            bool reActivate = false)
    {
        auto request = CoZelkDeviceSyncRequest::Create();
        request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::SynchronizeDevicesRequest);
        com::ComPtr<IZelkDeviceSyncData> item;
        request->Get_RequestItem(item.Put());
        com::ComPtr<IZelkConnectionData> connection;
        item->Get_ZelkConnectionData(connection.Put());
        connection->Set_ZelkTemplateDevice(templateDevice);
        // Differs from kUser, so an association under the request's user can be told from one
        // under the login user.
        connection->Set_ZelkUserNameForDeviceAssociation("someone-else");
        // A VARIANT_BOOL is true as -1, with all bits set, and false as 0.
        item->Set_ReActivateSource(reActivate ? -1 : 0);
        for (const TDeviceSpec& spec : devices) {
            auto device = CoHuntDeviceDetails::Create();
            device->Set_DeviceIdentifier(spec.Number);
            device->Set_DeviceType(spec.Type);
            device->Set_DeviceUniqueRef(spec.UniqueRef);
            device->Set_SyncID(spec.SyncID);
            device->Set_ValidDevice(spec.Valid ? -1 : 0);
            ReturnCodes rc = FAILURE;
            request.As<IInfoObject>()->ProcessNewInfo(HandleOf(device.Get()),
                                                      DataSourceTypes::HuntDeviceDetailsNativeDataItem, &rc);
            // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
            EXPECT_EQ(rc, SUCCESS);
        }
        return request;
    }

    // A report or status request of the given sub-type, executed.
    com::ComPtr<IZelkSyncReportRequest> Ask(RequestSubTypes subType, ReturnCodes* result = nullptr)
    {
        auto request = CoZelkSyncReportRequest::Create();
        request.As<IRequest>()->Set_RequestSubType(subType);
        const ReturnCodes rc = client_->ExecuteRequest(request.As<IRequest>().Get());
        if (result) *result = rc;
        return request;
    }
    // Each call runs a full status request through the client. A request that yields no item
    // counts as not in progress.
    bool InProgress()
    {
        auto request = Ask(RequestSubTypes::GetSyncStatusRequest);
        com::ComPtr<IZelkSyncReport> item;
        request->Get_RequestItem(item.Put());
        VARIANT_BOOL flag = 0;
        if (item) item->Get_SyncInProgress(&flag);
        return flag != 0;
    }
    // Returns true at once when no sync is running, so call it only after ExecuteRequest has
    // accepted one; false means the sync was still running at the time limit.
    bool WaitSyncDone() { return WaitFor([&] { return !InProgress(); }); }

    // Can differ from what ExecuteRequest returns: a template listing with incomplete connection
    // data returns SUCCESS and leaves INVALID_CONNECTION_DATA here.
    static ReturnCodes LastErrorOf(IUnknown* request)
    {
        ReturnCodes last = SUCCESS;
        com::ComPtr<IUnknown>(request).As<IBaseAutoObject>()->Get_LastError(&last);
        return last;
    }

    // Must name the same folder as the run log setting written in StartSuite, whose backslash also
    // separates folders: "logs\izzarde.log" puts the report in "logs/".
    static std::string ReportFile() { return daemon_->Folder() + "/logs/" + TSyncReportDoc::kFileName; }

    // The report as one line per element, in document order, attributes in
    // their order, times replaced by "T" (empty ones stay empty).
    static std::string Render(const std::string& xml)
    {
        pugi::xml_document document;
        if (!document.load_string(xml.c_str())) return "<not XML>";
        std::string out;
        for (pugi::xml_node element : document.document_element().children()) {
            out += element.name();
            for (pugi::xml_attribute a : element.attributes()) {
                std::string value = a.value();
                const std::string name = a.name();
                // An empty EndTDS is kept, so a running sync shows "EndTDS=" and a finished one
                // "EndTDS=T".
                if ((name == "StartTDS" || name == "EndTDS") && !value.empty()) value = "T";
                out += " " + name + "=" + value;
            }
            // A device entry becomes, for example, "DeviceSync Status=Completed ErrorCode=
            // ErrorDescription= DN:5000 Type:Queue Location".
            for (pugi::xml_node child : element.children()) out += " " + std::string(child.name()) + ":" + child.child_value();
            out += "\n";
        }
        return out;
    }
    static std::string ReportFileText()
    {
        pugi::xml_document document;
        // A missing file and one that does not parse both give an empty text, which Render turns
        // into "<not XML>".
        if (!document.load_file(ReportFile().c_str())) return "";
        std::ostringstream text;
        document.save(text, "", pugi::format_raw | pugi::format_no_declaration);
        return text.str();
    }
    // Asks the client for the report, where ReportFileText reads the disk, so a test can check
    // either side on its own.
    std::string ReportText()
    {
        auto request = Ask(RequestSubTypes::GetSyncReportRequest);
        com::ComPtr<IZelkSyncReport> item;
        request->Get_RequestItem(item.Put());
        BSTR xml;
        if (item) item->Get_SyncReportXML(&xml);
        return xml;
    }

    static inline soapsim::TSoapSimDaemon* daemon_ = nullptr;
    static inline std::string home_;
    static inline com::ComPtr<ISystemInitializer>* si_ = nullptr;
    static inline com::ComPtr<IEnvironmentSettingsMgr>* settings_ = nullptr;

    // Declared before client_, so it is destroyed after it.
    TFastClock clock_;
    com::ComPtr<TZelkClient> client_;
    std::string server_ = "127.0.0.1";
    uint16_t port_ = 0;
    std::string password_ = kPassword;
    int32_t timeOut_ = 5000;
    // Atomic because the completion event counts up on the client's side while the test thread
    // reads it.
    std::atomic<int> completions_{0};
    std::vector<std::string> syncIds_;
};

}  // namespace admin::tests
