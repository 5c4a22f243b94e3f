// TConfigFetch: one configuration fetch (record 60) being answered by the
// client protocol server from the in-memory configuration. ProcessConfig-
// Request makes one per request, after its checks, and runs the routine of
// the fetch kind; the routine sends its own answer: a failure record, or the
// confirmation as a message of its own followed by one message holding the
// start record 61, the data records and the end record 62 (kind 68: a
// message per group and set kind between a 61 and a 62 of their own).
//
// The paging rules live here once: the start index by the kind's key rule
// (FindStart) and the window that grows past entries the client may not
// read (SendWindow, SendGroupPages). Every routine uses them.
//
// Runs on the listener's read thread, like every request check. The lists
// are read without the routing lock; the CLI and DDI numbers and the
// contact properties under their own locks. A fetch changes nothing but the
// empty indicators of a contact property (sent and stored as "N").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/ConfigDataRecords.h"

namespace server {

class TICDServer;
class TICDClientConn;
class TICDStaticDetails;

// When a fetch routine writes its success line: always, only when its start
// entry was found (an empty set after a reference not found writes none), or
// never (the routine writes its error line alone).
enum class TSuccessTrace : uint8_t { Always, WhenFound, Never };

// How a fetch kind finds its first entry.
enum class TKeyRule : uint8_t {
    ExactOrNearest,  // number 1: the equal key; else the first key not below
    Exact,           // the equal key, whatever the number
    Nearest,         // the first key not below, whatever the number
    Group,           // as Nearest; number 1 sends the entries of one element
};

// A list as the paging rules see it: its length and its own look-up
// (index of the equal key, or with `nearest` of the first key not below;
// -1 when none).
struct TPagedList {
    int Count = 0;
    std::function<int(const std::string& key, bool nearest)> Find;
};

// The start index of a page: -1 when nothing is found. An empty reference
// starts at the first entry (-1 for an empty list).
int FindStart(TKeyRule rule, const TPagedList& list, const std::string& reference, int32_t number);

// Walks the window from `start`: `readable(i)` false skips the entry and,
// for a number above 1 while the window ends before the list does, moves the
// end one further; `send(i)` writes the entry with its sub-records. Returns
// how many entries were sent.
int WalkWindow(int start, int32_t number, int count, const std::function<bool(int)>& readable,
               const std::function<void(int)>& send);

// The paged view of the configuration's two kinds of sorted lists.
template <class L>
TPagedList SearchListOf(const L& list)
{
    return {list.Count(),
            [&list](const std::string& key, bool nearest) { return nearest ? list.FindNearest(key) : list.IndexOf(key); }};
}
template <class L>
TPagedList ObjectListOf(const L& list)
{
    return {list.Count(), [&list](const std::string& key, bool nearest) {
                return nearest ? list.FindNearestIndex(key) : list.IndexOfKey(key);
            }};
}

// Field values of the data records.
namespace fetchvalues {
inline std::string T(std::string_view text) { return std::string(text); }
inline int64_t I(int64_t number) { return number; }
}  // namespace fetchvalues

class TConfigFetch {
public:
    TConfigFetch(TICDServer& server, TICDClientConn* connection, int32_t invokeId, int32_t number);

    // Runs the routine of the kind; false when the kind is no kind the
    // server answers itself (the caller then refuses or hands it on).
    bool Run(int32_t kind);
    // The kinds answered by the server itself.
    static bool ServerKind(int32_t kind);

private:
    using TEntryWriter = std::function<void(int index, std::string& out)>;

    // The common shape: the permission group when `needGroup` (failure 7
    // without one), the start by the rule, failure 14 or the empty set, the
    // confirmation and one message of the window's entries.
    void Page(TKeyRule rule, const TPagedList& list, const std::string& reference,
              const std::function<bool(const std::string& group, int index)>& readable, const TEntryWriter& write,
              bool needGroup, const char* traceTag = nullptr, bool startIndexInTrace = false,
              const char* errorWord = "Error(ICDEC_INVALIDREFERENCE)",
              TSuccessTrace successTrace = TSuccessTrace::Always);
    // The group rule (environment properties, skill templates and their
    // items): `elementOf(i)` is the entry's element reference.
    void GroupPage(const TPagedList& list, const std::string& reference,
                   const std::function<std::string(int)>& elementOf,
                   const std::function<bool(const std::string& group, int index)>& readable,
                   const TEntryWriter& write, const char* traceTag, bool searchEmpty);
    // The start of a page by the rule. None found where that fails (a
    // number of 1, or the group rule): the error trace (when `traceTag` is
    // given) and failure 14, and false. Otherwise the success trace as
    // `successTrace` says and true (`start` -1 for an empty set).
    bool Start(TKeyRule rule, const TPagedList& list, const std::string& key, const char* traceTag, int& start,
               bool startIndexInTrace = false, const char* errorWord = "Error(ICDEC_INVALIDREFERENCE)",
               TSuccessTrace successTrace = TSuccessTrace::Always);
    // Confirmation, then 61 + body + 62 in one message.
    void SendReply(const std::string& body);
    void Fail(uint16_t code);
    void TraceFields(std::initializer_list<std::string> fields);
    std::string InvokeField() const;
    std::string Group();
    bool FullAccess(const std::string& group);
    bool Readable(const std::string& group, const char* elementType, const std::string& reference);
    bool MayWrite(const std::string& group, const char* elementType, const std::string& reference);

    // Agents, queues, skills, filters, reason and completion codes.
    void FetchAgents();
    void FetchQueues();
    void FetchSkills();
    void FetchFilterItems();
    void FetchReasonCodes(int32_t reasonKind);
    void FetchCompletionCodes();
    void FetchCompletionGroups();
    // Numbers, devices, defaults, page groups, business hours.
    void PostNumbers(bool cli);
    void FetchSystemDevices();
    void FetchDefaultDetails();
    void FetchPageGroups();
    void FetchBusinessHours();
    // Resource groups, directory structure, keywords, speed dials, messages.
    void FetchResourceGroups();
    void FetchResourceAccessGroups();
    void FetchDirRegions();
    void FetchDirBranches();
    void FetchDirDepartments();
    void FetchNotesKeywords();
    void FetchSpeedDials();
    void FetchQueueMessages();
    // Streamed records.
    void FetchEnvironmentProperties();
    void FetchMessageGroups(bool items, bool all);
    void FetchPresenceStatus();
    void FetchContactStatus();
    void FetchContactProperties();
    void PostSkillTemplates(bool items);
    void FetchDatabaseDetails();
    // External directory sources.
    void FetchExtSources(int32_t kind);
    // Communities and permissions.
    void FetchCommunities(int32_t kind);
    void FetchAllPermissionGroups();

    TICDServer& server_;
    TICDClientConn* connection_;
    int32_t invokeId_;
    int32_t number_;
    const std::string& pRef_;
    const std::string& sRef_;
    const std::string& tRef_;
    TICDStaticDetails& config_;
    // The permission group the page is filtered by (set by Page and
    // GroupPage), and the one a fetch may name in place of the client's.
    std::string group_;
    std::string groupOverride_;

    // One fixed data record of the request's invoke at the end of `out`.
    void PutRecord(std::string& out, uint16_t type, std::vector<common::TDataValue> fields) const;
};

}  // namespace server
