#include "Server/Source/model/TDBUpdateTransactionIndexes.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace server {

using common::TDateTime;

namespace {

constexpr const char* MinuteFormat = "yyyymmddhhnn";
constexpr const char* DayFormat = "yyyymmdd";

// The decimal number of `count` characters of `text` from `start`; false
// when one of them is not a digit.
bool Digits(const std::string& text, size_t start, size_t count, int& value)
{
    value = 0;
    for (size_t i = start; i < start + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The date-time of a "yyyymmdd" or "yyyymmddhhnn" text; false when the text is
// not a real day or minute.
bool ParseStamp(const std::string& text, TDateTime& out)
{
    common::TDateTimeParts p;
    if (text.size() < 8 || !Digits(text, 0, 4, p.Year) || !Digits(text, 4, 2, p.Month) ||
        !Digits(text, 6, 2, p.Day))
        return false;
    if (text.size() >= 12 && (!Digits(text, 8, 2, p.Hour) || !Digits(text, 10, 2, p.Minute)))
        return false;
    TDateTime date, time;
    if (!common::TryEncodeDate(p.Year, p.Month, p.Day, date) ||
        !common::TryEncodeTime(p.Hour, p.Minute, 0, 0, time))
        return false;
    out = TDateTime(date.Value + time.Value);
    return true;
}

std::string WithCount(const std::string& stamp, int32_t count, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, static_cast<int>(count));
    return stamp + buf;
}

// Draws the next count of `stamp` (the minute or day of now) against the
// stamp and count last used; `stepMs` is the length of one stamp, `limit` the
// largest count its digits hold.
void NextInStamp(std::string& lastStamp, int32_t& lastCount, const std::string& stamp, const char* format,
                 int64_t stepMs, int32_t limit)
{
    if (stamp > lastStamp) {  // fixed-width digits: text order is time order
        lastStamp = stamp;
        lastCount = 1;
        return;
    }
    if (lastCount < limit) {
        ++lastCount;
        return;
    }
    // This stamp's numbers are used up: lend the next stamp's.
    TDateTime t;
    if (ParseStamp(lastStamp, t)) lastStamp = common::FormatDateTime(format, common::IncMilliSeconds(t, stepMs));
    lastCount = 1;
}

}  // namespace

void TDBUpdateTransactionIndexes::Set(TTable table, int32_t n)
{
    if (n < 0) return;
    std::scoped_lock guard(lock_);
    recordIndexes_[table] = n;
}

namespace {

int32_t Ahead(int32_t n, int32_t step)
{
    return static_cast<int32_t>(std::min<int64_t>(int64_t{n} + step, std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t TDBUpdateTransactionIndexes::Next(TTable table)
{
    std::scoped_lock guard(lock_);
    int32_t& last = recordIndexes_[table];
    last = static_cast<int32_t>(static_cast<uint32_t>(last) + 1u);  // wraps instead of overflowing
    if (keepLimits_ && last > limits_.Records[table]) {
        limits_.Records[table] = Ahead(last, reserveStep_);
        keepLimits_(limits_);
    }
    return last;
}

void TDBUpdateTransactionIndexes::Raise(TTable table, int32_t n)
{
    std::scoped_lock guard(lock_);
    int32_t& last = recordIndexes_[table];
    if (n <= last) return;
    last = n;
    // The kept limit stays above every number handed out from now on.
    if (keepLimits_ && last >= limits_.Records[table]) {
        limits_.Records[table] = Ahead(last, reserveStep_);
        keepLimits_(limits_);
    }
}

void TDBUpdateTransactionIndexes::ReserveAhead(int32_t step, std::function<void(const TLimits&)> keep)
{
    std::scoped_lock guard(lock_);
    reserveStep_ = step;
    keepLimits_ = std::move(keep);
    for (int t = 0; t < TableCount; ++t) limits_.Records[t] = Ahead(recordIndexes_[t], step);
    limits_.CallIdentifier = TextLimit(CallIdentifierMinute, CallIdentifierCount, CallIdentifierDigits, 9999);
    limits_.ClientSessionNo = TextLimit(ClientSessionDay, ClientSessionCount, ClientSessionDigits, 99999);
    if (keepLimits_) keepLimits_(limits_);
}

std::string TDBUpdateTransactionIndexes::TextLimit(const std::string& stamp, int32_t count, int digits,
                                                   int32_t largest) const
{
    if (stamp.empty()) return std::string();
    return WithCount(stamp, static_cast<int32_t>(std::min<int64_t>(int64_t{count} + reserveStep_, largest)), digits);
}

void TDBUpdateTransactionIndexes::KeepText(std::string& limit, const std::string& handedOut, const std::string& stamp,
                                           int32_t count, int digits, int32_t largest)
{
    if (!keepLimits_ || handedOut <= limit) return;  // fixed-width digits: text order is number order
    limit = TextLimit(stamp, count, digits, largest);
    keepLimits_(limits_);
}

std::string TDBUpdateTransactionIndexes::NextCallIdentifier(TDateTime time)
{
    const std::string minute = common::FormatDateTime(MinuteFormat, time);
    std::scoped_lock guard(lock_);
    NextInStamp(CallIdentifierMinute, CallIdentifierCount, minute, MinuteFormat, 60 * 1000, 9999);
    std::string identifier = WithCount(CallIdentifierMinute, CallIdentifierCount, CallIdentifierDigits);
    KeepText(limits_.CallIdentifier, identifier, CallIdentifierMinute, CallIdentifierCount, CallIdentifierDigits, 9999);
    return identifier;
}

std::string TDBUpdateTransactionIndexes::NextClientSessionNo()
{
    const std::string day = common::FormatDateTime(DayFormat, common::Now());
    std::scoped_lock guard(lock_);
    NextInStamp(ClientSessionDay, ClientSessionCount, day, DayFormat, 24 * 60 * 60 * 1000, 99999);
    std::string number = WithCount(ClientSessionDay, ClientSessionCount, ClientSessionDigits);
    KeepText(limits_.ClientSessionNo, number, ClientSessionDay, ClientSessionCount, ClientSessionDigits, 99999);
    return number;
}

void TDBUpdateTransactionIndexes::RestoreCallIdentifier(const std::string& text)
{
    if (text.size() != 16) return;
    const std::string minute = text.substr(0, 12);
    TDateTime start;
    int count = 0;
    if (!ParseStamp(minute, start) || !Digits(text, 12, 4, count)) return;
    const TDateTime end = common::IncMilliSeconds(start, 59 * 1000 + 999);
    if (!(common::Now() < end)) return;
    std::scoped_lock guard(lock_);
    CallIdentifierMinute = minute;
    CallIdentifierCount = count;
}

void TDBUpdateTransactionIndexes::RestoreClientSessionNo(const std::string& text)
{
    if (text.size() != 13) return;
    const std::string day = text.substr(0, 8);
    TDateTime date;
    int count = 0;
    if (!ParseStamp(day, date) || !Digits(text, 8, 5, count)) return;
    if (date != common::Date()) return;
    std::scoped_lock guard(lock_);
    ClientSessionDay = day;
    ClientSessionCount = count;
}

}  // namespace server
