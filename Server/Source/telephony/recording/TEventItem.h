// TEventItem: one event of the recording link: a request queued for the
// recording thread, a timer of that thread, or a record command awaiting the
// recorder's reply. A plain record; the list that holds it owns it, and the
// item owns its data attachment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Server/Source/telephony/recording/TDataAttachment.h"
#include "common/platform/TDateTime.h"

namespace server {
class TICDClientConn;
}

namespace server::recording {

enum TEventItemType : uint8_t {
    eitInitialise = 0,
    eitCheckInterface = 1,
    eitCallRecord = 2,
    eitStopRecord = 3,
    eitShutdown = 5,
};

// "eitInitialise" ...; "eit[n]" for another value.
std::string EventItemTypeName(uint8_t type);

struct TEventItem {
    // The creation time is taken from the process clock.
    explicit TEventItem(uint8_t type);

    common::TDateTime DueTime{0.0};  // 0 until armed
    uint8_t Type;
    int32_t InvokeId = 0;            // of the client's request
    uint32_t Sequence = 0;           // of the command sent for it
    common::TDateTime CreationTime;
    int32_t Sent = 0;
    std::string Device;
    int32_t CallId = -1;
    // The client that asked; never dereferenced by the link, only handed
    // back with the answer. ConnectionUse holds a use of it while the item
    // lives (let go with the item, after its answer or when it is dropped),
    // so that a client that leaves first is not freed under the answer.
    TICDClientConn* Connection = nullptr;
    std::shared_ptr<void> ConnectionUse;
    int32_t AppCallId = -1;
    std::unique_ptr<TDataAttachment> Attachment;
};

}  // namespace server::recording
