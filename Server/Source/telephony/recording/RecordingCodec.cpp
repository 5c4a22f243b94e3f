/*
 * Turns record commands and recorder replies into text and back, without keeping any state between
 * calls. The command builder blanks separators inside the device and texts, which lets the parser
 * split at the next separator with no escape rule. Each parser works on local values and assigns
 * its output only after the last check, so a false return leaves the caller's object as it was.
 * Sequence numbers from both directions go through the same strict decimal check.
 */
#include "Server/Source/telephony/recording/RecordingCodec.h"

#include <cstdio>

namespace server::recording {

namespace {

constexpr std::string_view kCommandHead = "2 ExecRecord,";

}  // namespace

std::string BlankFieldSeparators(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == ':' || c == ',') c = ' ';
    }
    return out;
}

bool BuildRecordCommand(uint32_t sequence, std::string_view device, const TDataAttachment& attachment,
                        std::string& out)
{
    std::string text(kCommandHead);
    text += std::to_string(sequence);
    text += ',';
    text += BlankFieldSeparators(device);
    text += ',';
    // With seven texts, sequence 7, device 2001 and nothing attached give "2
    // ExecRecord,7,2001,::::::,": empty texts keep their separators, so positions never shift.
    // Checking the size on each pass stops an oversized attachment early.
    for (int i = 0; i < kAttachmentTexts; ++i) {
        text += BlankFieldSeparators(attachment.Texts[i]);
        text += i + 1 < kAttachmentTexts ? ':' : ',';
        if (text.size() > kMaxRecordMessageLength) return false;
    }
    if (text.size() > kMaxRecordMessageLength) return false;
    out = std::move(text);
    return true;
}

bool ParseSequence(std::string_view text, uint32_t& out)
{
    // Ten digits at most reach 9999999999, which 64 bits hold, so the loop cannot overflow;
    // 4294967295 then passes and 4294967296 fails. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool ParseRecordCommand(std::string_view text, TRecordCommand& out)
{
    // The head itself ends in a comma, so the size test keeps that comma from passing as the
    // closing one.
    if (text.size() <= kCommandHead.size() || !text.starts_with(kCommandHead) || !text.ends_with(',')) return false;
    text.remove_prefix(kCommandHead.size());
    text.remove_suffix(1);
    TRecordCommand command;
    const size_t seqEnd = text.find(',');
    if (seqEnd == std::string_view::npos || !ParseSequence(text.substr(0, seqEnd), command.Sequence)) return false;
    text.remove_prefix(seqEnd + 1);
    const size_t deviceEnd = text.find(',');
    if (deviceEnd == std::string_view::npos) return false;
    command.Device = std::string(text.substr(0, deviceEnd));
    text.remove_prefix(deviceEnd + 1);
    for (int i = 0; i < kAttachmentTexts; ++i) {
        if (i + 1 == kAttachmentTexts) {
            // The last text has no separator of its own to stop at, so a leftover one means
            // surplus fields.
            if (text.find_first_of(":,") != std::string_view::npos) return false;
            command.Texts[i] = std::string(text);
        } else {
            const size_t end = text.find(':');
            if (end == std::string_view::npos) return false;
            command.Texts[i] = std::string(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
    }
    out = std::move(command);
    return true;
}

bool ParseResponse(std::string_view text, TRecordReply& out)
{
    const size_t first = text.find(':');
    if (first == std::string_view::npos) return false;
    bool success;
    // The size test comes first because substr throws when its start lies past the end. In "2
    // SUCCESS:7:ok:" the colons sit at 9, 11 and 14, giving sequence 7 and message "ok".
    if (text.size() >= 9 && text.substr(2, 7) == "SUCCESS") {
        success = true;
    } else if (text.size() >= 7 && text.substr(2, 5) == "ERROR") {
        success = false;
    } else {
        return false;
    }
    const size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    uint32_t sequence = 0;
    if (!ParseSequence(text.substr(first + 1, second - first - 1), sequence)) return false;
    const size_t third = text.find(':', second + 1);
    if (third == std::string_view::npos) return false;
    out.Success = success;
    out.Sequence = sequence;
    out.Message = std::string(text.substr(second + 1, third - second - 1));
    return true;
}

std::string BuildResponse(bool success, std::string_view sequence, std::string_view message, std::string_view lead)
{
    std::string text(lead);
    text += success ? "SUCCESS" : "ERROR";
    text += ':';
    text += sequence;
    text += ':';
    text += message;
    text += ':';
    return text;
}

std::string EscapeControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be escaped too.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace server::recording
