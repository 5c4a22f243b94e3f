// The paging rules and the common shape of a configuration fetch, and the
// table of the kinds the server answers itself.
#include "Server/Source/clients/TConfigFetch.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>
#include <stdexcept>

namespace server {

// Turns the look-up result into a usable index: whatever the list answers, the caller gets -1 or
// an index below Count.
int FindStart(TKeyRule rule, const TPagedList& list, const std::string& reference, int32_t number)
{
    if (list.Count <= 0) return -1;
    if (reference.empty()) return 0;
    int index = -1;
    switch (rule) {
    // With keys A and C and the reference B, a number of 1 finds nothing, while a number of 10
    // starts at C.
    case TKeyRule::ExactOrNearest: index = list.Find(reference, number != 1); break;
    case TKeyRule::Exact: index = list.Find(reference, false); break;
    case TKeyRule::Nearest:
    case TKeyRule::Group: index = list.Find(reference, true); break;
    }
    return index >= 0 && index < list.Count ? index : -1;
}

// An empty `readable` lets every entry through. A start of -1 or a number of 0 or less sends
// nothing, so callers can pass an empty set on unchecked.
int WalkWindow(int start, int32_t number, int count, const std::function<bool(int)>& readable,
               const std::function<void(int)>& send)
{
    if (start < 0 || number <= 0) return 0;
    // Added in 64 bits, because a large number from the client plus the start could overflow an
    // int; the result is then cut to the list's length.
    int end = static_cast<int>(std::min<int64_t>(int64_t{start} + number, count));
    int sent = 0;
    for (int i = start; i < end; ++i) {
        if (readable && !readable(i)) {
            // From start 0 with number 2 in a list of 5, an unreadable first entry moves the end
            // from 2 to 3, and entries 1 and 2 are sent. A number of 1 does not search on: its
            // entry is sent or nothing is.
            if (number > 1 && end < count) ++end;
            continue;
        }
        send(i);
        ++sent;
    }
    return sent;
}

// The three references are reference members, so the server's current request fields have to keep
// their values until the routine has finished. The configuration is dereferenced here and must
// exist by then.
TConfigFetch::TConfigFetch(TICDServer& server, TICDClientConn* connection, int32_t invokeId, int32_t number)
    : server_(server),
      connection_(connection),
      invokeId_(invokeId),
      number_(number),
      pRef_(server.CurrentPrimaryReference),
      sRef_(server.CurrentSecondaryReference),
      tRef_(server.CurrentThirdReference),
      config_(*server.Configuration)
{
}

// Lists the same kinds that Run dispatches; a kind added to one has to be added to the other, or
// the two answers disagree.
bool TConfigFetch::ServerKind(int32_t kind)
{
    switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 14: case 21: case 22:
    case 25: case 26: case 29: case 30: case 31: case 34: case 36: case 37: case 38: case 40: case 41:
    case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 55: case 56: case 62:
    case 63: case 64: case 65: case 66: case 67: case 68: case 69: case 70: case 71: case 72: case 73:
    case 74: case 75: case 76:
        return true;
    default: return false;
    }
}

// True means that a routine took the request, not that it succeeded: a routine answers its own
// failures. An exception from a routine passes through to the caller.
bool TConfigFetch::Run(int32_t kind)
{
    switch (kind) {
    case 1: FetchAgents(); return true;
    case 2: FetchQueues(); return true;
    case 3: FetchSkills(); return true;
    case 4: FetchFilterItems(); return true;
    case 5: FetchReasonCodes(0); return true;
    case 22: FetchReasonCodes(1); return true;
    case 25: FetchCompletionCodes(); return true;
    case 26: FetchCompletionGroups(); return true;
    case 6: PostNumbers(true); return true;
    case 7: PostNumbers(false); return true;
    case 8: FetchSystemDevices(); return true;
    case 9: FetchDefaultDetails(); return true;
    case 14: FetchPageGroups(); return true;
    case 21: FetchBusinessHours(); return true;
    case 30: FetchResourceGroups(); return true;
    case 31: FetchResourceAccessGroups(); return true;
    case 36: FetchDirRegions(); return true;
    case 37: FetchDirBranches(); return true;
    case 38: FetchDirDepartments(); return true;
    case 44: FetchNotesKeywords(); return true;
    case 45: FetchSpeedDials(); return true;
    case 46: FetchQueueMessages(); return true;
    case 29: FetchEnvironmentProperties(); return true;
    case 47: FetchMessageGroups(false, false); return true;
    case 48: FetchMessageGroups(true, false); return true;
    case 49: FetchMessageGroups(false, true); return true;
    case 55: FetchPresenceStatus(); return true;
    case 56: FetchContactStatus(); return true;
    case 34: FetchContactProperties(); return true;
    case 42: PostSkillTemplates(false); return true;
    case 43: PostSkillTemplates(true); return true;
    case 62: FetchDatabaseDetails(); return true;
    case 40: case 41: case 72: case 73: case 74: case 75: FetchExtSources(kind); return true;
    case 76:
        try {
            FetchExtSources(kind);
        } catch (...) {
            // A page that raised while it was written went out not at all;
            // the request is answered as one whose routine raised.
            TraceFields({"Fetch.AllExtSourceDetails", "Exception", InvokeField(), "Reference:" + pRef_,
                         "Records:" + std::to_string(number_)});
            throw;
        }
        return true;
    case 68: FetchAllPermissionGroups(); return true;
    default:
        // Kind 68 has its own case above, so the range stands for 63 to 67 and 69 to 71.
        if (kind >= 63 && kind <= 71) {
            FetchCommunities(kind);
            return true;
        }
        return false;
    }
}

// The fields must come in the order and number of the type's layout. A mismatch is a programming
// error and throws, which ends the page before anything is sent, as the reply goes out after the
// body is complete.
void TConfigFetch::PutRecord(std::string& out, uint16_t type, std::vector<common::TDataValue> fields) const
{
    const common::TDataRecord record{{type, common::rscData, static_cast<uint32_t>(invokeId_)}, std::move(fields)};
    if (!common::AppendDataRecord(out, record)) throw std::logic_error("a record does not match its layout");
}

std::string TConfigFetch::InvokeField() const { return "Invoke:" + std::to_string(invokeId_); }

// Joins the fields as quoted text with commas, such as "Fetch.ResourceGroups","Invoke:7". Fields
// given as a char pointer must not be null, since each becomes a std::string before the call.
void TConfigFetch::TraceFields(std::initializer_list<std::string> fields)
{
    if (!server_.Tracing()) return;
    std::string line;
    for (const std::string& f : fields) {
        if (!line.empty()) line += ',';
        line += '"' + f + '"';
    }
    server_.Trace(line);
}

// Sends the failure as the whole answer; the callers return right after it, so no confirmation
// follows.
void TConfigFetch::Fail(uint16_t code) { server_.FailRequest(connection_, invokeId_, code); }

// Runs once the body is finished, so a routine that throws while writing has not yet confirmed the
// request. An empty body still gives a valid answer, the start and end records alone.
void TConfigFetch::SendReply(const std::string& body)
{
    std::string message;
    message.reserve(body.size() + 2 * common::RecordHeaderSize);
    common::AppendConfigStart(message, static_cast<uint32_t>(invokeId_));
    message += body;
    common::AppendConfigEnd(message, static_cast<uint32_t>(invokeId_));
    server_.ConfirmRequest(connection_, invokeId_);
    server_.SendToClient(connection_, message.data(), static_cast<uint32_t>(message.size()));
}

std::string TConfigFetch::Group() { return server_.GetClientPermissionGroup(connection_); }

// A group without a community has no full access.
bool TConfigFetch::FullAccess(const std::string& group)
{
    const TCommunityDetail* community = server_.CommunityOfGroup(group);
    return community != nullptr && community->Full_Access == 'Y';
}

bool TConfigFetch::Readable(const std::string& group, const char* elementType, const std::string& reference)
{
    return server_.IsCommunityItem(group, elementType, reference);
}

// Both flags start as false, so a look-up that leaves them untouched counts as a refusal.
bool TConfigFetch::MayWrite(const std::string& group, const char* elementType, const std::string& reference)
{
    bool read = false;
    bool write = false;
    server_.GetCommunityInstancePermissions(group, elementType, reference, read, write);
    return write;
}

void TConfigFetch::Page(TKeyRule rule, const TPagedList& list, const std::string& reference,
                        const std::function<bool(const std::string&, int)>& readable, const TEntryWriter& write,
                        bool needGroup, const char* traceTag, bool startIndexInTrace, const char* errorWord,
                        TSuccessTrace successTrace)
{
    // An alias of the member, not a copy: the entry writers read group_ while the page is written,
    // for instance to decide on an agent's password.
    std::string& group = group_;
    if (needGroup) {
        // A group set by the routine beforehand replaces the client's own for the whole page.
        group = groupOverride_.empty() ? Group() : groupOverride_;
        if (group.empty()) {
            Fail(common::ICDEC_NOPRIVILEGE);
            return;
        }
    }
    int start = -1;
    // Start has already sent the failure when it returns false.
    if (!Start(rule, list, reference, traceTag, start, startIndexInTrace, errorWord, successTrace)) return;
    std::string body;
    std::function<bool(int)> allowed;
    // Left empty when the kind has no permission filter, which WalkWindow takes as all readable.
    if (readable) allowed = [&](int i) { return readable(group, i); };
    WalkWindow(start, number_, list.Count, allowed, [&](int i) { write(i, body); });
    SendReply(body);
}

// Does the look-up and the tracing for Page, and for routines that walk their list themselves.
bool TConfigFetch::Start(TKeyRule rule, const TPagedList& list, const std::string& key, const char* traceTag,
                         int& start, bool startIndexInTrace, const char* errorWord, TSuccessTrace successTrace)
{
    start = FindStart(rule, list, key, number_);
    // The trace names the request's primary reference, even if the look-up used another key.
    const std::string reference = "Reference:" + pRef_;
    const std::string records = "Records:" + std::to_string(number_);
    // A larger number asks for a page, and an empty page is a valid answer; a number of 1 or the
    // group rule asks for something definite.
    if (start < 0 && (number_ == 1 || rule == TKeyRule::Group)) {
        if (traceTag != nullptr) TraceFields({traceTag, errorWord, InvokeField(), reference, records});
        Fail(common::ICDEC_INVALIDREFERENCE);
        return false;
    }
    // Tested after the error branch, so Never silences the success line but not the error line.
    if (traceTag == nullptr || successTrace == TSuccessTrace::Never) return true;
    if (start < 0 && successTrace == TSuccessTrace::WhenFound) return true;
    if (startIndexInTrace) {
        TraceFields({traceTag, InvokeField(), reference, "StartIndex:" + std::to_string(start), records});
    } else {
        TraceFields({traceTag, InvokeField(), reference, records});
    }
    return true;
}

// Differs from Page in its window: it scans to the end of the list and counts sent entries, or for
// a number of 1 stops at the element's last entry. The trace tag must not be null here.
void TConfigFetch::GroupPage(const TPagedList& list, const std::string& reference,
                             const std::function<std::string(int)>& elementOf,
                             const std::function<bool(const std::string&, int)>& readable, const TEntryWriter& write,
                             const char* traceTag, bool searchEmpty)
{
    group_ = Group();
    const std::string& group = group_;
    if (group.empty()) {
        Fail(common::ICDEC_NOPRIVILEGE);
        return;
    }
    int start = -1;
    // With `searchEmpty` an empty reference goes through the list's own look-up instead of
    // starting at 0.
    if (list.Count > 0) start = reference.empty() && !searchEmpty ? 0 : list.Find(reference, true);
    if (start >= list.Count) start = -1;
    if (start < 0) {
        TraceFields({traceTag, "Error(ICDEC_INVALIDREFERENCE)", InvokeField(), "Reference:" + reference,
                     "Records:" + std::to_string(number_)});
        Fail(common::ICDEC_INVALIDREFERENCE);
        return;
    }
    TraceFields({traceTag, InvokeField(), "Reference:" + reference, "StartIndex:" + std::to_string(start),
                 "Records:" + std::to_string(number_)});
    std::string body;
    int sent = 0;
    for (int i = start; i < list.Count; ++i) {
        if (!readable(group, i)) continue;
        if (number_ == 1) {
            // Relies on the entries of one element lying together. With elements A, A, B and the
            // reference A, both A entries are sent and B ends the loop. If the look-up landed on a
            // different element, the loop ends at once and the reply is empty.
            if (elementOf(i) != reference) break;
        } else if (sent >= number_) {
            break;
        }
        write(i, body);
        ++sent;
    }
    SendReply(body);
}

}  // namespace server
