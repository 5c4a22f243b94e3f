// Device line records of a directory number logon.
#include "Server/Source/sessions/TClientSessions.h"

#include <charconv>
#include <stdexcept>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "common/ExceptionText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerFixedRecords.h"

namespace server {

namespace {

// These two record types frame the device list: one opens it and the other closes it, also when
// there are no lines in between.
constexpr uint16_t kSetStart = 61;
constexpr uint16_t kSetEnd = 62;

// Strict parse: the whole text must be one decimal integer that fits 32 bits. "3" gives 3 and "-1"
// gives -1, while "", "3a", " 3" and "+3" throw, which the callers turn into a run error.
int32_t LineIndexOf(const std::string& text)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return value;
}

std::string Marker(uint16_t type, int32_t invokeId)
{
    std::string record;
    common::AppendRecordHeader(record, {type, common::rscData, static_cast<uint32_t>(invokeId)});
    return record;
}

}  // namespace

// Builds the start marker, one record for each line and the end marker in a single string and
// sends it with one call. If any line throws, nothing has been sent yet, so the client does not
// get half a list.
void TClientSessions::SendMacAddressesInfo(const std::string& directoryNumber, const std::vector<TDeviceLine>& lines,
                                           TICDClientConn* connection)
{
    if (connection == nullptr) return;
    // The lock covers just the read of the invoke identifier and is let go before the message is
    // built and sent.
    TLockHold connectionHold(*connection);
    const int32_t invokeId = connection->InvokeID;
    connectionHold.Release();
    try {
        Trace({"ICDSSendMacAddressesInfo", "DN:" + directoryNumber, "InvokeID:" + std::to_string(invokeId)});
        std::string message = Marker(kSetStart, invokeId);
        for (const TDeviceLine& line : lines) {
            // The values go by position, so their order must match the record's layout. The line
            // index is parsed and printed again: "007" goes out as "7", and text that is no number
            // stops the whole message.
            common::TFixedRecord record{{common::sfrMacAddressInfo, common::rscData, static_cast<uint32_t>(invokeId)},
                                        {line.DeviceName, line.Extension, line.DeviceDesc, line.PartitionIdentifier,
                                         line.PartitionDesc, line.CSSIdentifier, line.CSSDesc,
                                         std::to_string(LineIndexOf(line.LineIndex))}};
            std::string bytes;
            if (!common::AppendServerFixedRecord(bytes, record)) throw std::logic_error("no layout for record 628");
            message += bytes;
        }
        message += Marker(kSetEnd, invokeId);
        server_.SendToClient(connection, message.data(), static_cast<uint32_t>(message.size()));
    } catch (...) {
        {
            TLockHold connectionHold2(*connection);
            // The request is over for this connection although the list failed, so its kind is
            // reset before the error is reported.
            connection->PendingRequestKind = 0;
        }
        RunError("6555", "0", common::CurrentExceptionText(), Information(connection));
    }
}

// Copies the PBX's details of the chosen line to the connection. Number and device name must both
// match exactly; with no match the connection stays as it was, and with several the last one wins.
void TClientSessions::SetDVNDirNoInfo(const std::string& directoryNumber, const std::string& deviceName,
                                      TICDClientConn* connection, const std::vector<TDeviceLine>* lines)
{
    if (connection == nullptr || lines == nullptr) return;
    try {
        for (const TDeviceLine& line : *lines) {
            if (line.Extension != directoryNumber || line.DeviceName != deviceName) continue;
            // Parsed before the first field is written, so a bad index does not leave this line's
            // details half copied.
            const int32_t index = LineIndexOf(line.LineIndex);
            {
                // A logon's extension check reads it under this lock.
                TLockHold connectionHold(*connection);
                connection->Extension = line.Extension.substr(0, 40);
            }
            // Each text is cut to its own maximum length; shorter text is copied whole.
            connection->MACAddress = line.DeviceName.substr(0, 15);
            connection->DeviceDesc = line.DeviceDesc.substr(0, 128);
            connection->PartitionIdentifier = line.PartitionIdentifier.substr(0, 40);
            connection->PartitionDesc = line.PartitionDesc.substr(0, 50);
            connection->CSSIdentifier = line.CSSIdentifier.substr(0, 40);
            connection->CSSDesc = line.CSSDesc.substr(0, 50);
            connection->Line_Index = index;
        }
    } catch (...) {
        RunError("ICDSSetDVNDirNoInfo", "0", common::CurrentExceptionText(), Information(connection));
    }
}

}  // namespace server
