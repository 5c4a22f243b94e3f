/*
 * Writes and reads small client protocol records. The append functions rely on StartRecord to add
 * a zeroed record at the end of the output and then fill fields relative to the offset it returns,
 * so several records can share one string. The decoders compare the input length with the record
 * size before they read past the header. Both sides use literal offsets, so an offset or width
 * changed on one side must change on the other.
 */
#include "common/protocol/ClientRecords.h"

#include <cstring>

#include "common/protocol/Utf8Text.h"

namespace common {

// The offset test comes first because substr throws when the offset lies past the end, while a
// width that runs past the end is merely clipped. In a 10-byte field, "AB" and a zero give "AB";
// ten bytes without a zero give the first nine.
std::string GetFixedText(std::string_view record, size_t offset, size_t width)
{
    if (width == 0 || offset >= record.size()) return {};
    const std::string_view field = record.substr(offset, width);
    const size_t end = field.find('\0');
    if (end != std::string_view::npos) return std::string(field.substr(0, end));
    // No terminator inside the bytes given: a complete field holds at most
    // width-1 characters; a field cut by the end of the record keeps what is
    // there of them.
    return std::string(field.substr(0, std::min(field.size(), width - 1)));
}

void PutFixedText(std::string& record, size_t offset, size_t width, std::string_view text)
{
    if (width == 0) return;
    const std::string_view cut = CutUtf8(text, width - 1);
    // Clearing the whole field first removes what a longer earlier text left there, and the cut to
    // width - 1 keeps the last byte as terminator. The caller must ensure that offset + width lies
    // inside the record, since neither call checks it.
    std::memset(record.data() + offset, 0, width);
    std::memcpy(record.data() + offset, cut.data(), cut.size());
}

namespace {

// Appends a zero-filled record of `size` bytes with its header.
size_t StartRecord(std::string& out, uint16_t type, uint16_t subCode, int32_t invokeId, size_t size)
{
    // The start is kept as an index, not a pointer, because later appends may move the string's
    // storage. Callers add it to each field offset, since out may already hold other records.
    const size_t at = out.size();
    AppendRecordHeader(out, {type, subCode, static_cast<uint32_t>(invokeId)});
    out.resize(at + size, '\0');
    return at;
}

}  // namespace

void AppendConfirmation(std::string& out, int32_t invokeId)
{
    StartRecord(out, crtConfirmation, rscReply, invokeId, ConfirmationSize);
}

void AppendFailure(std::string& out, int32_t invokeId, uint16_t errorCode)
{
    const size_t at = StartRecord(out, crtFailure, rscReply, invokeId, FailureSize);
    PutUInt16(out, at + 8, errorCode);
}

void AppendTextConfirmation(std::string& out, int32_t invokeId, std::string_view text)
{
    AppendTextReply(out, invokeId, 1, 0, text);
}

void AppendTextReply(std::string& out, int32_t invokeId, uint16_t result, uint16_t errorCode, std::string_view text)
{
    // The length field has 16 bits, so the text is cut before its size is cast and the cast cannot
    // wrap. The text must not view out itself, because growing out can move the bytes it points
    // at.
    const std::string_view cut = CutUtf8(text, 0xFFFF);
    const size_t at = StartRecord(out, crtTextConfirmation, rscReply, invokeId, TextConfirmationHeadSize);
    PutUInt16(out, at + 8, result);
    PutUInt16(out, at + 10, errorCode);
    PutUInt16(out, at + 12, static_cast<uint16_t>(cut.size()));
    out.append(cut);
}

void AppendOnlineConfirmation(std::string& out, int32_t invokeId, std::string_view reference)
{
    const size_t at = StartRecord(out, crtOnlineConfirmation, rscReply, invokeId, OnlineConfirmationSize);
    PutFixedText(out, at + 8, 10, reference);
}

void AppendKeepAlive(std::string& out, uint16_t subCode, int32_t invokeId)
{
    StartRecord(out, crtKeepAlive, subCode, invokeId, KeepAliveSize);
}

bool DecodeAnswerRecord(std::string_view in, TAnswerRecord& record, size_t& consumed)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return false;
    size_t size = 0;
    switch (header.RecordType) {
    case crtConfirmation:
    case crtFailure: size = ConfirmationSize; break;
    case crtTextConfirmation: size = TextConfirmationHeadSize; break;
    case crtOnlineConfirmation: size = OnlineConfirmationSize; break;
    case crtKeepAlive: size = KeepAliveSize; break;
    default: return false;
    }
    if (in.size() < size) return false;
    record = TAnswerRecord{};
    record.Header = header;
    if (header.RecordType == crtConfirmation || header.RecordType == crtFailure) record.Code = GetUInt16(in, 8);
    if (header.RecordType == crtTextConfirmation) {
        record.Code = GetUInt16(in, 8);
        record.ErrorCode = GetUInt16(in, 10);
        const size_t length = GetUInt16(in, 12);
        // The head was checked above, so the subtraction cannot go below zero. A head announcing 5
        // text bytes needs 21 bytes in all; with 20 given, 4 is less than 5 and the answer is
        // false, with consumed unchanged but record already overwritten.
        if (in.size() - size < length) return false;
        record.Text.assign(in.substr(size, length));
        size += length;
    }
    if (header.RecordType == crtOnlineConfirmation) record.Reference = GetFixedText(in, 8, 10);
    consumed = size;
    return true;
}

void AppendServerPing(std::string& out, uint16_t subCode, int32_t invokeId, std::string_view address, uint16_t port)
{
    const size_t at = StartRecord(out, crtServerPing, subCode, invokeId, ServerPingSize);
    // The address keeps at most 32 bytes, one less than the field could carry, and the port
    // follows at 8 + 34 = 42.
    PutFixedText(out, at + 8, 34, address.substr(0, 32));
    PutUInt16(out, at + 42, port);
}

// The record type is not compared here, so the caller must already have chosen this decoder by
// type.
bool DecodeServerPing(std::string_view in, TServerPing& ping)
{
    if (in.size() < ServerPingSize || !DecodeRecordHeader(in, ping.Header)) return false;
    ping.Address = GetFixedText(in, 8, 34);
    ping.Port = GetUInt16(in, 42);
    return true;
}

void AppendClientLogon(std::string& out, const TClientLogonRecord& record)
{
    // The fields adjoin: 10 + 21 = 31, 31 + 41 = 72, 72 + 16 = 88. The extension starts at 89 and
    // uses 41 bytes; bytes 130 and 131 stay zero from StartRecord.
    const size_t at = StartRecord(out, crtClientLogon, record.SubCode, record.InvokeId, ClientLogonSize);
    PutUInt16(out, at + 8, record.ClientType);
    PutFixedText(out, at + 10, 21, record.Password);
    PutFixedText(out, at + 31, 41, record.LoginName);
    PutFixedText(out, at + 72, 16, record.MACAddress);
    out[at + 88] = static_cast<char>(record.RemoteProcessing);
    PutFixedText(out, at + 89, 41, record.Extension);
    PutUInt32(out, at + 132, static_cast<uint32_t>(record.ExtensionPhoneType));
}

bool DecodeClientLogon(std::string_view in, TClientLogonRecord& record)
{
    TRecordHeader header;
    if (in.size() < ClientLogonSize || !DecodeRecordHeader(in, header)) return false;
    record.InvokeId = static_cast<int32_t>(header.InvokeId);
    record.SubCode = header.SubCode;
    record.ClientType = GetUInt16(in, 8);
    record.Password = GetFixedText(in, 10, 21);
    record.LoginName = GetFixedText(in, 31, 41);
    record.MACAddress = GetFixedText(in, 72, 16);
    record.RemoteProcessing = static_cast<uint8_t>(in[88]);
    // The extension field is 43 bytes wide; its last two bytes are unused,
    // so the text ends at byte 130 at the latest.
    record.Extension = GetFixedText(in, 89, 41);
    record.ExtensionPhoneType = static_cast<int32_t>(GetUInt32(in, 132));
    return true;
}

void AppendUserMessageRequestHead(std::string& out, const TUserMessageRequestHead& head)
{
    const size_t at = StartRecord(out, crtUserMessage, head.Header.SubCode, static_cast<int32_t>(head.Header.InvokeId),
                                  UserMessageRequestHeadSize);
    PutFixedText(out, at + 8, 10, head.RecipientReference);
    PutUInt16(out, at + 18, head.RecipientType);
    PutUInt16(out, at + 20, head.MessageType);
    PutFixedText(out, at + 22, 10, head.SenderReference);
}

bool DecodeUserMessageRequestHead(std::string_view in, TUserMessageRequestHead& head)
{
    if (in.size() < UserMessageRequestHeadSize || !DecodeRecordHeader(in, head.Header)) return false;
    head.RecipientReference = GetFixedText(in, 8, 10);
    head.RecipientType = GetUInt16(in, 18);
    head.MessageType = GetUInt16(in, 20);
    head.SenderReference = GetFixedText(in, 22, 10);
    return true;
}

void AppendUserMessageEventHead(std::string& out, const TUserMessageEventHead& head)
{
    const size_t at = StartRecord(out, crtUserMessage, head.Header.SubCode, static_cast<int32_t>(head.Header.InvokeId),
                                  UserMessageEventHeadSize);
    PutFixedText(out, at + 8, 10, head.SenderReference);
    PutUInt16(out, at + 18, head.MessageType);
}

// Request and event heads share the record type but not the layout: offset 18 is the recipient
// type in one and the message type in the other. The direction of the message must pick the
// decoder, since nothing here tells them apart.
bool DecodeUserMessageEventHead(std::string_view in, TUserMessageEventHead& head)
{
    if (in.size() < UserMessageEventHeadSize || !DecodeRecordHeader(in, head.Header)) return false;
    head.SenderReference = GetFixedText(in, 8, 10);
    head.MessageType = GetUInt16(in, 18);
    return true;
}

}  // namespace common
