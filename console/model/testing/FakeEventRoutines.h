// A recording fake of the EVT_ routines the agent events go to: each call is
// recorded as the routine's name (with its argument where it has one).
#pragma once

#include "console/events/OperatorEvents.h"

#include <string>
#include <vector>

namespace console::testing {

// Each override does nothing but append its text, so a test sees which routines an event reached,
// how often and in what order, without any event being processed. The texts repeat the method
// names letter by letter, including those without the second underscore, such as
// EVT_ProcessWallboard.
class TFakeEventRoutines : public IEventRoutines {
public:
    // Not guarded by a lock, so the routines and the test's reading of it belong on one thread.
    std::vector<std::string> calls;
    void EVT_Process_Connection() override { calls.push_back("EVT_Process_Connection"); }
    void EVT_Process_Confirmation() override { calls.push_back("EVT_Process_Confirmation"); }
    void EVT_Process_Failure() override { calls.push_back("EVT_Process_Failure"); }
    void EVT_Process_Login() override { calls.push_back("EVT_Process_Login"); }
    // The type follows the name in decimal, so type 3 is recorded as "EVT_Process_Agent_Call 3".
    void EVT_Process_Agent_Call(int32_t type) override
    {
        calls.push_back("EVT_Process_Agent_Call " + std::to_string(type));
    }
    void EVT_Process_Agent_Queue() override { calls.push_back("EVT_Process_Agent_Queue"); }
    void EVT_Process_Agent_Status() override { calls.push_back("EVT_Process_Agent_Status"); }
    void EVT_Process_ICD_Queue() override { calls.push_back("EVT_Process_ICD_Queue"); }
    void EVT_Process_ANR_Codes() override { calls.push_back("EVT_Process_ANR_Codes"); }
    void EVT_Process_Colleague() override { calls.push_back("EVT_Process_Colleague"); }
    void EVT_ProcessWallboard() override { calls.push_back("EVT_ProcessWallboard"); }
    // Only whether a pointer came is recorded. It is never followed, so a test may pass the
    // address of anything. The std::string is needed because two character pointers cannot be
    // added.
    void EVT_ServerInformation(const void* object) override
    {
        calls.push_back(std::string("EVT_ServerInformation") + (object ? " object" : ""));
    }
    void EVT_Process_ConfigurationStart() override { calls.push_back("EVT_Process_ConfigurationStart"); }
    void EVT_Process_ConfigurationEnd() override { calls.push_back("EVT_Process_ConfigurationEnd"); }
    void EVT_Process_Configuration() override { calls.push_back("EVT_Process_Configuration"); }
    void EVT_Process_Device_SnapShot() override { calls.push_back("EVT_Process_Device_SnapShot"); }
    void EVT_Process_CallDevice_SnapShot() override { calls.push_back("EVT_Process_CallDevice_SnapShot"); }
    void EVT_Process_Broadcast() override { calls.push_back("EVT_Process_Broadcast"); }
    // Works as EVT_ServerInformation does: " object" is added for a non-null pointer, and the bare
    // name stands for null.
    void EVT_ServiceStatus(const void* object) override
    {
        calls.push_back(std::string("EVT_ServiceStatus") + (object ? " object" : ""));
    }
    void EVT_ProcessRecordChangeEvent() override { calls.push_back("EVT_ProcessRecordChangeEvent"); }
    void EVT_ClientVersion() override { calls.push_back("EVT_ClientVersion"); }
    void EVT_Process_MessageDevice_SnapShot() override { calls.push_back("EVT_Process_MessageDevice_SnapShot"); }
    // Only the call is noted; no reply goes out.
    void KeepAliveReply() override { calls.push_back("KeepAliveReply"); }
    void EVT_ProcessNewConnection() override { calls.push_back("EVT_ProcessNewConnection"); }
};

}  // namespace console::testing
