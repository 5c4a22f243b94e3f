// The source-run tests bind a source's events the way the external server
// does (timer events and transactions into the owner's lists) and record
// what it reports: traces, error lines, records sent, warnings and session
// events.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync::testing {

// Where the recorded events go; the fixture owns the lists.
struct TSourceRecorders {
    std::vector<std::string>& Traces;
    std::vector<std::string>& Exceptions;
    // "<mode> <source unique ID>" a record.
    std::vector<std::string>& Sent;
    std::vector<int32_t>& Ids;
    std::vector<std::string>& Warnings;
    // Null: the session events are left unbound.
    int* SessionEvents = nullptr;
};

inline void BindSourceRecorders(TExternalSource& s, TTestOwner& owner, TSourceRecorders r)
{
    s.OnSourceTrace = [r](TExternalSource*, const std::string& line) { r.Traces.push_back(line); };
    s.OnSourceException = [r](TExternalSource*, const std::string& routine, const std::string&,
                              const std::string& message, const std::string&) {
        r.Exceptions.push_back(routine + ": " + message);
    };
    s.OnTimerEvent = [&owner](TExternalSource* src, std::unique_ptr<TTimerEventItem> e) {
        e->Source = src;
        owner.Timers.Add(std::move(e));
    };
    s.OnTransaction = [&owner](TExternalSource* src, std::unique_ptr<TTransactionNode> node) {
        node->Source = src;
        owner.Transactions.Add(std::move(node));
    };
    s.OnSynchRecord = [r](TExternalSource*, TSynchRecord* record, int32_t id, common::TDateTime) {
        r.Sent.push_back(Name(record->SynchMode) + " " +
                         (record->SourceRecord ? record->SourceRecord->UniqueID
                                               : record->Dest->Source_Unique_ID.str()));
        r.Ids.push_back(id);
    };
    s.OnSourceWarning = [r](TExternalSource*, const std::string& priority, const std::string& text) {
        r.Warnings.push_back(priority + " " + text);
    };
    if (r.SessionEvents != nullptr) s.OnSessionStatus = [r](TExternalSource*) { ++*r.SessionEvents; };
}

inline bool HasTrace(const std::vector<std::string>& traces, const std::string& text)
{
    return std::any_of(traces.begin(), traces.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The last `count` trace lines, for a failed expectation's message.
inline std::string TraceTail(const std::vector<std::string>& traces, size_t count = 30)
{
    return ::testing::PrintToString(
        std::vector<std::string>(traces.end() - std::min<size_t>(traces.size(), count), traces.end()));
}

}  // namespace dirsync::testing
