/*
 * Turns the text of a device file into a TCtiSimConfig, one line at a time, and stops at the first
 * error. ParseDeviceFile trims and counts the lines, lets ParseLine split each into a leading word
 * and fields, and hands device and settings lines to their own parsers. Each line kind has a fixed
 * list of keys, so a misspelt key is an error instead of being ignored. ParseSettings also serves
 * the running daemon's "setting" command, which is why it must leave its target untouched on
 * failure.
 */
#include "tools/ctisim/daemon/TCtiSimDeviceFile.h"

#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <fstream>
#include <set>
#include <sstream>

namespace ctisim {

namespace {

struct TKindName {
    TDeviceKind Kind;
    const char* Name;
};

// Serves both directions, DeviceKindName and ParseDeviceKind. A kind missing here would be shown
// as "unknown" and could not be read from a file.
constexpr TKindName KindNames[] = {
    {TDeviceKind::Phone, "phone"},         {TDeviceKind::Gateway, "gateway"},
    {TDeviceKind::Trunk, "trunk"},         {TDeviceKind::Park, "park"},
    {TDeviceKind::VoicePort, "voiceport"}, {TDeviceKind::VoiceMail, "voicemail"},
    {TDeviceKind::Queuing, "queuing"},
};

// Text other than these four words, the empty text included, returns false and leaves out as it
// was. ParseDevice therefore passes "0" for a missing field.
bool ParseFlag(const std::string& text, bool& out)
{
    if (text == "1" || text == "on") return out = true, true;
    if (text == "0" || text == "off") return out = false, true;
    return false;
}

// Checks that every key of the line is one of the allowed ones.
bool OnlyKeys(const TCtiSimLine& line, std::initializer_list<std::string_view> keys, std::string& bad)
{
    for (const auto& [key, value] : line.Fields) {
        bool known = false;
        for (auto k : keys) known = known || key == k;
        if (!known) return bad = key, false;
    }
    return true;
}

// Fills d from one device line; number and kind are required and the rest has defaults. For
// example "device number=2000 kind=phone" gives the name 2000, in service, no do-not-disturb, no
// message waiting, no forwarding and no codes.
bool ParseDevice(const TCtiSimLine& line, TDeviceSpec& d, std::string& error)
{
    std::string bad;
    if (!OnlyKeys(line, {"number", "kind", "name", "service", "dnd", "mwi", "forward_immediate", "forward_busy",
                         "forward_noanswer", "codes"},
                  bad))
        return error = "unknown field " + bad, false;
    d.Number = line.Text("number");
    if (d.Number.empty()) return error = "device without number", false;
    if (!ParseDeviceKind(line.Text("kind"), d.Kind)) return error = "bad or missing kind", false;
    d.Name = line.Text("name", d.Number);
    const std::string service = line.Text("service", "in");
    if (service != "in" && service != "out") return error = "service must be in or out", false;
    d.InService = service == "in";
    if (!ParseFlag(line.Text("dnd", "0"), d.DoNotDisturb)) return error = "bad dnd", false;
    if (!ParseFlag(line.Text("mwi", "0"), d.MessageWaiting)) return error = "bad mwi", false;
    d.ForwardImmediate = line.Text("forward_immediate");
    d.ForwardBusy = line.Text("forward_busy");
    d.ForwardNoAnswer = line.Text("forward_noanswer");
    const std::string codes = line.Text("codes");
    if (codes == "fac") d.Codes = CodeFac;
    else if (codes == "cmc") d.Codes = CodeCmc;
    else if (codes == "both") d.Codes = CodeFac | CodeCmc;
    else if (!codes.empty()) return error = "codes must be fac, cmc or both", false;
    // Checked after the defaults are filled in and counted in bytes, so a name in UTF-8 may hold
    // fewer than 63 characters.
    for (const std::string* text : {&d.Number, &d.Name, &d.ForwardImmediate, &d.ForwardBusy, &d.ForwardNoAnswer})
        if (text->size() > MaxDeviceText) return error = "text longer than 63 bytes", false;
    return true;
}

// Lower-case letters and "#" are refused along with everything else outside the digits, "*" and A
// to D. An empty code is refused too.
bool IsCodeText(const std::string& code)
{
    if (code.empty() || code.size() > MaxDeviceText) return false;
    for (char c : code)
        if (!((c >= '0' && c <= '9') || c == '*' || (c >= 'A' && c <= 'D'))) return false;
    return true;
}

// A missing key is no error and leaves out unchanged, so a line can set one value and keep the
// others. With max 10000, "gap=10000" is taken, while "gap=10001" and "gap=-1" return false
// without touching out.
bool ParseMs(const TCtiSimLine& line, const char* key, int32_t max, int32_t& out)
{
    if (!line.Find(key)) return true;
    int32_t value = 0;
    if (!line.Int(key, value) || value < 0 || value > max) return false;
    out = value;
    return true;
}

}  // namespace

bool ParseSettings(const TCtiSimLine& line, TSimSettings& settings, std::string& error)
{
    std::string bad;
    if (!OnlyKeys(line, {"ids", "order", "gap", "ringtime"}, bad)) return error = "unknown field " + bad, false;
    // Works on a copy that is stored at the end, so a line takes effect as a whole or not at all.
    // With "ids=renew gap=20000" the gap is refused and RenewIds keeps its old value as well.
    TSimSettings s = settings;
    if (line.Find("ids")) {
        const std::string ids = line.Text("ids");
        if (ids != "keep" && ids != "renew") return error = "ids must be keep or renew", false;
        s.RenewIds = ids == "renew";
    }
    if (line.Find("order")) {
        const std::string order = line.Text("order");
        if (order != "after" && order != "before") return error = "order must be after or before", false;
        s.NewFirst = order == "before";
    }
    if (!ParseMs(line, "gap", MaxTransferGapMs, s.TransferGapMs))
        return error = "gap must be 0 to 10000 milliseconds", false;
    if (!ParseMs(line, "ringtime", 3600000, s.RingTimeMs))
        return error = "ringtime must be 0 to 3600000 milliseconds", false;
    settings = s;
    return true;
}

const char* DeviceKindName(TDeviceKind kind)
{
    for (const auto& k : KindNames)
        if (k.Kind == kind) return k.Name;
    return "unknown";
}

bool ParseDeviceKind(std::string_view text, TDeviceKind& kind)
{
    for (const auto& k : KindNames)
        if (text == k.Name) return kind = k.Kind, true;
    return false;
}

bool ParseDeviceFile(std::string_view text, TCtiSimConfig& config, std::string& error)
{
    // Whatever config held is dropped first, and a failure further down leaves it partly filled,
    // so callers must not use it after false.
    config = TCtiSimConfig{};
    config.Property.RequestProcessingMode = 1;
    std::set<std::string> numbers;
    bool haveUser = false;
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline. For "a\nb" the second round has end = 3 and sets pos
        // to 4, past the size of 3, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // what an editor shows.
        ++lineNo;
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
        while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
        // A "#" starts a comment just here, as the first character after trimming; further along
        // the line it is left to ParseLine.
        if (raw.empty() || raw.front() == '#') continue;

        const std::string where = "line " + std::to_string(lineNo) + ": ";
        TCtiSimLine line;
        std::string why;
        if (!ParseLine(raw, line, why)) return error = where + why, false;
        if (line.Words.size() != 1)
            return error = where + "expected one of user, environment, device, fac, settings", false;
        const std::string& what = line.Words[0];
        std::string bad;
        if (what == "user") {
            if (!OnlyKeys(line, {"name", "password"}, bad)) return error = where + "unknown field " + bad, false;
            config.User = line.Text("name");
            config.Password = line.Text("password");
            if (config.User.empty()) return error = where + "user without name", false;
            // A second user line is accepted and replaces the first one's name and password.
            haveUser = true;
        } else if (what == "environment") {
            if (!OnlyKeys(line, {"mode", "transfer", "transferoptions", "override", "service1", "service2"}, bad))
                return error = where + "unknown field " + bad, false;
            // The condition stops at the first value that is not a number, with the earlier ones
            // already stored. For mode the fallback is 1, the same value as without an environment
            // line.
            if (!line.Int("mode", config.Property.RequestProcessingMode, 1) ||
                !line.Int("transfer", config.Property.TransferMode) ||
                !line.Int("transferoptions", config.Property.TransferOptions) ||
                !line.Int("override", config.Property.RequestProcessingOverride) ||
                !line.Int("service1", config.Property.PlatformService1) ||
                !line.Int("service2", config.Property.PlatformService2))
                return error = where + "environment values must be numbers", false;
        } else if (what == "device") {
            TDeviceSpec d;
            if (!ParseDevice(line, d, why)) return error = where + why, false;
            // insert reports whether the number was new. Numbers are compared as text, so "200"
            // and "0200" are two devices.
            if (!numbers.insert(d.Number).second) return error = where + "device " + d.Number + " twice", false;
            config.Devices.push_back(std::move(d));
        } else if (what == "fac") {
            // The code itself never goes into an error text.
            if (!OnlyKeys(line, {"code"}, bad)) return error = where + "unknown field " + bad, false;
            const std::string code = line.Text("code");
            if (!IsCodeText(code)) return error = where + "a code is 1 to 63 of 0-9, *, A-D", false;
            config.Facs.push_back(code);
        } else if (what == "settings") {
            if (!ParseSettings(line, config.Settings, why)) return error = where + why, false;
        } else {
            return error = where + "expected one of user, environment, device, fac, settings", false;
        }
    }
    // The user line is the one line a file must have, and it may stand anywhere; a file without
    // devices is accepted.
    if (!haveUser) return error = "no user line", false;
    return true;
}

bool LoadDeviceFile(const std::string& path, TCtiSimConfig& config, std::string& error)
{
    // Binary mode passes the bytes on as they are; the carriage return of a Windows line end is
    // trimmed by the parser.
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot read " + path, false;
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseDeviceFile(text.str(), config, error)) return error = path + ": " + error, false;
    return true;
}

}  // namespace ctisim
