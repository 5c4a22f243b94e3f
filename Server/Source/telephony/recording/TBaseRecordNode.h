// TBaseRecordNode: what the recording environment and the recording thread
// need of a node that speaks to one kind of call recording system, with the
// interface event codes, statuses and data kinds that a node reports. A node
// guards its sequence numbering and its fail-all with its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Server/Source/telephony/recording/TDataAttachment.h"
#include "Server/Source/telephony/recording/TEventItem.h"
#include "common/platform/FireEvent.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server::recording {

class TRecordThread;

enum TInterfaceEventCode : int32_t {
    IE_CONNECTION = 0,
    IE_INSERVICE = 1,
    IE_CALLRECORD = 2,
    IE_RECORDSTOP = 3,
};

enum TInterfaceEventStatus : int32_t {
    IES_SUCCESS = 0,
    IES_FAILURE = 1,
    IES_COMMSFAIL = 2,
    IES_TIMEOUT = 3,
    // From the recorder's error texts; they have no name of their own.
    IES_CALLERROR = 4,
    IES_DEVICEERROR = 5,
};

enum TEventDataKind : int32_t {
    EDT_NONE = 0,
    EDT_TEXT = 1,
    EDT_INTEGER = 2,
};

// "IE_CONNECTION" ...; "IE_UNKNOWN" for another value.
const char* InterfaceEventName(int32_t code);
// "IES_SUCCESS" ... "IES_TIMEOUT"; "IES_UNKNOWN" for another value.
const char* InterfaceStatusName(int32_t status);

struct TEventData {
    int32_t Kind = EDT_NONE;
    std::string Text;
    int32_t Integer = 0;
};

// (client connection, event code, attachment or nullptr, data, invoke id, status)
using TInterfaceEvent = std::function<void(TICDClientConn* connection, int32_t code,
                                           const TDataAttachment* attachment, const TEventData& data,
                                           int32_t invokeId, int32_t status)>;

class TBaseRecordNode {
public:
    virtual ~TBaseRecordNode() = default;

    virtual void SetDebugEvent(common::TDebugEvent handler) = 0;
    virtual void SetInterfaceEvent(TInterfaceEvent handler) = 0;
    virtual bool IsConnected() const = 0;
    virtual void Configuration() = 0;
    virtual void Init() = 0;
    // True when the command went out (or was queued by the TCP client).
    virtual bool StartRecording(TEventItem& item) = 0;
    virtual void StopRecording(TEventItem& item) = 0;
    virtual void StartCallIntrude(TEventItem& item) = 0;
    virtual void StopCallIntrude(TEventItem& item) = 0;
    virtual void Poll() = 0;
    virtual void ProcessResponseExpiry(TEventItem& item) = 0;
    virtual TRecordThread* GetThread() = 0;

protected:
    TRankedMutex<TLockRank::RecordNode> Lock;
};

}  // namespace server::recording

namespace server::recording {

// The client's answer to a record request that ended with the status: 0 for
// a confirmation (IES_SUCCESS), else the error code of the failure record.
int32_t ClientErrorOfStatus(int32_t status);

}  // namespace server::recording
