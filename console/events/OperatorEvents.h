// The main window's sink of the session's agent events: OperatorEvent sends
// each agent event type to its EVT_ routine (the configuration data by its
// sub-type to the three download routines, the keep-alive reply to the
// reset of the missed keep-alive count). Every other type is ignored.
//
// TEventRoutines is the console's set of routines: the configuration
// download, the device snapshot brackets and the keep-alive reply are its
// own; the routines of the other agent events are handed to `Later` when
// one is bound (and dropped otherwise).
//
// MakeDownloadItem copies the record an agent event 17 carries into the
// form the download collects: the key its next block starts after, whether
// it is kept, and the copy.
//
// Main thread only.
#pragma once

#include "console/events/LogonDownload.h"
#include "console/events/TLocalEnvironment.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRuntimeEventsThread.h"

#include <cstdint>

namespace console {

class IEventRoutines {
public:
    virtual ~IEventRoutines() = default;
    virtual void EVT_Process_Connection() = 0;
    virtual void EVT_Process_Confirmation() = 0;
    virtual void EVT_Process_Failure() = 0;
    virtual void EVT_Process_Login() = 0;
    virtual void EVT_Process_Agent_Call(int32_t type) = 0;
    virtual void EVT_Process_Agent_Queue() = 0;
    virtual void EVT_Process_Agent_Status() = 0;
    virtual void EVT_Process_ICD_Queue() = 0;
    virtual void EVT_Process_ANR_Codes() = 0;
    virtual void EVT_Process_Colleague() = 0;
    virtual void EVT_ProcessWallboard() = 0;
    virtual void EVT_ServerInformation(const void* object) = 0;
    virtual void EVT_Process_ConfigurationStart() = 0;
    virtual void EVT_Process_ConfigurationEnd() = 0;
    virtual void EVT_Process_Configuration() = 0;
    virtual void EVT_Process_Device_SnapShot() = 0;
    virtual void EVT_Process_CallDevice_SnapShot() = 0;
    virtual void EVT_Process_Broadcast() = 0;
    virtual void EVT_ServiceStatus(const void* object) = 0;
    virtual void EVT_ProcessRecordChangeEvent() = 0;
    virtual void EVT_ClientVersion() = 0;
    virtual void EVT_Process_MessageDevice_SnapShot() = 0;
    virtual void KeepAliveReply() = 0;
    virtual void EVT_ProcessNewConnection() = 0;
};

// Sends the agent event to its routine; an exception of the routine is
// logged as "TConsoleForm.OperatorEvent".
void OperatorEvent(TConsoleContext& ctx, const TICDAgent& agent, IEventRoutines& routines, int32_t type);

// The record of the current agent event 17; false when it carries none the
// download collects.
bool MakeDownloadItem(const TICDAgent& agent, TDownloadItem& item);

class TEventRoutines final : public IEventRoutines {
public:
    TEventRoutines(TConsoleContext& ctx, const TICDAgent& agent, TRuntimeEventsThread& events,
                   TLogonDownload& download);

    // The routines of the other agent events, when bound.
    IEventRoutines* Later = nullptr;
    // The window parts the device snapshots drive (the phone pictures).
    IRuntimeHost* Host = nullptr;
    // The services' states (service status events).
    TLocalEnvironment* Environment = nullptr;

    // Links one forward destination of a device: the destination's device
    // (made when unknown) takes the device into its forwarded-from list; an
    // empty destination takes it out of the old one's and clears the link.
    void AddForwardDevice(TInternalDevice& device, TInternalDevice*& link, const std::string& destination);

    void EVT_Process_Connection() override;
    void EVT_Process_Confirmation() override;
    void EVT_Process_Failure() override;
    void EVT_Process_Login() override;
    void EVT_Process_Agent_Call(int32_t type) override;
    void EVT_Process_Agent_Queue() override;
    void EVT_Process_Agent_Status() override;
    void EVT_Process_ICD_Queue() override;
    void EVT_Process_ANR_Codes() override;
    void EVT_Process_Colleague() override;
    void EVT_ProcessWallboard() override;
    void EVT_ServerInformation(const void* object) override;
    void EVT_Process_ConfigurationStart() override;
    void EVT_Process_ConfigurationEnd() override;
    void EVT_Process_Configuration() override;
    void EVT_Process_Device_SnapShot() override;
    void EVT_Process_CallDevice_SnapShot() override;
    void EVT_Process_Broadcast() override;
    void EVT_ServiceStatus(const void* object) override;
    void EVT_ProcessRecordChangeEvent() override;
    void EVT_ClientVersion() override;
    void EVT_Process_MessageDevice_SnapShot() override;
    void KeepAliveReply() override;
    void EVT_ProcessNewConnection() override;

private:
    TConsoleContext& ctx_;
    const TICDAgent& agent_;
    TRuntimeEventsThread& events_;
    TLogonDownload& download_;
};

}  // namespace console
