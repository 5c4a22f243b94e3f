// The text protocol of the call recording server: the record command the
// server sends and the reply the recorder answers with, both directions, for
// the recording node, the simulated recorder, the tests and the fuzz target.
// Pure text work: the 4-digit length framing belongs to the TCP layer.
//
//   command  "2 ExecRecord," SEQ "," DEVICE "," T1 ":" T2 ":" ... T6 ":" T7 ","
//   reply    two characters, "SUCCESS" or "ERROR", ":" SEQ ":" MESSAGE ":"
//
// A ":" or "," inside the device or an attachment text would shift the
// recorder's fields, so each becomes a blank. A command longer than a 4-digit
// length prefix can carry is refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/telephony/recording/TDataAttachment.h"

namespace server::recording {

// Longest message a 4-digit length prefix can frame.
inline constexpr size_t kMaxRecordMessageLength = 9999;
// The two characters in front of every reply the simulated recorder sends.
inline constexpr std::string_view kReplyLead = "2 ";

// The text with every ":" and "," replaced by a blank.
std::string BlankFieldSeparators(std::string_view text);

// Builds the record command; false (out untouched) when it would exceed
// kMaxRecordMessageLength.
bool BuildRecordCommand(uint32_t sequence, std::string_view device, const TDataAttachment& attachment,
                        std::string& out);

// A record command taken apart again (the simulated recorder's side).
struct TRecordCommand {
    uint32_t Sequence = 0;
    std::string Device;
    std::array<std::string, kAttachmentTexts> Texts;
};
// False when the text is not a record command of the form above.
bool ParseRecordCommand(std::string_view text, TRecordCommand& out);

// A recorder's reply.
struct TRecordReply {
    bool Success = false;
    uint32_t Sequence = 0;
    std::string Message;
};
// False for an invalid reply: no ":", neither "SUCCESS" nor "ERROR" from the
// third character on, a sequence number that is not a whole decimal within
// 32 bits, or no closing ":" after the message.
bool ParseResponse(std::string_view text, TRecordReply& out);
// lead + ("SUCCESS" | "ERROR") + ":" + sequence + ":" + message + ":".
std::string BuildResponse(bool success, std::string_view sequence, std::string_view message,
                          std::string_view lead = kReplyLead);

// Strict decimal within 32 bits unsigned: digits only, at least one.
bool ParseSequence(std::string_view text, uint32_t& out);

// The text with every control character (below 0x20 and 0x7F) written as
// "\xNN", so that a peer's text cannot break or forge a log line.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace server::recording
