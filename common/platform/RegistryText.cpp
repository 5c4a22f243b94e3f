/*
 * Converts registry export text to a TRegistryData and back. Reading first turns the bytes into
 * UTF-8 according to their byte-order mark, then cuts the text into lines and walks them once, the
 * latest [key] line deciding where the values after it go. It stops at the first fault, whose line
 * and reason reach the caller through the error record. Writing walks the keys in the order Keys()
 * gives and uses the syntax the parser accepts, so a change to one side needs a matching change to
 * the other.
 */
#include "common/platform/RegistryText.h"

#include <cstdio>
#include <vector>

namespace common {

namespace {

// The first line that is not blank must equal one of these two after trimming, letter case
// included. The writer uses only this one, so a REGEDIT4 file is written back with the version 5
// header.
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";

// Puts six low bits into each continuation byte and the rest into the lead byte. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The range is not checked
// here; Utf16LeToUtf8 passes no surrogate and nothing above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* p, size_t bytes)
{
    std::string out;
    const size_t n = bytes / 2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        // The test i + 1 < n keeps the read of the second half inside the buffer when a high
        // surrogate is the last unit.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const uint32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.reserve(out.size() + 4);
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i below
                // then steps over the low half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only this one unit is replaced; whatever follows a lone high surrogate is decoded on its
        // own in the next round.
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

// UTF-8 to UTF-16LE; a malformed sequence becomes U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(const std::string& s)
{
    std::vector<uint8_t> out;
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Preset to the replacement character, so a stray continuation byte or an impossible lead
        // byte needs no branch of its own.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            bool ok = i + len <= s.size();
            // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for
            // three and 0x07 for four.
            uint32_t v = c & (0xFF >> (len + 1));
            for (size_t k = 1; ok && k < len; ++k) {
                const auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) ok = false;
                v = (v << 6) | (cc & 0x3F);
            }
            if (ok && !(v >= 0xD800 && v <= 0xDFFF) && v <= 0x10FFFF) {
                cp = v;
            } else {
                // Moves on by one byte only, so that a valid character right after a broken
                // sequence is not swallowed. A text ending in E2 82 therefore gives two
                // replacement characters, one for each byte.
                len = 1;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten
            // bits 0x200 give DE00.
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    return out;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Only the text is folded, so the prefix must be passed in lower case. A text that ends before the
// prefix does is no match.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (pos + i >= s.size()) return false;
        char c = s[pos + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a hexadecimal number of 1 to maxDigits digits.
bool ParseHex(const std::string& s, size_t maxDigits, uint32_t& out)
{
    // The digit limit also prevents overflow: callers allow at most 8 digits, which just fill 32
    // bits. On failure out keeps its old value.
    if (s.empty() || s.size() > maxDigits) return false;
    uint32_t v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// Parses "..." starting at pos (which holds the opening quote); pos ends
// after the closing quote. Only \\ and \" are escapes.
bool ParseQuoted(const std::string& s, size_t& pos, std::string& out, std::string& why)
{
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            // pos moves only on success, so the caller can go on right behind the quote; after a
            // failure out may hold part of the text.
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
                out += s[++i];
                continue;
            }
            why = "unsupported escape in quoted text (only \\\\ and \\\" are allowed)";
            return false;
        }
        out += c;
    }
    why = "missing closing quote";
    return false;
}

// The inverse of ParseQuoted. Line breaks get no escape, which is why FormatRegistryText sends
// texts holding them to the hex form instead.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Serves one run over one text. It copies the lines but keeps references to the caller's data and
// error record, so both must outlive it.
class TParser {
public:
    TParser(const std::string& text, TRegistryData& out, TRegistryParseError& error)
        : out_(out), error_(error)
    {
        size_t start = 0;
        // With <= a final line break yields one more, empty line, and an empty text yields a
        // single empty line. Run skips blank lines, so empty input succeeds without a header.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            start = end + 1;
        }
        const size_t firstNl = text.find('\n');
        // The first line break alone decides the ending used when the data is written again, even
        // if later lines differ.
        out_.Crlf = firstNl != std::string::npos && firstNl > 0 && text[firstNl - 1] == '\r';
    }

    bool Run()
    {
        bool header = false;
        // The counter is a member because Hex moves it over continuation lines and Fail reports
        // from it.
        for (line_ = 0; line_ < lines_.size(); ++line_) {
            const std::string t = Trim(lines_[line_]);
            if (t.empty()) continue;
            // Tested before the comment check, so a ; line above the header is refused.
            if (!header) {
                if (t != kHeader5 && t != kHeader4)
                    return Fail(std::string("expected the header \"") + kHeader5 + "\"");
                header = true;
                continue;
            }
            if (t[0] == ';') continue;
            if (t[0] == '[') {
                if (!Section(t)) return false;
                continue;
            }
            if (t[0] == '"' || t[0] == '@') {
                if (!Value(t)) return false;
                continue;
            }
            return Fail("unexpected text (expected [key], a value or a ; comment)");
        }
        return true;
    }

private:
    // Returns false so that a caller can record the fault and leave in one statement. line_ counts
    // from 0, the reported line from 1.
    bool Fail(const std::string& why)
    {
        error_.Line = static_cast<int>(line_) + 1;
        error_.Message = why;
        return false;
    }

    bool Section(const std::string& t)
    {
        if (t.back() != ']') return Fail("key line without closing ]");
        const std::string path = t.substr(1, t.size() - 2);
        if (!path.empty() && path[0] == '-') return Fail("key deletion entries are not supported");
        // The prefix is compared with the folded path, and rfind with position 0 matches at the
        // start only.
        if (!TRegistryData::ValidPath(path) || TRegistryData::Fold(path).rfind("hkey_", 0) != 0)
            return Fail("invalid key path \"" + path + "\"");
        out_.CreateKey(path);
        // Set only after CreateKey, because Value looks the key up by this path and uses the
        // result without a null test.
        key_ = path;
        return true;
    }

    bool Value(const std::string& t)
    {
        if (key_.empty()) return Fail("value outside a [key]");
        TRegValue v;
        size_t pos = 0;
        std::string why;
        if (t[0] == '@') {
            // The name stays empty for @, and FormatRegistryText turns an empty name back into @.
            pos = 1;
        } else if (!ParseQuoted(t, pos, v.Name, why)) {
            return Fail(why);
        }
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
        if (pos >= t.size() || t[pos] != '=') return Fail("expected = after the value name");
        ++pos;
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;

        if (pos < t.size() && t[pos] == '"') {
            if (!ParseQuoted(t, pos, v.Text, why)) return Fail(why);
            // Calling substr with pos equal to the length is allowed and gives an empty text, so a
            // closing quote at the line end passes.
            if (!Trim(t.substr(pos)).empty()) return Fail("unexpected text after the closing quote");
            v.Kind = TRegValueKind::String;
        } else if (StartsWithNoCase(t, pos, "dword:")) {
            v.Kind = TRegValueKind::DWord;
            if (!ParseHex(Trim(t.substr(pos + 6)), 8, v.Number)) return Fail("dword needs 1 to 8 hexadecimal digits");
        } else if (StartsWithNoCase(t, pos, "hex")) {
            // Hex has already recorded its own fault, so calling Fail here would overwrite its
            // message and perhaps its line.
            if (!Hex(t, pos + 3, v)) return false;
        } else if (Trim(t.substr(pos)) == "-") {
            return Fail("value deletion entries are not supported");
        } else {
            return Fail("unrecognised value data (expected \"text\", dword: or hex:)");
        }
        out_.FindKey(key_)->SetValue(std::move(v));
        return true;
    }

    // t[pos] follows "hex": either ":" or "(n):", then bytes, possibly
    // continued on the following lines after a trailing backslash.
    bool Hex(const std::string& t, size_t pos, TRegValue& v)
    {
        // Remembered because joining continuation lines moves line_; a bad byte is then reported
        // at the line where the value starts.
        const size_t startLine = line_;
        // Plain "hex:" means type 3, and the writer leaves the number out for the same type.
        uint32_t type = 3;
        if (pos < t.size() && t[pos] == '(') {
            const size_t close = t.find(')', pos);
            if (close == std::string::npos || !ParseHex(t.substr(pos + 1, close - pos - 1), 8, type))
                return Fail("hex(n) needs a hexadecimal type number");
            pos = close + 1;
        }
        if (pos >= t.size() || t[pos] != ':') return Fail("expected : after hex");
        std::string list = Trim(t.substr(pos + 1));
        // Joins the lines before any byte is read: "de,ad,\" followed by "  be" becomes
        // "de,ad,be". Advancing line_ also keeps Run from reading the joined lines again as
        // entries.
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (line_ + 1 >= lines_.size()) return Fail("hex data continued past the end of the file");
            list += Trim(lines_[++line_]);
        }
        std::vector<uint8_t> bytes;
        size_t i = 0;
        while (i < list.size()) {
            const size_t comma = list.find(',', i);
            const std::string tok = Trim(list.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
            uint32_t b;
            // An empty item fails too, so "de,,ad" is refused; an empty list never enters the loop
            // and gives a value of no bytes.
            if (!ParseHex(tok, 2, b)) {
                line_ = startLine;
                return Fail("bad byte \"" + tok + "\" in hex data");
            }
            bytes.push_back(static_cast<uint8_t>(b));
            if (comma == std::string::npos) break;
            i = comma + 1;
            // Without this test the loop would simply end here and a trailing comma would pass
            // unnoticed.
            if (i == list.size()) {
                line_ = startLine;
                return Fail("hex data ends with a comma");
            }
        }
        // An odd number of bytes cannot be whole UTF-16 units, so such data stays binary with type
        // 1.
        if (type == 1 && bytes.size() % 2 == 0) {
            // Text stored as UTF-16, ended by a NUL character.
            size_t units = bytes.size() / 2;
            for (size_t u = 0; u < units; ++u)
                if (bytes[2 * u] == 0 && bytes[2 * u + 1] == 0) {
                    units = u;
                    break;
                }
            v.Kind = TRegValueKind::String;
            v.Text = Utf16LeToUtf8(bytes.data(), units * 2);
            // Keep it as bytes when the text form would lose something
            // (content after the first NUL).
            if (units * 2 + 2 >= bytes.size()) return true;
        }
        v.Kind = TRegValueKind::Binary;
        // The text was already filled in by the attempt above and must not remain in a binary
        // value.
        v.Text.clear();
        v.HexType = type;
        v.Bytes = std::move(bytes);
        return true;
    }

    TRegistryData& out_;
    TRegistryParseError& error_;
    std::vector<std::string> lines_;
    size_t line_ = 0;
    std::string key_;  // the current [key]
};

// The line passed in holds the name and type, and the first byte always stays on it, however long
// it is. After an 11-character start such as "Blob"=hex: the line takes 22 more bytes of three
// characters each, 77 in all, then the backslash; a continuation line takes 25 after its two
// spaces.
void AppendHex(std::string& out, std::string line, const std::vector<uint8_t>& bytes, const char* nl)
{
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        std::string tok = buf;
        if (i + 1 < bytes.size()) tok += ',';
        // Wrap as the registry editor does, near 80 columns.
        if (i > 0 && line.size() + tok.size() > 77) {
            out += line + "\\" + nl;
            line = "  ";
        }
        line += tok;
    }
    out += line + nl;
}

}  // namespace

bool ParseRegistryText(const std::string& bytes, TRegistryData& out, TRegistryParseError& error)
{
    // Done before any check, so content from an earlier parse is gone even when this one fails.
    out = TRegistryData();
    std::string text;
    // The mark must be removed as well as recognised, since the header line is compared exactly.
    // Bytes without a mark go to the parser unchanged.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        text = Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    } else if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF) {
        error = {1, "UTF-16 big-endian files are not supported"};
        return false;
    } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    return TParser(text, out, error).Run();
}

std::string FormatRegistryText(const TRegistryData& data)
{
    const char* nl = data.Crlf ? "\r\n" : "\n";
    std::string out = std::string(kHeader5) + nl + nl;
    char buf[32];
    for (const auto& key : data.Keys()) {
        out += "[" + key.Path + "]" + nl;
        for (const auto& v : key.Values) {
            const std::string name = v.Name.empty() ? "@" : Quote(v.Name);
            switch (v.Kind) {
            case TRegValueKind::String:
                // The length 3 is given because a plain literal would end at its NUL. A line break
                // cannot stay in quotes, as the parser splits lines before it looks at them.
                if (v.Text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
                    out += name + "=" + Quote(v.Text) + nl;
                } else {
                    std::vector<uint8_t> utf16 = Utf8ToUtf16Le(v.Text);
                    // The two zero bytes are the ending NUL that Hex looks for when it turns
                    // hex(1) back into text.
                    utf16.push_back(0);
                    utf16.push_back(0);
                    AppendHex(out, name + "=hex(1):", utf16, nl);
                }
                break;
            case TRegValueKind::DWord:
                std::snprintf(buf, sizeof buf, "dword:%08x", v.Number);
                out += name + "=" + buf + nl;
                break;
            case TRegValueKind::Binary:
                if (v.HexType == 3) {
                    AppendHex(out, name + "=hex:", v.Bytes, nl);
                } else {
                    std::snprintf(buf, sizeof buf, "=hex(%x):", v.HexType);
                    AppendHex(out, name + buf, v.Bytes, nl);
                }
                break;
            }
        }
        out += nl;
    }
    return out;
}

}  // namespace common
