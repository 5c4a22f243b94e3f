/*
 * Writes and reads CT event records, each a fixed header followed by a body whose size depends on
 * its texts. Every AppendCTEventRecord overload opens the header with StartRecord, streams its
 * fields through a TCountedWriter on the same string, and lets FinishRecord fill in the body
 * length once it is known. DecodeCTEventRecord goes the other way, choosing the body layout by
 * sub-code. Field order is the only thing that gives the body bytes a meaning, so each writer and
 * its decoder case must change together.
 */
#include "common/protocol/CTEventRecords.h"

#include "common/protocol/ByteCountedText.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace common {

namespace {

// The header with a zero body length; the caller fills the body and then
// FinishRecord writes the length.
size_t StartRecord(std::string& out, uint16_t subCode, uint32_t invokeId)
{
    // An offset rather than a pointer is kept, because the body appended later may move the
    // string's storage.
    const size_t at = out.size();
    out.resize(at + CTEventHeaderSize, '\0');
    PutUInt16(out, at, CTEventRecordType);
    PutUInt16(out, at + 2, subCode);
    PutUInt32(out, at + 4, invokeId);
    return at;
}

void FinishRecord(std::string& out, size_t at)
{
    // The length leaves out the header and must be taken after the last field. An environment
    // record with both texts empty has a body of 2+2+2+1+2+1 = 10 bytes, so 10 is stored and the
    // record takes 22.
    PutUInt16(out, at + 8, static_cast<uint16_t>(out.size() - at - CTEventHeaderSize));
}

}  // namespace

void AppendCTEventRecord(std::string& out, uint32_t invokeId, const TCTEnvironmentRecord& r)
{
    const size_t at = StartRecord(out, ctsEnvironment, invokeId);
    TCountedWriter w(out);
    w.U16(r.SystemType);
    w.U16(r.SystemSubType);
    w.U16(r.SystemEvent);
    w.Text(r.Device);
    w.U16(r.State);
    w.Text(r.Destination);
    FinishRecord(out, at);
}

void AppendCTEventRecord(std::string& out, uint32_t invokeId, const TCTCallRecord& r)
{
    const size_t at = StartRecord(out, ctsCall, invokeId);
    TCountedWriter w(out);
    w.U8(r.ProcessType);
    w.U16(r.Event);
    w.Text(r.Device);
    w.U32(r.CallInstance);
    w.U8(r.CallMedia);
    w.Text(r.CLI);
    w.Text(r.DDI);
    w.U32(r.Cause);
    w.U32(r.PrimaryCallId);
    w.U32(r.SecondaryCallId);
    w.Text(r.Caller);
    w.Text(r.Callee);
    w.Text(r.Trunk);
    w.Text(r.InstigatingDevice);
    w.U32(r.State);
    w.Text(r.LastQueue);
    w.Text(r.CLIUniqueRef);
    w.Text(r.DDIUniqueRef);
    FinishRecord(out, at);
}

void AppendCTEventRecord(std::string& out, uint32_t invokeId, const TCTMediaRecord& r)
{
    const size_t at = StartRecord(out, ctsMedia, invokeId);
    TCountedWriter w(out);
    w.U32(r.MediaEvent);
    w.Text(r.Device);
    w.U32(r.CallId);
    w.U32(r.Value);
    w.U32(r.Value2);
    w.U32(r.Digit);
    FinishRecord(out, at);
}

// `record` and `consumed` are assigned only on success, so a failed call leaves the caller's
// values as they were.
bool DecodeCTEventRecord(std::string_view in, TCTEventRecord& record, size_t& consumed, std::string& error)
{
    if (in.size() < CTEventHeaderSize) {
        error = "CT event record shorter than its header";
        return false;
    }
    if (GetUInt16(in, 0) != CTEventRecordType) {
        error = "not a CT event record";
        return false;
    }
    TCTEventRecord r;
    r.SubCode = GetUInt16(in, 2);
    r.InvokeId = GetUInt32(in, 4);
    r.BodyLength = GetUInt16(in, 8);
    if (in.size() - CTEventHeaderSize < r.BodyLength) {
        error = "CT event record body runs past the bytes given";
        return false;
    }
    // The reader sees this body alone, so a wrong text length can't draw bytes from the record
    // behind it.
    TCountedReader b(in.substr(CTEventHeaderSize, r.BodyLength));
    switch (r.SubCode) {
    case ctsEnvironment: {
        TCTEnvironmentRecord& e = r.Environment;
        e.SystemType = b.U16();
        e.SystemSubType = b.U16();
        e.SystemEvent = b.U16();
        e.Device = b.Text();
        e.State = b.U16();
        e.Destination = b.Text();
        break;
    }
    case ctsCall: {
        TCTCallRecord& c = r.Call;
        c.ProcessType = b.U8();
        c.Event = b.U16();
        c.Device = b.Text();
        c.CallInstance = b.U32();
        c.CallMedia = b.U8();
        c.CLI = b.Text();
        c.DDI = b.Text();
        c.Cause = b.U32();
        c.PrimaryCallId = b.U32();
        c.SecondaryCallId = b.U32();
        c.Caller = b.Text();
        c.Callee = b.Text();
        c.Trunk = b.Text();
        c.InstigatingDevice = b.Text();
        c.State = b.U32();
        c.LastQueue = b.Text();
        c.CLIUniqueRef = b.Text();
        c.DDIUniqueRef = b.Text();
        break;
    }
    case ctsMedia: {
        TCTMediaRecord& m = r.Media;
        m.MediaEvent = b.U32();
        m.Device = b.Text();
        m.CallId = b.U32();
        m.Value = b.U32();
        m.Value2 = b.U32();
        m.Digit = b.U32();
        break;
    }
    default:
        error = "unknown CT event sub-code " + std::to_string(r.SubCode);
        return false;
    }
    // Both tests are needed: an empty body counts as at its end although every read failed, while
    // an environment body of 11 bytes with empty texts reads well but leaves one byte over.
    if (!b.Ok() || !b.AtEnd()) {
        error = "CT event record body does not match its length";
        return false;
    }
    consumed = CTEventHeaderSize + r.BodyLength;
    record = std::move(r);
    return true;
}

}  // namespace common
