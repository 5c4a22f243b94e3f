// The records of the voice server protocol: one codec, shared by the server's
// client (TVPClient), the simulated voice server (tools/voicesim), the tests
// and the fuzz target. Pure byte work: no socket here.
//
// A frame is a 4-byte little-endian length, then that many bytes holding one
// or more records back to back. Every record starts with a 12-byte header
// (type, invoke identifier, sub-code: 0 request, 1 reply, 2 event); integers
// are 32-bit little-endian; a text field holds at most width - 1 bytes, cut
// on a UTF-8 character boundary, zero-terminated and zero-filled.
//
// Every field of every record type is written and read by its byte offset
// from one layout table. Two record types carry lengths of their own: the
// script-stopped event (119: data pairs) and the script-sent event (126:
// detail lines). A record whose fixed part or whose own length runs past the
// bytes given is malformed; the walk of a frame ends there, as it does at a
// type the reader does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

// Sub-codes of the record header.
enum TVoiceSubCode : int32_t { vscRequest = 0, vscReply = 1, vscEvent = 2 };

inline constexpr size_t VoiceHeaderSize = 12;
inline constexpr size_t VoiceFramePrefixSize = 4;

// Record types.
enum TVoiceRecordType : int32_t {
    // requests (client to server)
    vrRegister = 1,
    vrUnregister = 2,
    vrPortAllocation = 3,
    vrPortFree = 4,
    vrPlayMessage = 14,
    vrStopMessage = 15,
    vrPlayScript = 21,
    vrStopScript = 22,
    vrPortAnswer = 50,
    vrAssignPort = 51,
    vrUnassignPort = 52,
    // replies and events (server to client)
    vrPingReply = 0,
    vrConfirmation = 100,
    vrPortAllocationConfirmation = 101,
    vrFailure = 102,
    vrRegistered = 103,
    vrUnregistered = 104,
    vrSendPhrase = 105,
    vrPhraseFirst = 106,  // 106 to 109: phrase events of a port
    vrPhraseLast = 109,
    vrSendMessage = 110,
    vrMessagePlayed = 111,
    vrMessageStore = 112,
    vrMessageStopped = 113,
    vrMessageRecordStopped = 115,
    vrScriptAllocConfirmation = 116,
    vrDirectoryConfirmation = 117,
    vrScriptStarted = 118,
    vrScriptStopped = 119,
    vrScriptStored = 120,
    vrPortDevice = 121,
    vrPhraseDeleted = 122,
    vrMessageDeleted = 123,
    vrScriptDeleted = 124,
    vrScriptError = 125,
    vrScriptSent = 126,
    vrPortService = 150,
};

// Every field any record carries; a record type uses some of them.
struct TVoiceRecord {
    int32_t Type = 0;
    int32_t Invoke = 0;
    int32_t Sub = 0;
    std::string Name;          // register: application name
    std::string Port;          // voice port
    std::string Device;        // device number (assign, unassign, port device, port service)
    std::string Phrase;
    std::string Message;
    std::string Description;
    std::string StartPhrase;
    std::string EndPhrase;
    std::string Script;
    std::string Directory;
    std::string Destination;
    std::string Flag;          // port service: "Y" or "N"
    std::string Address;       // ping reply: dotted address
    uint16_t PingPort = 0;     // ping reply: port
    int32_t Value = 0;         // play message: the value (position, time)
    int32_t Reason = 0;        // failure, message recording stopped, script error
    int32_t Session = 0;       // registered, unregistered
    int32_t MessageType = 0;   // send message
    int32_t OutCome = 0;       // script stopped
    int32_t NoPackets = 0;     // script stopped: number of data pairs
    std::string Data;          // script stopped: the data pairs, raw bytes
    std::vector<std::string> Lines;  // script sent: the detail lines (empty ones as "")
};

// Outcome of reading one record.
enum TVoiceRead : uint8_t {
    vrdRecord,     // a record of a known type, decoded
    vrdUnknown,    // a type the reader does not take in this direction
    vrdMalformed,  // fixed part or an own length past the bytes given
};

// The records the client receives (replies, events) or the server receives
// (requests).
enum TVoiceDirection : uint8_t { vdToClient, vdToServer };

// True when the type is a record of that direction.
bool IsVoiceRecordType(int32_t type, TVoiceDirection direction);
// The fixed size of a record type (0 for an unknown one); the expected
// sub-code through `sub`.
size_t VoiceRecordFixedSize(int32_t type, int32_t* sub = nullptr);

// Reads the record at the start of the bytes. On vrdRecord, `size` is the
// record's whole size (fixed part plus its own data).
TVoiceRead ReadVoiceRecord(const uint8_t* data, size_t length, TVoiceDirection direction, TVoiceRecord& out,
                           size_t& size);

// Walks the records of one frame's payload in order, calling onRecord for
// each; stops at the first unknown or malformed record. Returns the number of
// records handed on; `stop` (optional) tells why the walk ended (vrdRecord
// when it reached the end of the payload).
size_t WalkVoiceFrame(const uint8_t* data, size_t length, TVoiceDirection direction,
                      const std::function<void(const TVoiceRecord&)>& onRecord, TVoiceRead* stop = nullptr);

// Appends the record's bytes (by its type's layout, the header as given).
// False and nothing appended for an unknown type.
bool AppendVoiceRecord(std::vector<uint8_t>& out, const TVoiceRecord& record);
// The record's bytes; empty for an unknown type.
std::vector<uint8_t> EncodeVoiceRecord(const TVoiceRecord& record);
// A whole frame: the 4-byte length, then the payload.
std::vector<uint8_t> EncodeVoiceFrame(const std::vector<uint8_t>& payload);

// The data pairs of a script-stopped event: label and data, each
// zero-terminated, back to back.
std::string EncodeScriptPairs(const std::vector<std::pair<std::string, std::string>>& pairs);
// Reads the pair at `pos` of the data and moves `pos` past it; false (pos
// unchanged) when no whole pair is left.
bool NextScriptPair(std::string_view data, size_t& pos, std::string& label, std::string& value);

// Little-endian helpers of the codec, also used for the frame prefix.
void PutVoiceInt32(uint8_t* at, int32_t value);
int32_t GetVoiceInt32(const uint8_t* at);

// A text from outside (the voice server, a device or message name) as it may
// go into a trace or the voice error file: control characters and "\" become
// escapes ("\n", "\r", "\t", "\\", "\xHH"), so a line stays one line.
std::string EscapePeerText(std::string_view text);

}  // namespace server
