/*
 * Writes and reads fixed-size binary records about agents, their colleagues and their forwards,
 * and turns textual forward settings into numeric codes. An append function gets a zeroed block
 * with its header from BeginFixedRecord, then stores fields at offsets from the start of that
 * block. The matching decoder checks length and type before reading the same offsets from the
 * start of its input. No table of offsets is shared, so moving or resizing a field means editing
 * both functions.
 */
#include "common/protocol/AgentRecords.h"

#include <array>
#include <utility>

#include "common/protocol/ClientRecords.h"

namespace common {

// Returns where the new record starts, so records can be appended one after another to the same
// buffer. Callers add this position to each field offset. The header fills bytes 0 to 7, which is
// why the first field of a record is at 8.
size_t BeginFixedRecord(std::string& out, const TRecordHeader& header, size_t size)
{
    const size_t at = out.size();
    // The full size is added at once, so later writes stay within existing bytes, and padding or
    // fields left unwritten are zero.
    out.append(size, '\0');
    PutUInt16(out, at, header.RecordType);
    PutUInt16(out, at + 2, header.SubCode);
    PutUInt32(out, at + 4, header.InvokeId);
    return at;
}

// Accepts input longer than the record and ignores the rest. The header is decoded before its type
// is compared, so it may already be overwritten when the result is false.
bool CheckFixedRecord(std::string_view in, uint16_t type, size_t size, TRecordHeader& header)
{
    // The length comes first: once it has passed, a decoder can read its fixed offsets without
    // further checks.
    if (in.size() < size || !DecodeRecordHeader(in, header)) return false;
    return header.RecordType == type;
}

namespace {

// A text field of a record that starts at `at` in `out`.
void Text(std::string& out, size_t at, size_t offset, size_t width, std::string_view text)
{
    PutFixedText(out, at + offset, width, text);
}

// Exact, case-sensitive lookup that returns the first match. Text not in the table, including an
// empty one, gives 0xFFFF, which none of the tables here uses as a code.
uint16_t CodeOf(std::string_view text, std::initializer_list<std::pair<std::string_view, uint16_t>> table)
{
    for (const auto& [code, value] : table) {
        if (text == code) return value;
    }
    return 0xFFFF;
}

}  // namespace

void AppendAgentLogonRecord(std::string& out, const TAgentLogonRecord& r)
{
    // The type comes from the caller's header, so this one layout serves both logon and logoff.
    const size_t at = BeginFixedRecord(out, r.Header, AgentLogonRecordSize);
    PutUInt16(out, at + 8, r.Instigator);
    Text(out, at, 10, 10, r.AgentReference);
    Text(out, at, 20, 41, r.DeviceNumber);
    Text(out, at, 61, 16, r.DeviceName);
    Text(out, at, 77, 129, r.DeviceDescription);
    Text(out, at, 206, 41, r.PartitionIdentifier);
    Text(out, at, 247, 51, r.PartitionName);
    Text(out, at, 298, 41, r.CSSIdentifier);
    Text(out, at, 339, 51, r.CSSName);
    // The preceding text ends at 390, so bytes 390 and 391 are padding that puts this 32-bit field
    // on a multiple of 4. A negative index keeps its bit pattern: -1 is stored as 0xFFFFFFFF and
    // decoded as -1 again.
    PutUInt32(out, at + 392, static_cast<uint32_t>(r.LineIndex));
    Text(out, at, 396, 51, r.FullName);
    Text(out, at, 447, 41, r.DDI);
    Text(out, at, 488, 41, r.AgentLocation);
    PutUInt16(out, at + 530, r.SecurityLevel);
    PutUInt16(out, at + 532, r.MaxIntDeviceDigits);
    Text(out, at, 534, 41, r.ExternalPrefix);
    Text(out, at, 575, 41, r.RemoteNumber);
    PutUInt16(out, at + 616, r.DeviceConfiguration);
    PutUInt16(out, at + 618, r.CallDeliveryMode);
    // One byte wide. Byte 621 is left zero so that the next 16-bit field starts at an even offset.
    out[at + 620] = static_cast<char>(r.RemoteProcessing);
    PutUInt16(out, at + 622, r.ForwardNoAnswerDelay);
    Text(out, at, 624, 10, r.WebDirBranch);
    Text(out, at, 634, 10, r.WebDirDepartment);
    Text(out, at, 644, 31, r.WebDirWindowsLogin);
    Text(out, at, 675, 41, r.WebDirExtension);
    // The last field, ending the layout at byte 720.
    PutUInt32(out, at + 716, r.Indicators);
}

bool DecodeAgentLogonRecord(std::string_view in, TAgentLogonRecord& r)
{
    TRecordHeader header;
    // CheckFixedRecord takes a single type, while two are valid here, so the checks are written
    // out. The local header keeps the caller's record untouched when the input is refused.
    if (in.size() < AgentLogonRecordSize || !DecodeRecordHeader(in, header)) return false;
    if (header.RecordType != artAgentLogon && header.RecordType != artAgentLogoff) return false;
    r.Header = header;
    r.Instigator = GetUInt16(in, 8);
    r.AgentReference = GetFixedText(in, 10, 10);
    r.DeviceNumber = GetFixedText(in, 20, 41);
    r.DeviceName = GetFixedText(in, 61, 16);
    r.DeviceDescription = GetFixedText(in, 77, 129);
    r.PartitionIdentifier = GetFixedText(in, 206, 41);
    r.PartitionName = GetFixedText(in, 247, 51);
    r.CSSIdentifier = GetFixedText(in, 298, 41);
    r.CSSName = GetFixedText(in, 339, 51);
    r.LineIndex = static_cast<int32_t>(GetUInt32(in, 392));
    r.FullName = GetFixedText(in, 396, 51);
    r.DDI = GetFixedText(in, 447, 41);
    r.AgentLocation = GetFixedText(in, 488, 41);
    r.SecurityLevel = GetUInt16(in, 530);
    r.MaxIntDeviceDigits = GetUInt16(in, 532);
    r.ExternalPrefix = GetFixedText(in, 534, 41);
    r.RemoteNumber = GetFixedText(in, 575, 41);
    r.DeviceConfiguration = GetUInt16(in, 616);
    r.CallDeliveryMode = GetUInt16(in, 618);
    r.RemoteProcessing = static_cast<uint8_t>(in[620]);
    r.ForwardNoAnswerDelay = GetUInt16(in, 622);
    r.WebDirBranch = GetFixedText(in, 624, 10);
    r.WebDirDepartment = GetFixedText(in, 634, 10);
    r.WebDirWindowsLogin = GetFixedText(in, 644, 31);
    r.WebDirExtension = GetFixedText(in, 675, 41);
    r.Indicators = GetUInt32(in, 716);
    return true;
}

void AppendAgentStateRecord(std::string& out, const TAgentStateRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, AgentStateRecordSize);
    PutUInt16(out, at + 8, r.State);
    PutUInt16(out, at + 10, r.Instigator);
    Text(out, at, 12, 10, r.AgentReference);
}

bool DecodeAgentStateRecord(std::string_view in, TAgentStateRecord& r)
{
    // Decodes straight into the caller's header. After a false result the other fields still hold
    // their earlier values, so the record shouldn't be used.
    if (!CheckFixedRecord(in, artAgentState, AgentStateRecordSize, r.Header)) return false;
    r.State = GetUInt16(in, 8);
    r.Instigator = GetUInt16(in, 10);
    r.AgentReference = GetFixedText(in, 12, 10);
    return true;
}

void AppendAgentDetailsRecord(std::string& out, const TAgentDetailsRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, AgentDetailsRecordSize);
    Text(out, at, 8, 10, r.AgentReference);
    Text(out, at, 18, 51, r.FullName);
    // Offset 69 follows from the field before it: 18 + 51. Widening a text therefore shifts every
    // later offset, here and in the decoder.
    Text(out, at, 69, 41, r.AgentLocation);
}

bool DecodeAgentDetailsRecord(std::string_view in, TAgentDetailsRecord& r)
{
    if (!CheckFixedRecord(in, artAgentDetails, AgentDetailsRecordSize, r.Header)) return false;
    r.AgentReference = GetFixedText(in, 8, 10);
    r.FullName = GetFixedText(in, 18, 51);
    r.AgentLocation = GetFixedText(in, 69, 41);
    return true;
}

void AppendColleagueRecord(std::string& out, const TColleagueRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, ColleagueRecordSize);
    Text(out, at, 8, 10, r.AgentReference);
    Text(out, at, 18, 51, r.FullName);
    Text(out, at, 69, 41, r.DeviceNumber);
    PutUInt16(out, at + 110, r.Status);
    // A single byte at 112, with 113 left as zero padding before the 16-bit field at 114.
    out[at + 112] = static_cast<char>(r.Supervision);
    PutUInt16(out, at + 114, r.ClientType);
}

bool DecodeColleagueRecord(std::string_view in, TColleagueRecord& r)
{
    if (!CheckFixedRecord(in, artColleague, ColleagueRecordSize, r.Header)) return false;
    r.AgentReference = GetFixedText(in, 8, 10);
    r.FullName = GetFixedText(in, 18, 51);
    r.DeviceNumber = GetFixedText(in, 69, 41);
    r.Status = GetUInt16(in, 110);
    // The cast keeps byte values above 127 positive where plain char is signed.
    r.Supervision = static_cast<uint8_t>(in[112]);
    r.ClientType = GetUInt16(in, 114);
    return true;
}

void AppendColleagueQueueRecord(std::string& out, const TColleagueQueueRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, ColleagueQueueRecordSize);
    Text(out, at, 8, 10, r.AgentReference);
    Text(out, at, 18, 10, r.QueueReference);
    // The two 10-byte references end exactly at 28, so no padding is needed before the status.
    PutUInt16(out, at + 28, r.Status);
    PutUInt16(out, at + 30, r.QueueType);
}

bool DecodeColleagueQueueRecord(std::string_view in, TColleagueQueueRecord& r)
{
    if (!CheckFixedRecord(in, artColleagueQueue, ColleagueQueueRecordSize, r.Header)) return false;
    r.AgentReference = GetFixedText(in, 8, 10);
    r.QueueReference = GetFixedText(in, 18, 10);
    r.Status = GetUInt16(in, 28);
    r.QueueType = GetUInt16(in, 30);
    return true;
}

void AppendAgentForwardRecord(std::string& out, const TAgentForwardRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, AgentForwardRecordSize);
    Text(out, at, 8, 10, r.ForwardReference);
    Text(out, at, 18, 10, r.AgentReference);
    Text(out, at, 28, 41, r.ForwardData);
    Text(out, at, 69, 31, r.Description);
    PutUInt16(out, at + 100, r.ForwardType);
    PutUInt16(out, at + 102, r.RedirectionType);
    PutUInt16(out, at + 104, r.DestinationType);
    Text(out, at, 106, 41, r.Destination);
    // Takes the one byte between the destination, which ends at 147, and the 16-bit field at 148.
    // The value is stored as it is, not reduced to 0 or 1.
    out[at + 147] = static_cast<char>(r.ActiveInRouter);
    PutUInt16(out, at + 148, r.Instigator);
    PutUInt16(out, at + 150, r.DataState);
}

bool DecodeAgentForwardRecord(std::string_view in, TAgentForwardRecord& r)
{
    // Must succeed before the reads below, which reach up to byte 151 without checking the length
    // themselves.
    if (!CheckFixedRecord(in, artAgentForward, AgentForwardRecordSize, r.Header)) return false;
    r.ForwardReference = GetFixedText(in, 8, 10);
    r.AgentReference = GetFixedText(in, 18, 10);
    r.ForwardData = GetFixedText(in, 28, 41);
    r.Description = GetFixedText(in, 69, 31);
    r.ForwardType = GetUInt16(in, 100);
    r.RedirectionType = GetUInt16(in, 102);
    r.DestinationType = GetUInt16(in, 104);
    r.Destination = GetFixedText(in, 106, 41);
    r.ActiveInRouter = static_cast<uint8_t>(in[147]);
    r.Instigator = GetUInt16(in, 148);
    r.DataState = GetUInt16(in, 150);
    return true;
}

// "CLI" gives 2, while "cli" gives 0xFFFF. Callers have to test for that value before putting the
// result into a record.
uint16_t ForwardTypeCode(std::string_view type) { return CodeOf(type, {{"DEF", 1}, {"CLI", 2}}); }

uint16_t ForwardRedirectionCode(std::string_view type)
{
    // These numbers are separate from the other two tables: 2 means "FWDIM" here but "RDEV" as a
    // destination, so the codes can't be interchanged.
    return CodeOf(type, {{"FWDNL", 1}, {"FWDIM", 2}, {"FWDBY", 3}, {"FWDNA", 4}});
}

uint16_t ForwardDestinationCode(std::string_view type)
{
    // "RNONE" has a code of its own, 1, so an explicit absence of destination stays distinct from
    // an unknown text, which gives 0xFFFF.
    return CodeOf(type, {{"RNONE", 1}, {"RDEV", 2}, {"RQUE", 3}, {"RAGT", 4}, {"RVOC", 5}});
}

}  // namespace common
