// Codec of the records about the server and a client's standing: server
// information 20 (header + "ServerInformation" component image), agent
// location 107, client module version 241 (request and reply share one
// layout) and permission information 250. Explicit offsets, little-endian;
// decoders check every length against the bytes given and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/TICDServerInformation.h"

namespace common {

enum TServerRecordType : uint16_t {
    srtServerInformation = 20,
    srtAgentLocation = 107,
    srtModuleVersion = 241,
    srtPermissionInformation = 250,
};

inline constexpr size_t AgentLocationRecordSize = 56;
inline constexpr size_t ModuleVersionHeadSize = 12;
inline constexpr size_t PermissionInformationRecordSize = 40;

// Record 20: the header, then the component image.
void AppendServerInformationRecord(std::string& out, const TRecordHeader& header,
                                   const TICDServerInformation& information);
// Reads record 20 from the front of `in` into `information` (a fresh
// component); `consumed` is the record's length.
bool DecodeServerInformationRecord(std::string_view in, TRecordHeader& header, TICDServerInformation& information,
                                   size_t& consumed);

// Record 107.
struct TAgentLocationRecord {
    TRecordHeader Header{srtAgentLocation, rscReply, 0};
    int32_t DestinationKind = 0;     // 8
    std::string DestinationNumber;   // char[41] at 12
};
void AppendAgentLocationRecord(std::string& out, const TAgentLocationRecord& record);
bool DecodeAgentLocationRecord(std::string_view in, TAgentLocationRecord& record);

// Record 241. In the request Name is the module name and Version the
// client's current version; in the reply Name is the full path of the setup
// file and Version the available version. Both texts carry a 16-bit length.
struct TModuleVersionRecord {
    TRecordHeader Header{srtModuleVersion, rscRequest, 0};
    uint16_t Reserved = 0;  // 10: the reply repeats the request's bytes
    std::string Name;
    std::string Version;
};
// False (nothing appended) when the texts do not fit the 16-bit counts.
bool AppendModuleVersionRecord(std::string& out, const TModuleVersionRecord& record);
// The record's length from its head: 12 + n; 0 when fewer than 12 bytes.
size_t ModuleVersionRecordLength(std::string_view in);
// False when the head is short, the type differs, 12 + n runs past `in` or
// a text runs past n.
bool DecodeModuleVersionRecord(std::string_view in, TModuleVersionRecord& record);

// Record 250.
struct TPermissionInformationRecord {
    TRecordHeader Header{srtPermissionInformation, rscData, 0};
    std::string CommunityReference;   // char[10] at 8
    std::string PermissionReference;  // char[10] at 18
    std::string AgentReference;       // char[10] at 28
    uint8_t Take = 0;                 // 38: 1 take, 0 drop
    uint8_t Link = 0;                 // 39
};
void AppendPermissionInformationRecord(std::string& out, const TPermissionInformationRecord& record);
bool DecodePermissionInformationRecord(std::string_view in, TPermissionInformationRecord& record);

}  // namespace common
