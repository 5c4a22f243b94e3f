/*
 * Turns interface event codes and statuses into printable names, and a status into the error
 * number given to a client; an unknown value still gets a defined result.
 */
#include "Server/Source/telephony/recording/TBaseRecordNode.h"

#include "common/protocol/ICDErrorCodes.h"

namespace server::recording {

const char* InterfaceEventName(int32_t code)
{
    switch (code) {
    case IE_CONNECTION: return "IE_CONNECTION";
    case IE_INSERVICE: return "IE_INSERVICE";
    case IE_CALLRECORD: return "IE_CALLRECORD";
    case IE_RECORDSTOP: return "IE_RECORDSTOP";
    default: return "IE_UNKNOWN";
    }
}

const char* InterfaceStatusName(int32_t status)
{
    switch (status) {
    case IES_SUCCESS: return "IES_SUCCESS";
    case IES_FAILURE: return "IES_FAILURE";
    case IES_COMMSFAIL: return "IES_COMMSFAIL";
    case IES_TIMEOUT: return "IES_TIMEOUT";
    default: return "IES_UNKNOWN";
    }
}

// A recorder reply of "EERR_CALL", for example, reaches here as IES_CALLERROR and becomes
// ICDEC_INVALIDCALLID. IES_FAILURE has no case of its own and shares the default with unknown
// values.
int32_t ClientErrorOfStatus(int32_t status)
{
    switch (status) {
    case IES_SUCCESS: return 0;
    case IES_COMMSFAIL:
    case IES_TIMEOUT: return common::ICDEC_RECORDINTERFACE_FAILURE;
    case IES_CALLERROR: return common::ICDEC_INVALIDCALLID;
    case IES_DEVICEERROR: return common::ICDEC_INVALIDREFERENCE;
    default: return common::ICDEC_RECORDING_FAILURE;
    }
}

}  // namespace server::recording
