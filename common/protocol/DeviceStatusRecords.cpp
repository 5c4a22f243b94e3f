/*
 * Writes and strictly reads the variable-length device status record, and writes the header-only
 * stream markers. AppendDeviceStatusRecord encodes the entries into a scratch string first,
 * because AppendDeviceStatusHead needs their byte count for the length field; a writer calling the
 * parts itself must likewise append the entries right behind the head, calls before messages.
 * Decoding works on a local record and hands it over only when the entries end exactly at the
 * stated length, so a failed decode leaves the caller's record and consumed untouched.
 */
#include "common/protocol/DeviceStatusRecords.h"

#include "common/protocol/ByteCountedText.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace common {

void AppendStreamMarker(std::string& out, uint16_t recordType, uint32_t invokeId)
{
    AppendRecordHeader(out, TRecordHeader{recordType, rscData, invokeId});
}

void AppendDeviceStatusCall(std::string& out, const TDeviceStatusCall& c)
{
    TCountedWriter w(out);
    w.U32(static_cast<uint32_t>(c.CallId));
    // A cleared call is 5 bytes, identifier and state 1, and its State field is not written. An
    // uncleared call must not carry State 1, because the decoder takes that byte as the cleared
    // mark.
    if (c.Cleared) {
        w.U8(1);
        return;
    }
    w.U8(c.State);
    w.U8(c.Party);
    w.U8(c.Internal);
    w.U8(c.Line);
    w.Text(c.CLI);
    w.Text(c.DDI);
}

void AppendDeviceStatusMessage(std::string& out, const TDeviceStatusMessage& m)
{
    TCountedWriter w(out);
    w.Text(m.Id);
    // The Id goes out before this test, as the receiver needs it to know which message is gone.
    if (m.Removed) {
        w.U8(1);
        return;
    }
    w.U8(2);
    w.U32(static_cast<uint32_t>(m.Number));
    w.U32(static_cast<uint32_t>(m.Value));
    w.U8(m.Kind);
    w.Text(m.Text1);
    w.Text(m.Text2);
}

void AppendDeviceStatusHead(std::string& out, uint32_t invokeId, std::string_view device, uint8_t configurationKind,
                            std::string_view configurationReference, uint32_t calls, uint16_t messages,
                            size_t entriesLength)
{
    // Offsets below are relative to this point, so the record can follow others in the same
    // string.
    const size_t at = out.size();
    AppendRecordHeader(out, TRecordHeader{DeviceStatusRecordType, rscData, invokeId});
    // Zero-fills the rest of the head, so the texts start at byte 20 and the pad is zero.
    out.resize(at + DeviceStatusHeadSize, '\0');
    TCountedWriter w(out);
    w.Text(device);
    w.U8(configurationKind);
    w.Text(configurationReference);
    // With device "12", an empty reference and 5 bytes of entries this gives 20 + 3 + 1 + 1 + 5 =
    // 30. The entries are not in the string yet, so entriesLength must match what the caller
    // appends next.
    PutUInt32(out, at + 8, static_cast<uint32_t>(out.size() - at + entriesLength));
    PutUInt32(out, at + 12, calls);
    PutUInt16(out, at + 16, messages);
}

void AppendDeviceStatusRecord(std::string& out, const TDeviceStatusRecord& r)
{
    std::string entries;
    for (const TDeviceStatusCall& c : r.Calls) AppendDeviceStatusCall(entries, c);
    for (const TDeviceStatusMessage& m : r.Messages) AppendDeviceStatusMessage(entries, m);
    AppendDeviceStatusHead(out, r.InvokeId, r.Device, r.ConfigurationKind, r.ConfigurationReference,
                           static_cast<uint32_t>(r.Calls.size()), static_cast<uint16_t>(r.Messages.size()),
                           entries.size());
    out += entries;
}

bool DecodeDeviceStatusRecord(std::string_view in, TDeviceStatusRecord& record, size_t& consumed, std::string& error)
{
    if (in.size() < DeviceStatusHeadSize || GetUInt16(in, 0) != DeviceStatusRecordType) {
        error = "not a device status record";
        return false;
    }
    const uint32_t length = GetUInt32(in, 8);
    // The lower bound keeps the subtraction below from wrapping around. A length shorter than the
    // input is fine, as further records may follow.
    if (length < DeviceStatusHeadSize || length > in.size()) {
        error = "device status record length out of range";
        return false;
    }
    TDeviceStatusRecord r;
    r.InvokeId = GetUInt32(in, 4);
    const uint32_t calls = GetUInt32(in, 12);
    const uint16_t messages = GetUInt16(in, 16);
    // The reader sees this record's bytes alone, so an entry cannot borrow from the record behind
    // it.
    TCountedReader b(in.substr(DeviceStatusHeadSize, length - DeviceStatusHeadSize));
    r.Device = b.Text();
    r.ConfigurationKind = b.U8();
    r.ConfigurationReference = b.Text();
    // The state byte 1 (on hook) marks a cleared call, which carries nothing
    // more; a message's state byte is 1 removed, 2 current.
    for (uint32_t i = 0; i < calls && b.Ok(); ++i) {
        TDeviceStatusCall c;
        c.CallId = static_cast<int32_t>(b.U32());
        c.State = b.U8();
        c.Cleared = c.State == 1;
        if (c.Cleared) {
            // State goes back to 0 so that a cleared call compares equal to one built with the
            // default State.
            c.State = 0;
        } else {
            c.Party = b.U8();
            c.Internal = b.U8();
            c.Line = b.U8();
            c.CLI = b.Text();
            c.DDI = b.Text();
        }
        // An entry cut short is pushed as well, but the Ok test after the loops then discards the
        // whole local record.
        r.Calls.push_back(std::move(c));
    }
    for (uint16_t i = 0; i < messages && b.Ok(); ++i) {
        TDeviceStatusMessage m;
        m.Id = b.Text();
        m.Removed = b.U8() == 1;
        if (!m.Removed) {
            m.Number = static_cast<int32_t>(b.U32());
            m.Value = static_cast<int32_t>(b.U32());
            m.Kind = b.U8();
            m.Text1 = b.Text();
            m.Text2 = b.Text();
        }
        r.Messages.push_back(std::move(m));
    }
    // Bytes left over mean the counts and the length disagree, which is refused just like an
    // overrun.
    if (b.Ok() && !b.AtEnd()) {
        error = "device status entries do not fill the record";
        return false;
    }
    if (!b.Ok()) {
        error = "device status entries run past the record";
        return false;
    }
    consumed = length;
    record = std::move(r);
    return true;
}

}  // namespace common
