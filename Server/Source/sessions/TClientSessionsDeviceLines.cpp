// Device line records of a directory number logon.
#include "Server/Source/sessions/TClientSessions.h"

#include <charconv>
#include <stdexcept>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "common/ExceptionText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace server {

namespace {

constexpr uint16_t kSetStart = 61;
constexpr uint16_t kSetEnd = 62;
constexpr uint16_t kDeviceLine = 628;
constexpr size_t kDeviceLineSize = 384;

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

void TClientSessions::SendMacAddressesInfo(const std::string& directoryNumber, const std::vector<TDeviceLine>& lines,
                                           TICDClientConn* connection)
{
    if (connection == nullptr) return;
    connection->Lock();
    const int32_t invokeId = connection->InvokeID;
    connection->Unlock();
    try {
        Trace({"ICDSSendMacAddressesInfo", "DN:" + directoryNumber, "InvokeID:" + std::to_string(invokeId)});
        std::string message = Marker(kSetStart, invokeId);
        for (const TDeviceLine& line : lines) {
            std::string record;
            common::AppendRecordHeader(record, {kDeviceLine, common::rscData, static_cast<uint32_t>(invokeId)});
            record.resize(kDeviceLineSize, '\0');
            common::PutFixedText(record, 8, 16, line.DeviceName.substr(0, 15));
            common::PutFixedText(record, 24, 41, line.Extension.substr(0, 40));
            common::PutFixedText(record, 65, 129, line.DeviceDesc.substr(0, 128));
            common::PutFixedText(record, 194, 41, line.PartitionIdentifier.substr(0, 40));
            common::PutFixedText(record, 235, 51, line.PartitionDesc.substr(0, 50));
            common::PutFixedText(record, 286, 41, line.CSSIdentifier.substr(0, 40));
            common::PutFixedText(record, 327, 51, line.CSSDesc.substr(0, 50));
            common::PutUInt32(record, 380, static_cast<uint32_t>(LineIndexOf(line.LineIndex)));
            message += record;
        }
        message += Marker(kSetEnd, invokeId);
        server_.SendToClient(connection, message.data(), static_cast<uint32_t>(message.size()));
    } catch (...) {
        connection->Lock();
        connection->PendingRequestKind = 0;
        connection->Unlock();
        RunError("6555", "0", common::CurrentExceptionText(), Information(connection));
    }
}

void TClientSessions::SetDVNDirNoInfo(const std::string& directoryNumber, const std::string& deviceName,
                                      TICDClientConn* connection, const std::vector<TDeviceLine>* lines)
{
    if (connection == nullptr || lines == nullptr) return;
    try {
        for (const TDeviceLine& line : *lines) {
            if (line.Extension != directoryNumber || line.DeviceName != deviceName) continue;
            const int32_t index = LineIndexOf(line.LineIndex);
            connection->Extension = line.Extension.substr(0, 40);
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
