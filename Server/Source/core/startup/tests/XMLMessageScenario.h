// The demo system with the simulated paging library running, for the end-to-
// end tests of pages: a service queue row for the replies about no call, and
// the library's start in a system that started without it.
#pragma once

#include <memory>
#include <string>

#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "tools/pagingsim/TPagingSimControl.h"
#include "BrenvoTestPaths.h"

namespace server::firstcall {

// Where replies about no call wait.
inline constexpr const char* kServiceQueue =
    "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
    "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
    "select 'QUE000102', 'Demo Service', 'SRVQ', 1, 'Y', 'L', 'N', 'TEL', 0 "
    "where not exists (select 1 from Queue_Details where Queue_Unique_Ref = 'QUE000102')";

// The demo system's two databases, embedded in its program folder.
inline void FillSQLiteDemo(TICDDatabases& d, const std::string& folder)
{
    common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
    common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
}

// The start finds no library in the program folder and stops the message
// service; with the library put there, a new start runs it. (A library an
// earlier test of the process loaded is found by its name: then the first
// start runs it already.) The library's control socket must be named
// ($PAGINGSIM_SOCKET) before.
inline ::testing::AssertionResult StartPagingLibrary(TDemoSystem& s)
{
    uint8_t status = paging::mssUnknown;
    if (!s.RouterSees([&](TICDEnvironment& r) {
            status = r.PagingStatus.load();
            return status == paging::mssStopped || status == paging::mssRunning;
        }))
        return ::testing::AssertionFailure() << "the service neither stopped nor ran\n" << s.Trace();
    if (status == paging::mssRunning) return ::testing::AssertionSuccess();
    fs::copy_file(XMLMESSAGESERVICE_PATH, s.folder + "libXMLMessageService.so");
    TICDEnvironment& router = *s.startup->Router();
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    auto event = router.NewEvent(teMessageRequest);
    event->Value.Set(std::move(start));
    router.PostEvent(std::move(event));
    if (!s.RouterSees([](TICDEnvironment& r) { return r.PagingStatus.load() == paging::mssRunning; }))
        return ::testing::AssertionFailure() << "the service did not run with its library\n" << s.Trace();
    return ::testing::AssertionSuccess();
}

// A phone given to the running library as the directory's load gives it
// (the demo system's directory has no entries), then reported capable and
// in service by the library.
inline ::testing::AssertionResult CapablePhoneAtTheLibrary(TDemoSystem& s, pagingsim::TPagingSimControl& paging,
                                                          const std::string& number)
{
    if (!s.RouterSees([&](TICDEnvironment& r) {
            return r.Paging() && r.Paging()->TPGUpdateDeviceConfiguration(number, "", "", "") == 0;
        }))
        return ::testing::AssertionFailure() << "the library did not take the phone " << number;
    if (paging.Command({"phone", "number=" + number, "capable=1", "service=1"}).Rc != 0)
        return ::testing::AssertionFailure() << "pagingsim phone failed";
    if (!s.RouterSees([&](TICDEnvironment& r) {
            TDeviceQueueItem* d = r.DeviceList().FindDevice(number.c_str());
            return d && d->MessageReplyFlags[1];
        }))
        return ::testing::AssertionFailure() << "the router did not see the phone capable\n" << s.Trace();
    return ::testing::AssertionSuccess();
}

// The demo system with every device monitored, the paging library running
// and the phone `number` capable and in service at it.
inline ::testing::AssertionResult PagingWithCapablePhone(TDemoSystem& s, pagingsim::TPagingSimControl& paging,
                                                        const std::string& number)
{
    if (!s.AllMonitored()) return ::testing::AssertionFailure() << "not every device is monitored";
    if (::testing::AssertionResult started = StartPagingLibrary(s); !started) return started;
    return CapablePhoneAtTheLibrary(s, paging, number);
}

}  // namespace server::firstcall
