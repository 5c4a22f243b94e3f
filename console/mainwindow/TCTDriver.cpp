/*
 * Connects the console to the telephony driver through the TTSAPI wrapper: finds and logs in to
 * the driver, passes its events on, and shuts it down. The wrapper's hooks run on the driver's
 * thread, so they only post a copy of the record to the main loop, where the handlers do the work.
 * Start sets the hooks, logs in and adjusts one environment property; Stop undoes this and drops
 * the wrapper. A null api_ therefore means stopped, and the methods that can run later test for
 * it. Most of them also do nothing when the server does the call control.
 */
#include "console/mainwindow/TCTDriver.h"

#include "console/events/CallEventTrace.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TRegistryObject.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>

namespace console {

namespace {

// Puts the label inside the quotes with its value, so that both form one field of the log line.
std::string Field(const std::string& label, const std::string& value) { return Quoted(label + value); }

// The field of the environment property that the console sets after its
// login, and the value it sets.
constexpr size_t kEnvPropertyOffset = 24;
constexpr int32_t kEnvPropertyValue = 256;
// Stops the build if the record's layout moves the field away from byte 24, where the value would
// otherwise land in a different one.
static_assert(offsetof(TTAPIEnvironmentProperty, RequestProcessingOverride) == kEnvPropertyOffset);

}  // namespace

// Makes just the wrapper; no hook is set and no login is made before Start.
TCTDriver::TCTDriver(TConsoleContext& ctx, std::string programFolder)
    : ctx_(ctx), api_(std::make_unique<common::TTSAPI>(std::move(programFolder)))
{
}

// Stop can throw, for instance while logging, and an exception must not leave a destructor. After
// an earlier Stop the call does nothing.
TCTDriver::~TCTDriver()
{
    try {
        Stop();
    } catch (...) {
    }
}

// Quotes the tag but not the fields, so callers pass fields that are already quoted and joined by
// commas.
void TCTDriver::Log(const std::string& tag, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted(tag) + "," + fields);
}

// Runs the task later on the main loop, or drops it when there is no loop. The task holds its own
// share of the alive flag, so the flag can still be read after this object is gone. The flag is a
// plain bool that the posted tasks read on the main loop, so Stop belongs on that thread.
void TCTDriver::ToMainLoop(std::function<void()> task)
{
    if (!ctx_.MainLoop) return;
    std::shared_ptr<bool> alive = alive_;
    ctx_.MainLoop->Post([alive, task = std::move(task)] {
        if (*alive) task();
    });
}

// Returns 0 after a login and 1 when the login fails. The hooks are set before the login, so
// events that arrive during it are not missed. It needs the wrapper, which Stop drops, so a
// stopped object cannot be started again.
int TCTDriver::Start()
{
    static const std::string tag = "TConsoleForm.Initialize_App";
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    // The wrapper copies each record on the driver's thread; the copy goes
    // to the main loop by value.
    api_->SetDeviceEventHook([this](const TTAPILineEvent& event) {
        ToMainLoop([this, event] { CallDeviceEvent(event); });
    });
    api_->SetSystemEventHook([this](const TTAPIEnvironmentEvent& event) {
        ToMainLoop([this, event] { OnCTIEnvEvent(event); });
    });
    api_->SetConfirmationHook([this](const TTAPIConfirmation& confirmation) {
        ToMainLoop([this, confirmation] { OnCTIConfEvent(confirmation); });
    });

    // Which variants are installed; there is no window handle to pass, the
    // names come back as a list.
    Log(tag, Quoted("TEnumServers(0)"));
    drivers_.clear();
    // A failed enumeration is logged but does not end the start; the login then uses whatever
    // driver name the settings hold.
    const int32_t found = api_->EnumServers(&drivers_);
    Log(tag, Quoted("TEnumServers - " + std::string(found == 0 ? "SUCCESS" : "FAILURE")));
    // A single installed driver replaces the configured name. With several, the 2.x name is taken
    // if it is listed; with none, or without that name, the setting stays as it was.
    if (drivers_.size() == 1) {
        s.CTDriverName = drivers_.front();
    } else {
        // This platform takes the 2.x interface when both are there.
        for (const std::string& name : drivers_)
            if (name == common::TTSAPI::kDriver2xName) s.CTDriverName = name;
    }

    Log(tag, Quoted("TLoginServer(0,," + s.CTDriverName + "," + kApplicationName + ")"));
    // A station login: no user and no password.
    const int32_t result = api_->LoginServer(0, "", kApplicationName, s.CTDriverName, "");
    Log(tag, Quoted("TLoginServer - " + GP_GetCTResult(result)));
    if (api_->Loaded()) Log(tag, Quoted("CT driver loaded from " + api_->LoadedPath()));
    if (result != 0) return 1;
    // Done after the login and without a result: if the property cannot be set, that is logged and
    // the start still counts as successful.
    GP_SetCTEnvProperty();
    return 0;
}

// The order matters. The alive flag is cleared so that tasks already queued do nothing, then the
// hooks are removed so that no new ones come, and then the monitors are stopped while the login
// that they belong to still stands. A second call returns at once.
void TCTDriver::Stop()
{
    if (!api_) return;
    *alive_ = false;
    // Unhooked first: once a setter returns no call of the old hook is
    // under way, so nothing reaches this object after it.
    api_->SetDeviceEventHook({});
    api_->SetSystemEventHook({});
    api_->SetConfirmationHook({});
    api_->SetErrorHook({});
    static const std::string tag = "TConsoleForm.UnInitialize_App";
    if (api_->IsLoggedIn()) {
        Log(tag, Quoted("MonitorStopAll"));
        const int32_t stopped = api_->StopMonitorAll();
        Log(tag, Quoted("MonitorStopAll - " + GP_GetCTResult(stopped)));
        Log(tag, Quoted("TLogOutServer"));
        const int32_t out = api_->LogoutServer();
        Log(tag, Quoted("TLogOutServer - " + GP_GetCTResult(out)));
    }
    // From here on the null pointer tells the other methods that the driver is gone.
    api_.reset();
}

// An empty hook turns the driver's error reports off. When on, the number and a copy of the text
// go to the main loop, since the reference may not outlive the hook call.
void TCTDriver::SetDebugLogging(bool on)
{
    if (!api_) return;
    if (!on) {
        api_->SetErrorHook({});
        return;
    }
    api_->SetErrorHook([this](int32_t number, const std::string& text) {
        ToMainLoop([this, number, text] { LogCTDebug(number, text); });
    });
}

// Passes call events on to the console's call handling. An event without a call id is ignored, as
// is any process type other than a normal state or an information change.
void TCTDriver::CallDeviceEvent(const TTAPILineEvent& event)
{
    try {
        // Tested here and not in the hook, because the event waited in the queue and the login may
        // have ended meanwhile.
        if (!api_ || ctx_.G_Operator_Registry->ServerBasedCallControl || !api_->IsLoggedIn()) return;
        if (event.CallID == 0) return;
        if (event.ProcessType != PEVT_NORMAL_STATE && event.ProcessType != PEVT_INFORMATION_CHANGE) return;
        if (ProcessCTCallEvent) ProcessCTCallEvent(event);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.CallDeviceEvent") + "," + Quoted(e.what()));
    }
}

void TCTDriver::OnCTIEnvEvent(const TTAPIEnvironmentEvent& event)
{
    static const std::string tag = "TConsoleForm.OnCTIEnvEvent";
    try {
        if (!api_ || ctx_.G_Operator_Registry->ServerBasedCallControl || !api_->IsLoggedIn()) return;
        Log(tag, Field("ST:", GP_GetCTEnvSystemType(event.Class)) + "," +
                     Field("ET:", GP_GetCTEnvEventType(event.Code)) + "," + Field("D:", FieldText(event.Device)) +
                     "," + Field("Event Status:", GP_GetEnvEventStatus(event.Status)));
        // A monitor has just come on, so the state of its device is asked for; calls that were
        // there before the monitor would otherwise raise no event.
        if (event.Class == SEVT_MONITOR && event.Code == EEVT_ON) {
            Log(tag, Quoted("PostMessage(0,WM_SNAPSHOTDEVICE,0,0)"));
            if (PostSnapshotDevice) PostSnapshotDevice();
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
    }
}

// Confirmations are just logged; nothing here waits for one or matches it to its request.
void TCTDriver::OnCTIConfEvent(const TTAPIConfirmation& c)
{
    try {
        Log("OnCTIConfEvent", Field("InvokeID:", std::to_string(c.InvokeID)) + "," +
                                  Field("Status:", GP_GetCTResult(c.Status)) + "," +
                                  Field("Error:", std::to_string(c.Error)));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.OnCTIConfEvent") + "," + Quoted(e.what()));
    }
}

// Exceptions are swallowed without a log entry, since the log itself is what would have failed.
void TCTDriver::LogCTDebug(int32_t number, const std::string& text)
{
    try {
        if (ctx_.G_Operator_Registry->ServerBasedCallControl) return;
        ctx_.Log.WriteDebugLog(std::to_string(number) + " - " + text);
    } catch (...) {
    }
}

// Reads the driver's environment record, changes one field and hands the record back. When the
// driver gives no record, nothing is set.
void TCTDriver::GP_SetCTEnvProperty()
{
    static const std::string tag = "GP_SetCTEnvProperty";
    try {
        if (!api_ || ctx_.G_Operator_Registry->ServerBasedCallControl) return;
        Log(tag, Quoted("TGetEnvironmentProperty"));
        const TTAPIEnvironmentProperty* current = api_->GetEnvironmentProperty();
        if (!current) return;
        // Changed in a copy: the driver's own record is only written through
        // its setter.
        TTAPIEnvironmentProperty property = *current;
        // Overwrites the four bytes 24 to 27 with the value 256; the rest of the record goes back
        // as the driver gave it.
        std::memcpy(reinterpret_cast<char*>(&property) + kEnvPropertyOffset, &kEnvPropertyValue,
                    sizeof kEnvPropertyValue);
        Log(tag, Quoted("TSetEnvironmentProperty"));
        const int32_t result = api_->SetEnvironmentProperty(property);
        Log(tag, Quoted("TSetEnvironmentProperty - " + GP_GetCTResult(result)));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("GP_SetCTEnvProprty") + "," + Quoted(e.what()));
    }
}

// Asks the driver for the present state of a device. The result is logged and not returned, so the
// caller does not learn of a failure.
void TCTDriver::WMSNAPSHOTDEVICE(const std::string& device)
{
    static const std::string tag = "TConsoleForm.WMSNAPSHOTDEVICE";
    try {
        if (!api_ || ctx_.G_Operator_Registry->ServerBasedCallControl) return;
        Log(tag, Quoted("TSnapshotDeviceState(" + device + ")"));
        const int32_t result = api_->SnapshotDeviceState(device);
        Log(tag, Quoted("TSnapshotDeviceState - " + GP_GetCTResult(result)));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(tag) + "," + Quoted(e.what()));
    }
}

}  // namespace console
