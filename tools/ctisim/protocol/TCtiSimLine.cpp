/*
 * Turns protocol text into words and fields and back, and answers one control request from text to
 * text. ParseLine cuts at spaces and at the first "=" before it decodes, so an escaped space or
 * "=" inside a piece is never taken for a separator; the writer escapes each piece before joining.
 * AnswerControlLine uses both sides: it parses, runs the callback with a reply writer, and puts
 * the header in front of whatever the callback wrote. MaskSecrets works on the raw text, so the
 * line need not parse.
 */
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace ctisim {

namespace {

// The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative and
// count as a control character.
bool NeedsEscape(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '%'; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ValidKey(std::string_view key)
{
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string EncodeValue(std::string_view value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            out += '%';
            // High digit first: a space, 0x20, becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool DecodeValue(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the "%". For "%4" i + 2 equals the size, 2, and the text is
        // refused; "%41" has size 3 and gives "A".
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool ParseInt32(std::string_view text, int32_t& out)
{
    if (text.empty()) return false;
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end pointer reveals leftovers:
    // "12x" converts 12 but stops at "x". On failure `out` keeps its old value.
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    out = value;
    return true;
}

const std::string* TCtiSimLine::Find(std::string_view key) const
{
    for (const auto& [k, v] : Fields)
        if (k == key) return &v;
    return nullptr;
}

std::string TCtiSimLine::Text(std::string_view key, std::string_view fallback) const
{
    const std::string* v = Find(key);
    return v ? *v : std::string(fallback);
}

bool TCtiSimLine::Int(std::string_view key, int32_t& out, int32_t fallback) const
{
    out = fallback;
    const std::string* v = Find(key);
    if (!v) return true;
    if (ParseInt32(*v, out)) return true;
    out = fallback;
    return false;
}

std::vector<std::string> TCtiSimLine::All(std::string_view key) const
{
    std::vector<std::string> values;
    for (const auto& [k, v] : Fields)
        if (k == key) values.push_back(v);
    return values;
}

bool ParseLine(std::string_view text, TCtiSimLine& out, std::string& error)
{
    out.Words.clear();
    out.Fields.clear();
    // Lets a line that ended in CR LF pass.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    size_t pos = 0;
    // "<=" makes the loop visit the empty piece after a trailing space: "a " has size 2, the
    // second round starts at 2 and reports an empty word. An empty line fails the same way.
    while (pos <= text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(pos, end - pos);
        if (word.empty()) {
            error = "empty word";
            return false;
        }
        // Only the first "=" divides: "to=a=b" is the key "to" with the value "a=b".
        const size_t eq = word.find('=');
        if (eq == std::string_view::npos) {
            if (!out.Fields.empty()) {
                error = "bare word " + std::to_string(out.Words.size() + out.Fields.size() + 1) + " after a field";
                return false;
            }
            std::string decoded;
            if (!DecodeValue(word, decoded)) {
                error = "bad escape in word " + std::to_string(out.Words.size() + 1);
                return false;
            }
            out.Words.push_back(std::move(decoded));
        } else {
            const std::string_view key = word.substr(0, eq);
            if (!ValidKey(key)) {
                error = "bad key in word " + std::to_string(out.Words.size() + out.Fields.size() + 1);
                return false;
            }
            std::string value;
            if (!DecodeValue(word.substr(eq + 1), value)) {
                error = "bad escape in the value of " + std::string(key);
                return false;
            }
            out.Fields.emplace_back(std::string(key), std::move(value));
        }
        pos = end + 1;
    }
    return true;
}

void TCtiSimLineWriter::Space()
{
    if (!fText.empty()) fText += ' ';
}

TCtiSimLineWriter& TCtiSimLineWriter::Word(std::string_view word)
{
    // A bare word must not read as a field.
    Space();
    // EncodeValue leaves "=" alone because a field's value may hold it, so a bare word needs this
    // extra step. DecodeValue turns "%3D" back.
    for (char c : EncodeValue(word)) {
        if (c == '=')
            fText += "%3D";
        else
            fText += c;
    }
    return *this;
}

// The key is written as it stands; ParseLine refuses the line unless the key passes ValidKey.
TCtiSimLineWriter& TCtiSimLineWriter::Field(std::string_view key, std::string_view value)
{
    Space();
    fText += key;
    fText += '=';
    fText += EncodeValue(value);
    return *this;
}

TCtiSimLineWriter& TCtiSimLineWriter::Field(std::string_view key, int64_t value)
{
    Space();
    fText += key;
    fText += '=';
    fText += std::to_string(value);
    return *this;
}

}  // namespace ctisim

namespace ctisim {

std::string MaskSecrets(std::string_view line)
{
    // Passwords and forced authorisation codes.
    static constexpr std::string_view keys[] = {"password=", "fac="};
    std::string out;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view word = line.substr(pos, end - pos);
        // The test of pos keeps a leading space, when `out` is still empty, so the spacing of the
        // line stays as it was.
        if (!out.empty() || pos > 0) out += ' ';
        // The "=" is part of the match: "fac=12" becomes "fac=****", while a key that merely
        // starts with "fac" is left alone.
        const auto secret = std::find_if(std::begin(keys), std::end(keys),
                                         [&](std::string_view key) { return word.substr(0, key.size()) == key; });
        if (secret != std::end(keys))
            out.append(*secret).append("****");
        else
            out.append(word);
        pos = end + 1;
    }
    return out;
}

std::string AnswerControlLine(std::string_view text,
                              const std::function<int32_t(const TCtiSimLine&, TCtiSimLineWriter&)>& command)
{
    TCtiSimLine line;
    std::string error;
    TCtiSimLineWriter reply;
    int32_t rc = -1;
    std::string seq = "0";
    // An empty `error` here means that the line parsed but had fewer than two words. The callback
    // is not run in either case, and the answer carries sequence number 0.
    if (!ParseLine(text, line, error) || line.Words.size() < 2) {
        reply.Field("error", error.empty() ? "expected <seq> <command>" : error);
    } else {
        seq = line.Words[0];
        // Makes the command Words[0] for the callback.
        line.Words.erase(line.Words.begin());
        rc = command(line, reply);
    }
    TCtiSimLineWriter head;
    head.Word("@").Word(seq).Word(std::to_string(rc));
    std::string out = head.Body();
    if (!reply.Body().empty()) out += " " + reply.Body();
    return out + "\n";
}

}  // namespace ctisim
