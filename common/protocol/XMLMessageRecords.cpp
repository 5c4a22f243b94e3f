/*
 * Builds each request in a local string, where the field offsets count from the record's own
 * start, and then appends it whole, so `out` may already hold other records.
 */
#include "common/protocol/XMLMessageRecords.h"

#include "common/protocol/ClientRecords.h"

namespace common {

void AppendXMLMessageRequest(std::string& out, const TXMLMessageRequest& request)
{
    std::string r;
    AppendRecordHeader(r, {request.RecordType, rscRequest, static_cast<uint32_t>(request.InvokeId)});
    // Zero-filling to the full size first gives every later write its room and leaves the gaps
    // between fields as zeros.
    r.resize(XMLMessageRequestSize, '\0');
    PutFixedText(r, 8, 10, request.ItemReference);
    PutFixedText(r, 18, 10, request.QueueReference);
    PutUInt32(r, 28, static_cast<uint32_t>(request.CallIndex));
    // Four lines of 256 bytes fill 32 to 1055, so the destination starts at 1056.
    for (size_t i = 0; i < request.Lines.size(); ++i) PutFixedText(r, 32 + 256 * i, 256, request.Lines[i]);
    PutFixedText(r, 1056, 41, request.DestinationExtension);
    PutFixedText(r, 1097, 51, request.DestinationGroup);
    r[1148] = request.Urgent ? 1 : 0;
    PutUInt32(r, 1152, static_cast<uint32_t>(request.Priority));
    PutUInt32(r, 1156, static_cast<uint32_t>(request.Timeout));
    PutFixedText(r, 1160, 256, request.ClientData);
    out += r;
}

void AppendXMLTransactionRequest(std::string& out, uint16_t recordType, int32_t invokeId, std::string_view reference)
{
    std::string r;
    AppendRecordHeader(r, {recordType, rscRequest, static_cast<uint32_t>(invokeId)});
    r.resize(XMLTransactionRequestSize, '\0');
    PutFixedText(r, 8, 256, reference);
    out += r;
}

}  // namespace common
