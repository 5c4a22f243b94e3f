/*
 * Converts four server records between structs and their wire bytes. The append functions add to
 * the end of a string that may already hold other records, so offsets count from the position
 * where the new record begins. The decoders check type and size first and then read from the same
 * offsets, which makes each pair a single layout that has to be changed on both sides together.
 */
#include "common/protocol/ServerRecords.h"

#include <span>
#include <vector>

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"

namespace common {

// The header is written as given, type included; DecodeServerInformationRecord accepts the result
// only if that type is srtServerInformation.
void AppendServerInformationRecord(std::string& out, const TRecordHeader& header,
                                   const TICDServerInformation& information)
{
    std::vector<uint8_t> image;
    WriteComponentImage(information, image);
    AppendRecordHeader(out, header);
    out.append(reinterpret_cast<const char*>(image.data()), image.size());
}

// The header goes into a local first, so header and consumed stay unchanged on failure. The
// component is handed directly to the image reader and has no such protection, hence the need for
// a fresh one.
bool DecodeServerInformationRecord(std::string_view in, TRecordHeader& header, TICDServerInformation& information,
                                   size_t& consumed)
{
    TRecordHeader read;
    if (!DecodeRecordHeader(in, read) || read.RecordType != srtServerInformation) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(in.data()) + RecordHeaderSize;
    size_t used = 0;
    std::string error;
    if (!ReadComponentImage(information, std::span<const uint8_t>(data, in.size() - RecordHeaderSize), used, error))
        return false;
    header = read;
    consumed = RecordHeaderSize + used;
    return true;
}

void AppendAgentLocationRecord(std::string& out, const TAgentLocationRecord& r)
{
    // The result is an index, not a pointer, so it stays valid when the string reallocates.
    const size_t at = BeginFixedRecord(out, r.Header, AgentLocationRecordSize);
    PutUInt32(out, at + 8, static_cast<uint32_t>(r.DestinationKind));
    PutFixedText(out, at + 12, 41, r.DestinationNumber);
}

bool DecodeAgentLocationRecord(std::string_view in, TAgentLocationRecord& r)
{
    if (!CheckFixedRecord(in, srtAgentLocation, AgentLocationRecordSize, r.Header)) return false;
    r.DestinationKind = static_cast<int32_t>(GetUInt32(in, 8));
    r.DestinationNumber = GetFixedText(in, 12, 41);
    return true;
}

bool AppendModuleVersionRecord(std::string& out, const TModuleVersionRecord& r)
{
    // Counts two 16-bit lengths plus both texts: names of 3 and 3 bytes give n = 10 and a record
    // of 22 bytes. Checking before anything is appended keeps out untouched on failure.
    const size_t n = 4 + r.Name.size() + r.Version.size();
    if (r.Name.size() > 0xFFFF || r.Version.size() > 0xFFFF || n > 0xFFFF) return false;
    const size_t at = BeginFixedRecord(out, r.Header, ModuleVersionHeadSize);
    PutUInt16(out, at + 8, static_cast<uint16_t>(n));
    PutUInt16(out, at + 10, r.Reserved);
    for (const std::string* text : {&r.Name, &r.Version}) {
        const size_t p = out.size();
        out.append(2, '\0');
        PutUInt16(out, p, static_cast<uint16_t>(text->size()));
        out.append(*text);
    }
    return true;
}

// Looks only at the count, not at the type or at whether the body is there, so the result may
// exceed in.size(); the decoder makes that comparison itself.
size_t ModuleVersionRecordLength(std::string_view in)
{
    if (in.size() < ModuleVersionHeadSize) return 0;
    return ModuleVersionHeadSize + GetUInt16(in, 8);
}

bool DecodeModuleVersionRecord(std::string_view in, TModuleVersionRecord& r)
{
    TRecordHeader header;
    if (!CheckFixedRecord(in, srtModuleVersion, ModuleVersionHeadSize, header)) return false;
    const size_t length = ModuleVersionRecordLength(in);
    if (length > in.size()) return false;
    // Cutting the view to this record keeps a text length from reaching into whatever follows it.
    const std::string_view body = in.substr(ModuleVersionHeadSize, length - ModuleVersionHeadSize);
    size_t at = 0;
    std::string texts[2];
    for (std::string& text : texts) {
        // The subtraction cannot wrap, because at moves only over bytes already checked. Both
        // texts are collected before r is touched, so a failure leaves r as it was.
        if (body.size() - at < 2) return false;
        const size_t n = GetUInt16(body, at);
        at += 2;
        if (body.size() - at < n) return false;
        text.assign(body.substr(at, n));
        at += n;
    }
    r.Header = header;
    r.Reserved = GetUInt16(in, 10);
    r.Name = std::move(texts[0]);
    r.Version = std::move(texts[1]);
    return true;
}

void AppendPermissionInformationRecord(std::string& out, const TPermissionInformationRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, PermissionInformationRecordSize);
    // The three texts adjoin without gaps: 8 + 10 = 18, 18 + 10 = 28, 28 + 10 = 38, where the two
    // single bytes begin.
    PutFixedText(out, at + 8, 10, r.CommunityReference);
    PutFixedText(out, at + 18, 10, r.PermissionReference);
    PutFixedText(out, at + 28, 10, r.AgentReference);
    out[at + 38] = static_cast<char>(r.Take);
    out[at + 39] = static_cast<char>(r.Link);
}

bool DecodePermissionInformationRecord(std::string_view in, TPermissionInformationRecord& r)
{
    if (!CheckFixedRecord(in, srtPermissionInformation, PermissionInformationRecordSize, r.Header)) return false;
    r.CommunityReference = GetFixedText(in, 8, 10);
    r.PermissionReference = GetFixedText(in, 18, 10);
    r.AgentReference = GetFixedText(in, 28, 10);
    r.Take = static_cast<uint8_t>(in[38]);
    r.Link = static_cast<uint8_t>(in[39]);
    return true;
}

}  // namespace common
