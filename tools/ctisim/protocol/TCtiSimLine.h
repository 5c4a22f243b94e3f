// One line of the simulator's protocol and of its device file: bare words
// (a marker, a sequence number, a command) followed by key=value fields.
// Words are separated by one space; a value is percent-encoded so that it
// never holds a space, a control character or "%" itself. The codec knows
// nothing of sockets: it turns text into a TCtiSimLine and back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ctisim {

// Percent-encodes every byte below 0x21, 0x7F and "%".
std::string EncodeValue(std::string_view value);
// Reverses EncodeValue; false on a malformed escape.
bool DecodeValue(std::string_view text, std::string& out);

// Strict decimal conversion of a whole text to int32; false when the text is
// empty, has other characters or does not fit.
bool ParseInt32(std::string_view text, int32_t& out);

struct TCtiSimLine {
    std::vector<std::string> Words;
    std::vector<std::pair<std::string, std::string>> Fields;

    // The first field with this key, or nullptr.
    const std::string* Find(std::string_view key) const;
    // The first field's value, or fallback when absent.
    std::string Text(std::string_view key, std::string_view fallback = {}) const;
    // The first field's value as int32; fallback when absent, false (and
    // fallback) when present but not a number.
    bool Int(std::string_view key, int32_t& out, int32_t fallback = 0) const;
    // All values of a key that may repeat, in order.
    std::vector<std::string> All(std::string_view key) const;
};

// Parses one line (without its newline). Returns false and a reason on a
// malformed line: an empty word, a bare word after a field, an empty key or
// a bad escape. The reason never quotes the line's text, which may hold a
// password.
bool ParseLine(std::string_view text, TCtiSimLine& out, std::string& error);

class TCtiSimLineWriter;

// The answer to one control request line of a simulator's control socket:
// "<seq> <command> key=value ..." is parsed and handed to `command` (its
// words without the sequence number), and "@ <seq> <rc> key=value ..." is
// returned (with a newline); a malformed line is answered rc -1 with an
// error field.
std::string AnswerControlLine(std::string_view text,
                              const std::function<int32_t(const TCtiSimLine&, TCtiSimLineWriter&)>& command);

// Builds one line; Text() ends with a newline.
class TCtiSimLineWriter {
public:
    TCtiSimLineWriter& Word(std::string_view word);
    TCtiSimLineWriter& Field(std::string_view key, std::string_view value);
    TCtiSimLineWriter& Field(std::string_view key, const char* value) { return Field(key, std::string_view(value)); }
    TCtiSimLineWriter& Field(std::string_view key, const std::string& value) { return Field(key, std::string_view(value)); }
    TCtiSimLineWriter& Field(std::string_view key, int64_t value);
    TCtiSimLineWriter& Field(std::string_view key, int32_t value) { return Field(key, static_cast<int64_t>(value)); }
    TCtiSimLineWriter& Field(std::string_view key, uint32_t value) { return Field(key, static_cast<int64_t>(value)); }
    std::string Text() const { return fText + "\n"; }
    const std::string& Body() const { return fText; }

private:
    void Space();
    std::string fText;
};

}  // namespace ctisim

namespace ctisim {

// The line with the value of every "password" and "fac" (forced
// authorisation code) field replaced by "****", for logs and traces.
std::string MaskSecrets(std::string_view line);

}  // namespace ctisim
