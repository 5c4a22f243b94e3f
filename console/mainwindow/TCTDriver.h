// TCTDriver: the console's call control through the CTI driver library
// ("Server Based Call Control" NO). It owns the driver wrapper, finds which
// driver variants are installed, logs the console in to the chosen one and,
// at the end, stops monitoring and logs out when the driver reports a login.
//
// The driver calls back on its own thread. Each callback's record is copied
// there (by the wrapper) and the copy is posted to the main loop, where the
// sinks run one at a time in the order the driver delivered them; nothing
// of the console's lists is touched on the driver's thread. Once Stop has
// run (or the object is gone) no posted copy reaches a sink and no hook of
// the wrapper calls back.
// Main thread only, except the wrapper's hooks.
#pragma once

#include "common/SeamMembers.h"
#include "console/events/CTCallEvents.h"
#include "console/model/TConsoleContext.h"

#include "common/platform/cti/TTSAPI.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace console {

class TCTDriver {
public:
    // `programFolder`: where the driver files are looked for first; empty
    // for the folder of the running program.
    TCTDriver(TConsoleContext& ctx, std::string programFolder);
    ~TCTDriver();
    TCTDriver(const TCTDriver&) = delete;
    TCTDriver& operator=(const TCTDriver&) = delete;

    static constexpr const char* kApplicationName = "Vodevorir Console";

    common::TTSAPI& Api() { return *api_; }

    // The start-up's driver steps: hooks the sinks, lists the installed
    // variants, chooses the driver ("CT Driver Name" follows the only one, or
    // the 2.x one when both are there; none leaves it), logs in to it and
    // adjusts its environment property. 0 when the driver accepted the
    // login, 1 otherwise.
    int Start();
    // The shut-down's driver step: no sink runs any more; while the driver
    // reports a login, monitoring stops and the console logs out. The
    // wrapper itself goes with this object.
    void Stop();
    // The driver's debug messages to the CT debug log (on) or nowhere.
    void SetDebugLogging(bool on);
    // The names of the variants found by Start.
    const std::vector<std::string>& Drivers() const { return drivers_; }

    // The sinks, on the main loop.
    void CallDeviceEvent(const TTAPILineEvent& event);
    void OnCTIEnvEvent(const TTAPIEnvironmentEvent& event);
    void OnCTIConfEvent(const TTAPIConfirmation& confirmation);
    void LogCTDebug(int32_t number, const std::string& text);
    // After the login: the driver's environment property at byte offset 24
    // becomes 256.
    void GP_SetCTEnvProperty();
    // The device snapshot message: asks the driver for the device's state.
    void WMSNAPSHOTDEVICE(const std::string& device);

    // A call event for the operator's device (classes 102 and 110 with a
    // call); bound by the main window.
    std::function<void(const TTAPILineEvent&)> ProcessCTCallEvent;
    // Posts the device snapshot message; bound by the main window.
    std::function<void()> PostSnapshotDevice;
    // The hooks the window binds (checked at start-up in driver mode).
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(ProcessCTCallEvent), BRENVO_SEAM(PostSnapshotDevice)}; }

private:
    void Log(const std::string& tag, const std::string& fields);
    // Runs `task` on the main loop unless the driver has stopped by then.
    void ToMainLoop(std::function<void()> task);

    TConsoleContext& ctx_;
    std::unique_ptr<common::TTSAPI> api_;
    std::vector<std::string> drivers_;
    // Cleared by Stop on the main loop, read there by every posted copy.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace console
