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

// The stamp after `stamp` (of `format`, `stepMs` long); empty when `stamp`
// is not a real day or minute.
std::string NextStamp(const std::string& stamp, const char* format, int64_t stepMs)
{
    TDateTime t;
    if (!ParseStamp(stamp, t)) return std::string();
    return common::FormatDateTime(format, common::IncMilliSeconds(t, stepMs));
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
    if (std::string next = NextStamp(lastStamp, format, stepMs); !next.empty()) lastStamp = std::move(next);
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
    THeld held(lock_);
    int32_t& last = recordIndexes_[table];
    last = static_cast<int32_t>(static_cast<uint32_t>(last) + 1u);  // wraps instead of overflowing
    const int32_t drawn = last;
    CoverRecord(table, drawn, held);
    return drawn;
}

void TDBUpdateTransactionIndexes::Raise(TTable table, int32_t n)
{
    THeld held(lock_);
    int32_t& last = recordIndexes_[table];
    if (n <= last) return;
    last = n;
    // The kept limit goes above the raised number before anything above it
    // is handed out.
    CoverRecord(table, n, held);
}

void TDBUpdateTransactionIndexes::CoverRecord(TTable table, int32_t last, THeld& held)
{
    if (!keepLimits_) return;
    int32_t& wanted = wanted_.Records[table];
    if (int64_t{last} + recordSteps_[table] / 2 >= wanted) {
        // Half a step or less left below the limit asked for: the next range
        // is asked for now, while the numbers below go on. A fixed step is
        // only a fixed time ahead at a fixed rate: thousands of calls a
        // second use a range in a fraction of a second, less than one slow
        // write of the registry file takes, and every draw would then wait
        // for the disk. A table that used its range quickly asks for a longer
        // one, which keeps its limit seconds ahead.
        const uint64_t now = common::TickCountMs();
        int32_t step = recordSteps_[table];
        if (now - recordAskedAt_[table] < QuickRangeMs)
            step = static_cast<int32_t>(std::clamp<int64_t>(int64_t{step} * 2, reserveStep_,
                                                            std::max(reserveStep_, LargestRecordStep)));
        const int32_t next = Ahead(std::max(last, wanted), step);
        if (next > wanted) {
            recordSteps_[table] = step;
            recordAskedAt_[table] = now;
            wanted = next;
            if (keeperRunning_) wantedChanged_.notify_one();
        }
    }
    if (last > kept_.Records[table]) WaitUntilKept([this, table, last] { return kept_.Records[table] >= last; }, held);
}

void TDBUpdateTransactionIndexes::CoverText(std::string TLimits::*limit, std::string& aheadFor,
                                            const std::string& handedOut, const std::string& stamp, int32_t count,
                                            const char* format, int64_t stepMs, int digits, int32_t largest,
                                            THeld& held)
{
    if (!keepLimits_) return;
    std::string& wanted = wanted_.*limit;
    std::string ask;
    if (aheadFor != stamp) {
        // The first text of this stamp: the next stamp's texts are asked for
        // now (fixed-width digits: a later stamp's text is above every text
        // of this one), so that they are kept before that stamp begins.
        aheadFor = stamp;
        const std::string next = NextStamp(stamp, format, stepMs);
        ask = next.empty() ? TextLimit(stamp, count, digits, largest) : TextLimit(next, 0, digits, largest);
    }
    if (handedOut > wanted && handedOut > ask) ask = TextLimit(stamp, count, digits, largest);
    if (ask > wanted) {
        wanted = std::move(ask);
        if (keeperRunning_) wantedChanged_.notify_one();
    }
    if (handedOut > kept_.*limit)
        WaitUntilKept([this, limit, &handedOut] { return !(handedOut > kept_.*limit); }, held);
}

template <class TCovered>
void TDBUpdateTransactionIndexes::WaitUntilKept(TCovered covered, THeld& held)
{
    while (!covered()) {
        if (keeperRunning_) {
            wantedChanged_.notify_one();
            keptChanged_.wait(held);
            continue;
        }
        // No keeper (stopped): stored here, before the number goes out.
        keepLimits_(wanted_);
        kept_ = wanted_;
    }
}

void TDBUpdateTransactionIndexes::KeepLoop()
{
    THeld held(lock_);
    for (;;) {
        wantedChanged_.wait(held, [this] { return stopKeeper_ || !(wanted_ == kept_); });
        if (wanted_ == kept_) break;  // asked to stop, and nothing is left to store
        const TLimits limits = wanted_;
        held.unlock();
        try {
            // keepLimits_ changes only while no keeper runs.
            keepLimits_(limits);
        } catch (...) {
            // Handled as the keep's own failures are: the numbers still go out.
        }
        held.lock();
        kept_ = limits;
        keptChanged_.notify_all();
    }
    // A draw that waits from now on stores its limits itself.
    keeperRunning_ = false;
    keptChanged_.notify_all();
}

void TDBUpdateTransactionIndexes::ReserveAhead(int32_t step, std::function<void(const TLimits&)> keep)
{
    StopKeepingAhead();
    THeld held(lock_);
    reserveStep_ = step;
    keepLimits_ = std::move(keep);
    const uint64_t now = common::TickCountMs();
    for (int t = 0; t < TableCount; ++t) {
        kept_.Records[t] = Ahead(recordIndexes_[t], step);
        recordSteps_[t] = step;
        recordAskedAt_[t] = now;
    }
    kept_.CallIdentifier = TextLimit(CallIdentifierMinute, CallIdentifierCount, CallIdentifierDigits, 9999);
    kept_.ClientSessionNo = TextLimit(ClientSessionDay, ClientSessionCount, ClientSessionDigits, 99999);
    wanted_ = kept_;
    callIdentifierAheadFor_.clear();
    clientSessionAheadFor_.clear();
    if (!keepLimits_) return;
    keepLimits_(kept_);
    stopKeeper_ = false;
    keeperRunning_ = true;
    keeper_ = std::thread([this] { KeepLoop(); });
}

void TDBUpdateTransactionIndexes::StopKeepingAhead()
{
    {
        THeld held(lock_);
        if (!keeper_.joinable()) return;
        stopKeeper_ = true;
    }
    wantedChanged_.notify_all();
    keeper_.join();
}

TDBUpdateTransactionIndexes::TLimits TDBUpdateTransactionIndexes::KeptLimits() const
{
    THeld held(lock_);
    return kept_;
}

std::string TDBUpdateTransactionIndexes::TextLimit(const std::string& stamp, int32_t count, int digits,
                                                   int32_t largest) const
{
    if (stamp.empty()) return std::string();
    return WithCount(stamp, static_cast<int32_t>(std::min<int64_t>(int64_t{count} + reserveStep_, largest)), digits);
}

std::string TDBUpdateTransactionIndexes::NextCallIdentifier(TDateTime time)
{
    const std::string minute = common::FormatDateTime(MinuteFormat, time);
    THeld held(lock_);
    NextInStamp(CallIdentifierMinute, CallIdentifierCount, minute, MinuteFormat, 60 * 1000, 9999);
    std::string identifier = WithCount(CallIdentifierMinute, CallIdentifierCount, CallIdentifierDigits);
    CoverText(&TLimits::CallIdentifier, callIdentifierAheadFor_, identifier, CallIdentifierMinute,
              CallIdentifierCount, MinuteFormat, 60 * 1000, CallIdentifierDigits, 9999, held);
    return identifier;
}

std::string TDBUpdateTransactionIndexes::NextClientSessionNo()
{
    const std::string day = common::FormatDateTime(DayFormat, common::Now());
    THeld held(lock_);
    NextInStamp(ClientSessionDay, ClientSessionCount, day, DayFormat, 24 * 60 * 60 * 1000, 99999);
    std::string number = WithCount(ClientSessionDay, ClientSessionCount, ClientSessionDigits);
    CoverText(&TLimits::ClientSessionNo, clientSessionAheadFor_, number, ClientSessionDay, ClientSessionCount,
              DayFormat, 24 * 60 * 60 * 1000, ClientSessionDigits, 99999, held);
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
