/*
 * Turns a device call snapshot into bytes appended to a caller's string, and back. The writer lays
 * down a blank head, appends the device fields, calls and messages behind it, and fills in the
 * length and counts once the final size is known. The reader takes the counts from the head and
 * pulls the items through one TCursor, whose lasting failure flag lets a whole item be read before
 * a single check. Both sides must keep the same field order and the same short form for state 1,
 * since nothing in the bytes labels a field.
 */
#include "common/protocol/DeviceCallSnapshotRecord.h"

#include "common/protocol/Utf8Text.h"

namespace common {

namespace {

void AppendShort(std::string& out, std::string_view text)
{
    // The cut comes before the size is taken because the length has to fit one byte: a 300-byte
    // text goes out as at most 255 bytes.
    const std::string_view cut = CutUtf8(text, 0xFF);
    out.push_back(static_cast<char>(cut.size()));
    out.append(cut);
}

void AppendInt(std::string& out, int32_t value)
{
    // Lowest byte first, so 258 becomes 02 01 00 00. The cast to unsigned keeps the shift well
    // defined for negative identifiers.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}

// Reads fields in order from a bounded slice; the first overrun fails every
// later read.
class TCursor {
public:
    // The start offset must not lie past the end of the slice, as Has subtracts it from the size
    // without a sign.
    TCursor(std::string_view in, size_t at) : in_(in), at_(at) {}
    bool Ok() const { return ok_; }
    uint8_t Byte()
    {
        if (!Has(1)) return 0;
        return static_cast<uint8_t>(in_[at_++]);
    }
    int32_t Int()
    {
        if (!Has(4)) return 0;
        const auto v = static_cast<int32_t>(GetUInt32(in_, at_));
        at_ += 4;
        return v;
    }
    std::string Short()
    {
        const size_t n = Byte();
        // If the length byte itself was missing, n is 0 but Has still answers false, because ok_
        // is already cleared. A real length of 0 passes and gives an empty text.
        if (!Has(n)) return {};
        std::string text(in_.substr(at_, n));
        at_ += n;
        return text;
    }

private:
    bool Has(size_t n)
    {
        // Testing ok_ first makes a failure final: with 3 bytes left Int fails, and a later Byte
        // fails too although it would fit.
        if (ok_ && in_.size() - at_ >= n) return true;
        ok_ = false;
        return false;
    }
    std::string_view in_;
    size_t at_;
    bool ok_ = true;
};

}  // namespace

void AppendDeviceCallSnapshot(std::string& out, const TDeviceCallSnapshot& snapshot)
{
    // The string may already hold other records, so the length and the head position are measured
    // from here.
    const size_t start = out.size();
    AppendRecordHeader(out, {DeviceCallSnapshotType, snapshot.Header.SubCode, snapshot.Header.InvokeId});
    out.append(12, '\0');
    AppendShort(out, snapshot.DeviceReference);
    out.push_back(static_cast<char>(snapshot.DeviceKind));
    AppendShort(out, snapshot.OwnerReference);
    for (const auto& call : snapshot.Calls) {
        AppendInt(out, call.CallId);
        out.push_back(static_cast<char>(call.State));
        // The reader skips the same fields for state 1; a change here needs the same change there.
        // Such a call takes 5 bytes.
        if (call.State == 1) continue;
        out.push_back(static_cast<char>(call.Value1));
        out.push_back(static_cast<char>(call.Value2));
        out.push_back(static_cast<char>(call.Value3));
        AppendShort(out, call.Text1);
        AppendShort(out, call.Text2);
    }
    for (const auto& message : snapshot.Messages) {
        AppendShort(out, message.Reference);
        out.push_back(static_cast<char>(message.State));
        if (message.State == 1) continue;
        AppendInt(out, message.Value1);
        AppendInt(out, message.Value2);
        out.push_back(static_cast<char>(message.Value3));
        AppendShort(out, message.Text1);
        AppendShort(out, message.Text2);
    }
    // The head is patched in a copy, so offsets 8, 12 and 16 count from the record's start. It
    // goes back at equal size and moves nothing behind it.
    std::string head(out, start, DeviceCallSnapshotHeadSize);
    PutUInt32(head, 8, static_cast<uint32_t>(out.size() - start));
    PutUInt32(head, 12, static_cast<uint32_t>(snapshot.Calls.size()));
    PutUInt16(head, 16, static_cast<uint16_t>(snapshot.Messages.size()));
    out.replace(start, DeviceCallSnapshotHeadSize, head);
}

bool ReadDeviceCallSnapshot(std::string_view in, TDeviceCallSnapshot& snapshot)
{
    // Clears items and the Truncated flag left from an earlier read, also when the answer is
    // false.
    snapshot = TDeviceCallSnapshot{};
    if (in.size() < DeviceCallSnapshotHeadSize || !DecodeRecordHeader(in, snapshot.Header)) return false;
    const uint32_t calls = GetUInt32(in, 12);
    const uint16_t messages = GetUInt16(in, 16);
    TCursor cursor(in, DeviceCallSnapshotHeadSize);
    snapshot.DeviceReference = cursor.Short();
    snapshot.DeviceKind = cursor.Byte();
    snapshot.OwnerReference = cursor.Short();
    if (!cursor.Ok()) return false;
    // The claimed count only limits the loop. Each call uses at least 5 bytes, so an inflated
    // count ends at the first item that does not fit.
    for (uint32_t i = 0; i < calls; ++i) {
        TSnapshotCall call;
        call.CallId = cursor.Int();
        call.State = cursor.Byte();
        if (call.State != 1) {
            call.Value1 = cursor.Byte();
            call.Value2 = cursor.Byte();
            call.Value3 = cursor.Byte();
            call.Text1 = cursor.Short();
            call.Text2 = cursor.Short();
        }
        // Checked before the push, so a half-read call is dropped. The messages are not tried
        // either, since their start is unknown once a call has failed.
        if (!cursor.Ok()) {
            snapshot.Truncated = true;
            return true;
        }
        snapshot.Calls.push_back(std::move(call));
    }
    for (uint16_t i = 0; i < messages; ++i) {
        TSnapshotMessage message;
        message.Reference = cursor.Short();
        message.State = cursor.Byte();
        if (message.State != 1) {
            message.Value1 = cursor.Int();
            message.Value2 = cursor.Int();
            message.Value3 = cursor.Byte();
            message.Text1 = cursor.Short();
            message.Text2 = cursor.Short();
        }
        if (!cursor.Ok()) {
            snapshot.Truncated = true;
            return true;
        }
        snapshot.Messages.push_back(std::move(message));
    }
    return true;
}

}  // namespace common
