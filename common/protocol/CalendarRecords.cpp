// The calendar record sets: writer and reader.
#include "common/protocol/CalendarRecords.h"

#include <cstring>

namespace common {

namespace {

void U8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
void U16(std::string& s, uint16_t v)
{
    U8(s, static_cast<uint8_t>(v));
    U8(s, static_cast<uint8_t>(v >> 8));
}
// Shifting the unsigned copy gives the two's complement bytes, so -1 goes out as four FF bytes.
void I32(std::string& s, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8(s, static_cast<uint8_t>(u >> (8 * i)));
}
// Copies the bit pattern without rounding, low byte first: 1.0 is 0x3FF0000000000000 and ends in
// the bytes F0 3F.
void F64(std::string& s, double v)
{
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 8; ++i) U8(s, static_cast<uint8_t>(u >> (8 * i)));
}
// The cap keeps the length from turning negative in the signed prefix, which GetText would take
// for an empty text.
void Text(std::string& s, const std::string& t)
{
    const size_t n = t.size() > 0x7FFFFFFF ? 0x7FFFFFFF : t.size();
    I32(s, static_cast<int32_t>(n));
    s.append(t, 0, n);
}

// Readers: each checks the bytes left before it reads.
bool Get8(std::string_view in, size_t& at, uint8_t& v)
{
    // `at` never passes the end, since it only advances after such a check; that keeps this
    // unsigned subtraction from wrapping.
    if (in.size() - at < 1) return false;
    v = static_cast<uint8_t>(in[at++]);
    return true;
}
bool Get16(std::string_view in, size_t& at, uint16_t& v)
{
    if (in.size() - at < 2) return false;
    v = GetUInt16(in, at);
    at += 2;
    return true;
}
bool Get32(std::string_view in, size_t& at, int32_t& v)
{
    if (in.size() - at < 4) return false;
    v = static_cast<int32_t>(GetUInt32(in, at));
    at += 4;
    return true;
}
bool GetF64(std::string_view in, size_t& at, double& v)
{
    if (in.size() - at < 8) return false;
    // The low half comes first, matching the byte order F64 writes.
    const uint64_t u = static_cast<uint64_t>(GetUInt32(in, at)) | static_cast<uint64_t>(GetUInt32(in, at + 4)) << 32;
    std::memcpy(&v, &u, sizeof v);
    at += 8;
    return true;
}
bool GetText(std::string_view in, size_t& at, std::string& t)
{
    int32_t n = 0;
    if (!Get32(in, at, n)) return false;
    // Negative lengths must be caught before the cast to size_t below, where they would become
    // huge.
    if (n <= 0) {
        t.clear();
        return true;
    }
    if (in.size() - at < static_cast<size_t>(n)) return false;
    t.assign(in.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
    return true;
}

// Reads the texts in the order the profile overload of AppendCalendarItem writes them; a field
// added to one list must go at the same place in the other.
bool ReadProfile(std::string_view in, size_t& at, TCalendarProfileItem& p)
{
    for (std::string* t : {&p.ProfileRef, &p.ProfileName, &p.EmailAddress, &p.ProfileDomain, &p.DomainID, &p.AliasName})
        if (!GetText(in, at, *t)) return false;
    return Get8(in, at, p.BusyStatus);
}

bool ReadMeeting(std::string_view in, size_t& at, TCalendarMeetingItem& m)
{
    // The && chain fixes the reading order and stops at the first field that doesn't fit, leaving
    // the later members of `m` unread.
    return GetText(in, at, m.MeetingRef) && GetText(in, at, m.Location) && GetText(in, at, m.Subject) &&
           Get16(in, at, m.BusyType) && GetF64(in, at, m.StartTime) && GetF64(in, at, m.EndTime) &&
           Get8(in, at, m.AllDayEvent) && Get8(in, at, m.IsRecurring) && Get32(in, at, m.ExtraValue) &&
           GetText(in, at, m.RecurrencePattern);
}

// With RequiredInd 1 and ForwardType 2 the bytes after the two references are 01 00 02 00 02 00:
// the indicator, the byte passed over, the copy passed over, and the copy that is kept.
bool ReadProfileMeeting(std::string_view in, size_t& at, TCalendarProfileMeetingItem& l)
{
    uint8_t unused8 = 0;
    uint16_t unused16 = 0;
    return GetText(in, at, l.MeetingRef) && GetText(in, at, l.ProfileRef) && Get8(in, at, l.RequiredInd) &&
           Get8(in, at, unused8) && Get16(in, at, unused16) && Get16(in, at, l.ForwardType) &&
           GetText(in, at, l.ForwardInfo) && Get8(in, at, l.ExtraFlag);
}

}  // namespace

void AppendCalendarItem(std::string& s, const TCalendarProfileItem& p)
{
    for (const std::string* t : {&p.ProfileRef, &p.ProfileName, &p.EmailAddress, &p.ProfileDomain, &p.DomainID,
                                 &p.AliasName})
        Text(s, *t);
    U8(s, p.BusyStatus);
}

void AppendCalendarItem(std::string& s, const TCalendarMeetingItem& m)
{
    Text(s, m.MeetingRef);
    Text(s, m.Location);
    Text(s, m.Subject);
    U16(s, m.BusyType);
    F64(s, m.StartTime);
    F64(s, m.EndTime);
    U8(s, m.AllDayEvent);
    U8(s, m.IsRecurring);
    I32(s, m.ExtraValue);
    Text(s, m.RecurrencePattern);
}

void AppendCalendarItem(std::string& s, const TCalendarProfileMeetingItem& l)
{
    Text(s, l.MeetingRef);
    Text(s, l.ProfileRef);
    // The indicator is followed by three bytes the reader passes over (the
    // forward type's first copy among them).
    U8(s, l.RequiredInd);
    U8(s, 0);
    U16(s, l.ForwardType);
    U16(s, l.ForwardType);
    Text(s, l.ForwardInfo);
    U8(s, l.ExtraFlag);
}

// Counts an item before it is written, so call it once per item and append exactly one item to the
// result. The first call also writes the head, with zeros where the count and length will go.
std::string& TCalendarSetWriter::Entry()
{
    if (start_ == std::string::npos) {
        start_ = out_.size();
        AppendRecordHeader(out_, {type_, rscData, invoke_});
        I32(out_, 0);
        I32(out_, 0);
    }
    ++count_;
    return out_;
}

// The length runs to the current end of the stream, so call this after the last item and before
// anything else is appended. One profile with six empty texts takes 6*4+1 = 25 bytes, giving count
// 1 and length 41.
void TCalendarSetWriter::Close()
{
    if (start_ == std::string::npos) return;
    PutUInt32(out_, start_ + 8, static_cast<uint32_t>(count_));
    PutUInt32(out_, start_ + 12, static_cast<uint32_t>(out_.size() - start_));
}

bool TCalendarSetReader::Open(std::string_view set)
{
    *this = TCalendarSetReader();
    if (set.size() < RecordSetHeaderSize || !DecodeRecordHeader(set, header_)) return false;
    if (header_.RecordType < calProfiles || header_.RecordType > calProfileDetails) return false;
    // Only a view is kept, so the bytes must outlive the reading.
    set_ = set;
    // The count is taken as claimed: a negative one makes NextOf stop at once, and one too large
    // ends in an overrun. The length at 12 is not consulted, as the view itself sets the bound.
    count_ = static_cast<int32_t>(GetUInt32(set, 8));
    at_ = RecordSetHeaderSize;
    return true;
}

// Common step of the Next overloads. `kind` says whether the set holds items of type T; asking for
// the wrong type returns false without marking an overrun. With a count of 3 but bytes for two
// items, two calls succeed, the third sets the overrun, and later calls fail at once. After a
// false, `item` may be partly filled.
template <class T>
bool TCalendarSetReader::NextOf(T& item, bool (*read)(std::string_view, size_t&, T&), bool kind)
{
    if (!kind || overrun_ || read_ >= count_) return false;
    // Reading moves a copy, so at_ stays at the start of an item that doesn't fit.
    size_t at = at_;
    if (!read(set_, at, item)) {
        overrun_ = true;
        return false;
    }
    at_ = at;
    ++read_;
    return true;
}

bool TCalendarSetReader::Next(TCalendarProfileItem& item)
{
    return NextOf(item, &ReadProfile,
                  header_.RecordType == calProfiles || header_.RecordType == calProfileDetails);
}

bool TCalendarSetReader::Next(TCalendarMeetingItem& item)
{
    return NextOf(item, &ReadMeeting, header_.RecordType == calMeetings);
}

bool TCalendarSetReader::Next(TCalendarProfileMeetingItem& item)
{
    return NextOf(item, &ReadProfileMeeting, header_.RecordType == calProfileMeetings);
}

}  // namespace common
