// Codec of the client protocol's shared records: the answers to a request
// (confirmation 1, failure 2, text confirmation 122, online confirmation 33),
// the keep-alive 256, the server ping 19, the logon request 3 and the two
// heads of the user message 26. The server, the console, the administration
// library, the tests and the fuzz targets all use these functions.
//
// Records are written and read by explicit byte offset, little-endian; the
// header helpers are those of ConfigFetchRecords.h. Decoders check every
// length against the bytes given and answer false on a short or malformed
// record; they never read past the end and never throw.
//
// A fixed char[N] field is read up to its first zero byte and never past
// the field; a field without a zero gives its first N-1 bytes (what a
// well-formed field can hold). It is written with at most N-1 bytes, cut on a
// UTF-8 character boundary and zero-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

// Record types of this codec.
enum TClientRecordType : uint16_t {
    crtVoiceServerNotification = 0,
    crtConfirmation = 1,
    crtFailure = 2,
    crtClientLogon = 3,
    crtClientLogout = 4,
    crtServerPing = 19,
    crtServerInformation = 20,
    crtUserMessage = 26,
    crtOnlineConfirmation = 33,
    crtTextConfirmation = 122,
    crtCallControl = 223,
    crtKeepAlive = 256,
    crtCallMake = 513,
    crtCallDataAdd = 514,
    crtCallMakeEx = 515,
    crtWebCallOutcome = 523,
};

inline constexpr size_t ConfirmationSize = 12;
inline constexpr size_t FailureSize = 12;
inline constexpr size_t TextConfirmationHeadSize = 16;
inline constexpr size_t OnlineConfirmationSize = 20;
inline constexpr size_t KeepAliveSize = 8;
inline constexpr size_t ServerPingSize = 44;
inline constexpr size_t ClientLogonSize = 136;
inline constexpr size_t UserMessageRequestHeadSize = 32;
inline constexpr size_t UserMessageEventHeadSize = 20;

// ---- fixed text fields ----

// The text of the char[width] field at offset; bytes of the field beyond the
// end of `record` count as absent.
std::string GetFixedText(std::string_view record, size_t offset, size_t width);
// Writes `text` into the char[width] field at offset of a record already
// large enough.
void PutFixedText(std::string& record, size_t offset, size_t width, std::string_view text);

// ---- answers ----

void AppendConfirmation(std::string& out, int32_t invokeId);
void AppendFailure(std::string& out, int32_t invokeId, uint16_t errorCode);
// The 16-byte head and the text (no terminator); a text longer than 65,535
// bytes is cut there on a character boundary.
void AppendTextConfirmation(std::string& out, int32_t invokeId, std::string_view text);
// The 16-byte head with a result other than 1 and its error code, and the
// text, cut as above.
void AppendTextReply(std::string& out, int32_t invokeId, uint16_t result, uint16_t errorCode, std::string_view text);
// The reference's first 9 characters.
void AppendOnlineConfirmation(std::string& out, int32_t invokeId, std::string_view reference);
void AppendKeepAlive(std::string& out, uint16_t subCode, int32_t invokeId);

// One answer record (1, 2, 122, 33 or 256) as a client reads it.
struct TAnswerRecord {
    TRecordHeader Header;
    uint16_t Code = 0;      // 1: 0; 2: the error code; 122: the result (1 confirmed, 2 failed)
    uint16_t ErrorCode = 0; // 122: the error code of a failed result
    std::string Text;       // 122
    std::string Reference;  // 33
};
// Reads one answer record from the front of `in`; `consumed` is its length.
// False for another type or when the bytes are fewer than the record needs.
bool DecodeAnswerRecord(std::string_view in, TAnswerRecord& record, size_t& consumed);

// ---- server ping ----

struct TServerPing {
    TRecordHeader Header;
    std::string Address;  // dotted IPv4
    uint16_t Port = 0;
};
// 44 bytes; the address is cut to 32 characters.
void AppendServerPing(std::string& out, uint16_t subCode, int32_t invokeId, std::string_view address, uint16_t port);
bool DecodeServerPing(std::string_view in, TServerPing& ping);

// ---- logon request (record 3) ----

struct TClientLogonRecord {
    int32_t InvokeId = 0;
    uint16_t SubCode = rscRequest;
    uint16_t ClientType = 0;
    std::string Password;  // scrambled, as the client sends it
    std::string LoginName;
    std::string MACAddress;
    uint8_t RemoteProcessing = 0;
    std::string Extension;
    int32_t ExtensionPhoneType = 0;
};
void AppendClientLogon(std::string& out, const TClientLogonRecord& record);
bool DecodeClientLogon(std::string_view in, TClientLogonRecord& record);

// ---- user message heads (record 26) ----

// The 32-byte head of a client's request; the "UserMessage" component image
// follows it.
struct TUserMessageRequestHead {
    TRecordHeader Header;
    std::string RecipientReference;
    uint16_t RecipientType = 0;  // 1 everyone, 2 a queue's agents, 3 one agent
    uint16_t MessageType = 0;
    std::string SenderReference;
};
void AppendUserMessageRequestHead(std::string& out, const TUserMessageRequestHead& head);
bool DecodeUserMessageRequestHead(std::string_view in, TUserMessageRequestHead& head);

// The 20-byte head of the record the server delivers (sub-code 2).
struct TUserMessageEventHead {
    TRecordHeader Header;
    std::string SenderReference;
    uint16_t MessageType = 0;
};
void AppendUserMessageEventHead(std::string& out, const TUserMessageEventHead& head);
bool DecodeUserMessageEventHead(std::string_view in, TUserMessageEventHead& head);

}  // namespace common
