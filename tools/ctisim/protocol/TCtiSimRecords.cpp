/*
 * Converts driver records to event lines and back, and does the same for the environment
 * properties, which travel inside other lines. A receiver parses the text, asks EventKindOf for
 * the kind and then calls the matching decoder, which does not check the kind again. Encoders
 * leave out empty texts, and decoders give absent optional fields a default, so the two sides must
 * agree on keys and defaults. Only the fields that give an event its meaning, such as "pt" and
 * "ev", are required.
 */
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <charconv>
#include <cstring>

namespace ctisim {

void SetText(char* field, size_t width, std::string_view text)
{
    // Zeroing the whole field first supplies the terminator and clears what an earlier, longer
    // text left behind.
    std::memset(field, 0, width);
    if (width == 0) return;
    size_t n = text.size() < width - 1 ? text.size() : width - 1;
    if (n < text.size()) {
        // Step back over continuation bytes so that no character is split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    if (n > 0) std::memcpy(field, text.data(), n);
}

std::string TextOf(const char* field, size_t width)
{
    const void* zero = std::memchr(field, 0, width);
    // A field without a zero byte is taken at its full width, so nothing beyond it is read.
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : width;
    return std::string(field, n);
}

TEventKind EventKindOf(const TCtiSimLine& line)
{
    // Exactly two bare words are expected. A reply line starts with another marker and so comes
    // out as Unknown.
    if (line.Words.size() != 2 || line.Words[0] != EventMarker) return TEventKind::Unknown;
    const std::string& kind = line.Words[1];
    if (kind == "line") return TEventKind::Line;
    if (kind == "env") return TEventKind::Environment;
    if (kind == "conf") return TEventKind::Confirmation;
    if (kind == "media") return TEventKind::Media;
    if (kind == "debug") return TEventKind::Debug;
    return TEventKind::Unknown;
}

namespace {

// Optional text: written only when not empty.
void TextField(TCtiSimLineWriter& w, std::string_view key, const char* field, size_t width)
{
    // The decoders read an absent text as empty, so nothing is lost by leaving it out.
    if (field[0] != 0) w.Field(key, TextOf(field, width));
}

bool RequireInt(const TCtiSimLine& line, std::string_view key, int32_t& out)
{
    // Int alone reports success for an absent key, hence the Find before it. When the key is
    // absent, `out` is not touched.
    return line.Find(key) && line.Int(key, out);
}

bool OptionalInt(const TCtiSimLine& line, std::string_view key, int32_t& out, int32_t fallback)
{
    return line.Int(key, out, fallback);
}

// Separate from Int because values above 2147483647 would not fit an int32; the writer sends a
// uint32 through int64, so 4294967295 survives the round trip.
bool OptionalUnsigned(const TCtiSimLine& line, std::string_view key, uint32_t& out)
{
    out = 0;
    const std::string* text = line.Find(key);
    if (!text) return true;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), out);
    // The end pointer check refuses trailing characters, as ParseInt32 does.
    return ec == std::errc() && ptr == text->data() + text->size() && !text->empty();
}

}  // namespace

std::string EncodeLineEvent(const TTAPILineEvent& e)
{
    TCtiSimLineWriter w;
    w.Word(EventMarker).Word("line");
    w.Field("pt", e.ProcessType).Field("ev", e.Event);
    // The width is given as 64 and not as sizeof, because SetPartyText puts text only in the first
    // 64 of a party field's 72 bytes.
    TextField(w, "dev", e.Device, 64);
    w.Field("cid", e.CallID).Field("pcid", e.PCID).Field("scid", e.SCID);
    TextField(w, "caller", e.Caller, 64);
    w.Field("callerkind", e.CallerKind);
    TextField(w, "callee", e.Callee, 64);
    w.Field("calleekind", e.CalleeKind);
    TextField(w, "cli", e.CLI, 64);
    TextField(w, "ddi", e.DDI, 64);
    TextField(w, "ocli", e.OriginalCLI, 64);
    TextField(w, "oddi", e.OriginalDDI, 64);
    TextField(w, "idev", e.IDevice, 64);
    w.Field("state", e.State).Field("cause", e.Cause);
    return w.Text();
}

bool DecodeLineEvent(const TCtiSimLine& line, TTAPILineEvent& e)
{
    // The record is plain memory to be handed on, so bytes that no field below sets are zero too.
    std::memset(&e, 0, sizeof e);
    // The chain stops at the first bad field, so after a false return the record is only partly
    // filled and must not be used. An absent call id becomes -1, not 0, while the other ids fall
    // back to 0.
    const bool ok = RequireInt(line, "pt", e.ProcessType) && RequireInt(line, "ev", e.Event) &&
                    OptionalInt(line, "cid", e.CallID, -1) && OptionalInt(line, "pcid", e.PCID, 0) &&
                    OptionalInt(line, "scid", e.SCID, 0) && OptionalInt(line, "callerkind", e.CallerKind, 0) &&
                    OptionalInt(line, "calleekind", e.CalleeKind, 0) && OptionalUnsigned(line, "state", e.State) &&
                    OptionalInt(line, "cause", e.Cause, EC_NONE);
    if (!ok) return false;
    SetText(e.Device, line.Text("dev"));
    SetText(e.Caller, line.Text("caller"));
    SetText(e.Callee, line.Text("callee"));
    // From here on the fields are the 72-byte party texts, which SetPartyText clears in full
    // before it writes.
    SetPartyText(e.CLI, line.Text("cli"));
    SetPartyText(e.DDI, line.Text("ddi"));
    SetPartyText(e.OriginalCLI, line.Text("ocli"));
    SetPartyText(e.OriginalDDI, line.Text("oddi"));
    SetPartyText(e.IDevice, line.Text("idev"));
    return true;
}

std::string EncodeEnvironmentEvent(const TTAPIEnvironmentEvent& e)
{
    TCtiSimLineWriter w;
    w.Word(EventMarker).Word("env");
    w.Field("class", e.Class).Field("code", e.Code);
    TextField(w, "dev", e.Device, sizeof e.Device);
    TextField(w, "name", e.DeviceName, sizeof e.DeviceName);
    w.Field("status", e.Status);
    return w.Text();
}

bool DecodeEnvironmentEvent(const TCtiSimLine& line, TTAPIEnvironmentEvent& e)
{
    std::memset(&e, 0, sizeof e);
    if (!RequireInt(line, "class", e.Class) || !RequireInt(line, "code", e.Code) ||
        !OptionalInt(line, "status", e.Status, 0))
        return false;
    SetText(e.Device, line.Text("dev"));
    SetText(e.DeviceName, line.Text("name"));
    return true;
}

std::string EncodeConfirmation(const TTAPIConfirmation& c)
{
    TCtiSimLineWriter w;
    w.Word(EventMarker).Word("conf");
    w.Field("invoke", c.InvokeID).Field("status", c.Status).Field("error", c.Error);
    return w.Text();
}

bool DecodeConfirmation(const TCtiSimLine& line, TTAPIConfirmation& c)
{
    std::memset(&c, 0, sizeof c);
    return RequireInt(line, "invoke", c.InvokeID) && OptionalInt(line, "status", c.Status, 0) &&
           OptionalInt(line, "error", c.Error, 0);
}

std::string EncodeMediaEvent(const TTAPIMediaEvent& e)
{
    TCtiSimLineWriter w;
    w.Word(EventMarker).Word("media");
    w.Field("mev", e.MediaEvent).Field("cid", e.CallID);
    TextField(w, "dev", e.Device, sizeof e.Device);
    w.Field("value", e.Value).Field("value2", e.Value2);
    // Digit is a single char without a terminator, so its length of 1 is given explicitly. Zero
    // stands for no digit and is not sent.
    if (e.Digit != 0) w.Field("digit", std::string_view(&e.Digit, 1));
    return w.Text();
}

bool DecodeMediaEvent(const TCtiSimLine& line, TTAPIMediaEvent& e)
{
    std::memset(&e, 0, sizeof e);
    if (!RequireInt(line, "mev", e.MediaEvent) || !OptionalInt(line, "cid", e.CallID, -1) ||
        !OptionalUnsigned(line, "value", e.Value) || !OptionalInt(line, "value2", e.Value2, 0))
        return false;
    SetText(e.Device, line.Text("dev"));
    const std::string digit = line.Text("digit");
    // More than one character cannot fit the record and fails the decode; an absent digit becomes
    // 0 again.
    if (digit.size() > 1) return false;
    e.Digit = digit.empty() ? 0 : digit[0];
    return true;
}

std::string EncodeDebug(int32_t kind, std::string_view text)
{
    TCtiSimLineWriter w;
    w.Word(EventMarker).Word("debug").Field("kind", kind).Field("text", text);
    return w.Text();
}

bool DecodeDebug(const TCtiSimLine& line, int32_t& kind, std::string& text)
{
    // Only the number is required: a missing text reads as empty, and `text` is left alone when
    // the number is bad.
    if (!RequireInt(line, "kind", kind)) return false;
    text = line.Text("text");
    return true;
}

void WriteEnvironmentProperty(TCtiSimLineWriter& w, const TTAPIEnvironmentProperty& p)
{
    w.Field("mode", p.RequestProcessingMode)
        .Field("transfer", p.TransferMode)
        .Field("transferoptions", p.TransferOptions)
        .Field("override", p.RequestProcessingOverride)
        .Field("service1", p.PlatformService1)
        .Field("service2", p.PlatformService2);
}

bool ReadEnvironmentProperty(const TCtiSimLine& line, TTAPIEnvironmentProperty& p)
{
    // Read into a local copy first, so that a malformed field leaves the caller's properties as
    // they were. An absent field does not keep the caller's value: it takes its default, 1 for
    // "mode" and 0 for the others.
    TTAPIEnvironmentProperty read{};
    read.RequestProcessingMode = 1;
    if (!OptionalInt(line, "mode", read.RequestProcessingMode, 1) ||
        !OptionalInt(line, "transfer", read.TransferMode, 0) ||
        !OptionalInt(line, "transferoptions", read.TransferOptions, 0) ||
        !OptionalInt(line, "override", read.RequestProcessingOverride, 0) ||
        !OptionalInt(line, "service1", read.PlatformService1, 0) ||
        !OptionalInt(line, "service2", read.PlatformService2, 0))
        return false;
    p = read;
    return true;
}

}  // namespace ctisim
