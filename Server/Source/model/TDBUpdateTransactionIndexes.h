// TDBUpdateTransactionIndexes: hands out, under one lock, the numbers that the
// server's history needs: the next record number of each history table
// (Agent_Details_001, Call_Details_001 to Call_Details_004), the next call
// identifier and the next client session number. Owned by the in-memory
// configuration; drawn from on several threads (history and agent event
// handlers, client logon).
//
// Call identifier: "yyyymmddhhnn" of the call's local time and the count of
// that minute in four digits (16 characters). Client session number:
// "yyyymmdd" of today and the count of that day in five digits (13
// characters).
//
// The texts are keys of the history rows and must never repeat. So a minute
// (day) whose counter is used up lends the next minute's (day's) numbers, and
// a time earlier than the minute (day) last used - a clock set back, the hour
// repeated when summer time ends, or a lent minute not yet reached - goes on
// counting in that last minute (day) instead of starting it again.
//
// Fires no events; any thread may use it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/platform/TDateTime.h"

namespace server {

class TDBUpdateTransactionIndexes {
public:
    TDBUpdateTransactionIndexes() = default;
    TDBUpdateTransactionIndexes(const TDBUpdateTransactionIndexes&) = delete;
    TDBUpdateTransactionIndexes& operator=(const TDBUpdateTransactionIndexes&) = delete;

    // Store n as the last record number handed out; a negative n is ignored.
    void SetAgentDetails001Index(int32_t n);
    void SetCallDetails001Index(int32_t n);
    void SetCallDetails002Index(int32_t n);
    void SetCallDetails003Index(int32_t n);
    void SetCallDetails004Index(int32_t n);

    // One more than the last record number handed out, now handed out.
    int32_t NextAgentDetails001Index();
    int32_t NextCallDetails001Index();
    int32_t NextCallDetails002Index();
    int32_t NextCallDetails003Index();
    int32_t NextCallDetails004Index();

    // The next call identifier for a call at `time` (local time).
    std::string NextCallIdentifier(common::TDateTime time);
    // The next client session number of today.
    std::string NextClientSessionNo();

    // Continue after a call identifier saved at the last stop, when the
    // current time is still within its minute. Anything that is not a
    // 16-character identifier of a real minute is ignored.
    void RestoreCallIdentifier(const std::string& text);
    // Continue after a client session number saved at the last stop, when its
    // day is today. Anything that is not a 13-character number of a real day
    // is ignored.
    void RestoreClientSessionNo(const std::string& text);

    static constexpr int CallIdentifierDigits = 4;
    static constexpr int ClientSessionDigits = 5;

private:
    static int32_t Increment(int32_t& field);
    static void Store(int32_t& field, int32_t n);

    mutable std::mutex lock_;
    int32_t AgentDetails001Index = 0;
    int32_t CallDetails001Index = 0;
    int32_t CallDetails002Index = 0;
    int32_t CallDetails003Index = 0;
    int32_t CallDetails004Index = 0;
    std::string CallIdentifierMinute;
    int32_t CallIdentifierCount = 1;
    std::string ClientSessionDay;
    int32_t ClientSessionCount = 1;
};

}  // namespace server
