// Recording fakes of the runtime events scheduler's seams: the server
// link it checks and the main window parts it drives.
#pragma once

#include "console/model/TRuntimeEventsThread.h"

#include <map>
#include <string>
#include <vector>

namespace console::testing {

// The test sets the fields to choose how the link behaves. Requests are counted and recorded even
// when the result set for them is a failure.
class TFakeRuntimeLink : public IRuntimeLink {
public:
    bool connected = true;
    bool loggedIn = true;
    int32_t keepAliveResult = 0;
    int32_t probeResult = 0;
    int keepAlives = 0;
    std::vector<std::string> probes;
    bool Connected() const override { return connected; }
    bool LoggedIn() const override { return loggedIn; }
    // The number is raised before it is handed out, so the first request gets id 1 and the second
    // 2, whatever `keepAliveResult` says.
    int32_t KeepAliveRequest(int32_t& invokeId) override
    {
        invokeId = ++keepAlives;
        return keepAliveResult;
    }
    // Kind 1 to host "srv" on port 5000 is recorded as "1 srv:5000".
    int32_t NewConnectionRequest(int32_t kind, const std::string& host, uint16_t port) override
    {
        probes.push_back(std::to_string(kind) + " " + host + ":" + std::to_string(port));
        return probeResult;
    }
};

class TFakeRuntimeHost : public IRuntimeHost {
public:
    std::vector<std::string> calls;
    // Devices by number; a snapshot of another number finds none.
    std::map<std::string, int> devices;
    void ProcessLostConnection() override { calls.push_back("LostConnection"); }
    void CallFiltersAvailable() override { calls.push_back("FiltersAvailable"); }
    void ShowOutOfServicePicture(bool shown) override { calls.push_back(shown ? "OOS shown" : "OOS hidden"); }
    bool unavailableShowing = false;
    // Keeps the flag in step with the last call, so UnavailableFormShowing answers as a real form
    // would.
    void ShowUnavailableForm(bool show) override
    {
        unavailableShowing = show;
        calls.push_back(show ? "Unavailable shown" : "Unavailable closed");
    }
    bool UnavailableFormShowing() const override { return unavailableShowing; }
    // The entry is written before the lookup, so a snapshot of an unknown device is recorded too.
    // The lookup uses find, since indexing the map would add the missing number; the value counts
    // the snapshots a device took.
    bool ApplySnapShot(const TRuntimeSnapShot& snapShot) override
    {
        calls.push_back("Apply " + snapShot.DeviceNumber());
        auto it = devices.find(snapShot.DeviceNumber());
        if (it == devices.end()) return false;
        ++it->second;
        return true;
    }
};

}  // namespace console::testing
