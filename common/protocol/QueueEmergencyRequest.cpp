/*
 * Writes and reads one small record by direct offsets, without the field reader and writer
 * classes. Encoding appends, so earlier contents of out survive.
 */
#include "common/protocol/QueueEmergencyRequest.h"

#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace common {

void AppendQueueEmergencyRequest(std::string& out, const TQueueEmergencyRequest& request)
{
    // Zero filling gives the bytes that no call below sets, such as 2 and 3, a fixed value.
    std::string record(QueueEmergencyRequestSize, '\0');
    PutUInt16(record, 0, QueueEmergencyRequestType);
    PutUInt32(record, 4, static_cast<uint32_t>(request.InvokeId));
    PutFixedText(record, 8, 10, request.QueueReference);
    record[18] = static_cast<char>(request.Indicator);
    out += record;
}

bool DecodeQueueEmergencyRequest(std::string_view in, TQueueEmergencyRequest& request)
{
    // Must precede the reads, since in[18] has no bounds check of its own.
    if (in.size() < QueueEmergencyRequestSize) return false;
    request.InvokeId = static_cast<int32_t>(GetUInt32(in, 4));
    request.QueueReference = GetFixedText(in, 8, 10);
    request.Indicator = static_cast<uint8_t>(in[18]);
    return true;
}

}  // namespace common
