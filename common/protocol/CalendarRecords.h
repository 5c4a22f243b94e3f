// Codec of the calendar record sets the server sends in answer to the
// calendar fetches (configuration kinds 51 to 54): profiles 199 (and 202,
// the same items for the profile details fetch), meetings 200 and profile
// meetings 201. Each set has the 16-byte head of a counted set (type,
// sub-code, invoke identifier; the item count at 8 and the length of the
// whole set, head included, at 12) and then its items back to back: texts
// with a 32-bit length in front (0 or less: empty), 16- and 32-bit integers
// and single bytes little-endian, and the meeting times as the eight bytes
// of a date-time double (days since 30 December 1899), carried unchanged.
//
// The reader is given exactly the set's bytes: an item that runs past them
// ends the reading there (the items before it stand) and no claimed count
// or length makes it allocate. Pure functions and small value types; no
// I/O, no locks, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum TCalendarSetType : uint16_t {
    calProfiles = 199,
    calMeetings = 200,
    calProfileMeetings = 201,
    calProfileDetails = 202,
};

struct TCalendarProfileItem {
    std::string ProfileRef, ProfileName, EmailAddress, ProfileDomain, DomainID, AliasName;
    uint8_t BusyStatus = 0;
    bool operator==(const TCalendarProfileItem&) const = default;
};

struct TCalendarMeetingItem {
    std::string MeetingRef, Location, Subject;
    uint16_t BusyType = 0;
    double StartTime = 0, EndTime = 0;
    uint8_t AllDayEvent = 0, IsRecurring = 0;
    int32_t ExtraValue = 0;
    std::string RecurrencePattern;
    bool operator==(const TCalendarMeetingItem&) const = default;
};

struct TCalendarProfileMeetingItem {
    std::string MeetingRef, ProfileRef;
    uint8_t RequiredInd = 0;
    uint16_t ForwardType = 0;
    std::string ForwardInfo;
    uint8_t ExtraFlag = 0;
    bool operator==(const TCalendarProfileMeetingItem&) const = default;
};

// One item appended at the end of `out`.
void AppendCalendarItem(std::string& out, const TCalendarProfileItem& item);
void AppendCalendarItem(std::string& out, const TCalendarMeetingItem& item);
void AppendCalendarItem(std::string& out, const TCalendarProfileMeetingItem& item);

// Writes one set: the head goes in before the first item, its count and
// length are filled in by Close; a set without items writes nothing.
class TCalendarSetWriter {
public:
    TCalendarSetWriter(std::string& out, uint16_t type, uint32_t invokeId) : out_(out), type_(type), invoke_(invokeId) {}
    // The stream to append the next item to.
    std::string& Entry();
    void Close();
    int32_t Count() const { return count_; }

private:
    std::string& out_;
    uint16_t type_;
    uint32_t invoke_;
    size_t start_ = std::string::npos;
    int32_t count_ = 0;
};

// Reads the items of one set one at a time.
class TCalendarSetReader {
public:
    // False for fewer bytes than the head or a type outside 199 to 202.
    bool Open(std::string_view set);
    const TRecordHeader& Header() const { return header_; }
    int32_t Count() const { return count_; }
    // The next item of the set's kind (profiles for 199 and 202): false
    // when every counted item was read, the item runs past the set, or the
    // set is of another kind.
    bool Next(TCalendarProfileItem& item);
    bool Next(TCalendarMeetingItem& item);
    bool Next(TCalendarProfileMeetingItem& item);
    bool Overrun() const { return overrun_; }

private:
    template <class T>
    bool NextOf(T& item, bool (*read)(std::string_view, size_t&, T&), bool kind);
    std::string_view set_;
    TRecordHeader header_;
    int32_t count_ = 0;
    int32_t read_ = 0;
    size_t at_ = 0;
    bool overrun_ = false;
};

}  // namespace common
