// Record 240 (TCompletionAssignmentAdministration): the completion codes an agent gives
// the call it completes, turned into Call_Details_004 rows. A final
// assignment goes to the router, which ends the completion period and owns
// the request from then on; a provisional one waits in the call's history
// header until the period ends some other way.
//
// Locks: the device's state, call and queue membership are read under the
// routing lock (held briefly); the call header's lock is taken inside it,
// never the other way round.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministrationCompletionAssignment.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "common/platform/TDateTime.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// The head holds the agent reference at bytes 8 to 17 and the scope flag at byte 18. The three
// code texts are not in it; they come one by one through `next`.
constexpr size_t AssignHeadSize = 24;

// The casts matter: isspace and iscntrl are undefined for negative values, which a plain char
// above 127 may have. Control characters count as blank, so a NUL left from a fixed-size field is
// trimmed too.
bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)); }

// Two indexes close in from both ends. A piece made only of blanks ends with first == last and
// gives an empty string, which Codes then drops.
std::string Trimmed(const std::string& piece)
{
    size_t first = 0, last = piece.size();
    while (first < last && Blank(piece[first])) ++first;
    while (last > first && Blank(piece[last - 1])) --last;
    return piece.substr(first, last - first);
}

// The pieces of a code list, a code given twice counted once at its last place.
std::vector<std::string> Codes(const std::string& list)
{
    // First pass: cut at the colons, trim, and drop what is empty. "A: B::A" gives the pieces A,
    // B, A.
    std::vector<std::string> pieces;
    size_t start = 0;
    // The test is <= so that the piece after the last colon is also taken. Once no colon is left,
    // `end` is the list's size and `start` becomes size + 1, which ends the loop; an empty list
    // runs once and yields nothing.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        std::string piece = Trimmed(list.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = end + 1;
    }
    std::vector<std::string> out;
    // Second pass: a piece is kept only if it does not occur again further on, so A, B, A becomes
    // B, A. ValidateCompletions relies on this when it counts codes: a repeated code must not look
    // like a second selection.
    for (size_t i = 0; i < pieces.size(); ++i)
        if (std::find(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, pieces.end(), pieces[i]) == pieces.end())
            out.push_back(pieces[i]);
    return out;
}

// Holds references into the queue's own fields and copies nothing, so a value of this type must
// not outlive the queue it was made from.
struct TGroupOfQueue {
    const TFixedText<9>& Group;
    const TFixedText<1>& Required;
};

// Maps a group number to the queue's matching pair of fields. Anything but 1 or 2 gives the third
// pair, so callers must keep to 1..3.
TGroupOfQueue GroupOf(const TICDQueueDetails& queue, int32_t group)
{
    if (group == 1) return {queue.Completion_Group_1, queue.Completion_Required_1};
    if (group == 2) return {queue.Completion_Group_2, queue.Completion_Required_2};
    return {queue.Completion_Group_3, queue.Completion_Required_3};
}

}  // namespace

// A clock set in Seams takes precedence over the system clock; the value is a TDateTime's number
// and stamps the completion rows below.
double TConfigAdministrationFrame::Today() const { return Seams.Now ? Seams.Now() : common::Now().Value; }

// Looks up each distinct code in the queue's group and appends a row as soon as it is found; the
// count rules are judged only afterwards. A refusal for too many codes therefore leaves rows in
// `request`, and the caller has to drop the whole request. A refusal for a missing required code
// leaves none from this group, which is why the caller may ignore that one and go on.
int32_t TCompletionAssignmentAdministration::ValidateCompletions(TCompletionEventRequest& request, const std::string& callId,
                                                   const std::string& codes, int32_t group,
                                                   const TICDQueueDetails& queue)
{
    static constexpr const char* tag = "ValidateCompletions";
    const TGroupOfQueue g = GroupOf(queue, group);
    const std::string groupRef = g.Group.str();
    TICDCompletionGroup* completion =
        configuration_.CompletionGroupList ? configuration_.CompletionGroupList->FindObject(groupRef) : nullptr;
    // A configuration with no group list ends here as well, as if the queue named an unknown
    // group.
    if (completion == nullptr) {
        Trace({tag, "ICDEC_INVALIDGROUPREFERENCE", "CUR:" + groupRef});
        return common::ICDEC_INVALIDGROUPREFERENCE;
    }
    int32_t valid = 0;
    for (const std::string& code : Codes(codes)) {
        const TICDCompletionGroupCode* link = completion->Codes.FindObject(code);
        if (link == nullptr) continue;  // not a code of this group
        // A link without its reason code still counts as valid and gets level 0.
        const int32_t level = link->ReasonCode != nullptr ? link->ReasonCode->Reason_Value : 0;
        Trace({tag, "Idx:" + std::to_string(group), "DBCID:" + callId,
               "QUR:" + queue.Queue_Unique_Ref.str(), "CUR:" + groupRef, "RUR:" + code, "CL:" + std::to_string(level)});
        auto row = std::make_unique<TICDCallCompletionDetailsUpdates>();
        row->UpdateType = dbInsert;
        if (configuration_.TransactionIndexes) row->RecordNo = configuration_.TransactionIndexes->NextCallDetails004Index();
        row->Date_Time = common::TDateTime(Today());
        row->Call = callId;
        row->Group_ID = group;
        row->Group_Unique_Ref = groupRef;
        row->Reason_Unique_Ref = code;
        row->Queue_Unique_Ref = queue.Queue_Unique_Ref;
        // Two levels go into the row: the queue's own setting, and the value of the chosen reason
        // code.
        row->Queue_Completion_Level = queue.Completion_Level;
        row->Completion_Level = level;
        request.Updates->AddUpdate(std::move(row));
        ++valid;
    }
    // What counts is the number of codes found in the group, not whether text was sent: a list
    // holding only codes foreign to the group fails here just like an empty one.
    if (valid == 0 && g.Required.str() == "Y") {
        Trace({tag, "ICDEC_COMPLETIONCODEREQUIRED", "CUR:" + groupRef});
        return common::ICDEC_COMPLETIONCODEREQUIRED;
    }
    // Without multi selection one distinct code is the limit: "A:B" with both in the group gives
    // valid == 2 and is refused, while "A:A" was reduced to one by Codes and passes.
    if (valid > 1 && completion->Completion_Multi_Selection.str() != "Y") {
        Trace({tag, "ICDEC_MAXCOMPLETIONCODES", "CUR:" + groupRef});
        return common::ICDEC_MAXCOMPLETIONCODES;
    }
    return -1;
}

// Works in stages: agent and rights, the three texts, the agent's session, the call and queue
// under the routing lock, validation with that lock released, and last the hand-over to the call
// header or the router. Since the lock is let go in between, the call's identifier is copied and
// compared again before the header is changed. `step` is advanced along the way so that an
// exception's trace shows how far the request came.
void TCompletionAssignmentAdministration::AssignCompletionCodeDetails(TICDClientConn* connection, int32_t invokeId,
                                                        std::string_view record,
                                                        const std::function<int(std::string&)>& next)
{
    static constexpr const char* tag = "AssignCompletionCodeDetails";
    int32_t step = 13100;
    // Answered only while the requester is still there to hear it.
    const auto answer = [&](int32_t code) {
        answered_ = true;
        // Invoke id 0 gets no reply. Otherwise a negative code, the -1 used for success
        // throughout, confirms the request, and any other value is sent as its error code.
        if (invokeId == 0 || connection == nullptr || !connection->ConnectedUnderLock()) return;
        if (code < 0)
            server_.ConfirmRequest(connection, invokeId);
        else
            server_.FailRequest(connection, invokeId, static_cast<uint16_t>(code));
    };
    // An exception is traced with the step reached and written to the error
    // file; the guard does not answer it: this request is answered only
    // through `answer`.
    const auto stepReached = [&] { return "DC:" + std::to_string(step); };
    RunGuarded(tag, "1013", "1", connection, invokeId, [&] {
        // Set before any work, so that the guard regards the request as answered and leaves the
        // reply to `answer`.
        answered_ = true;
        const std::string local = FixedRecord(record, AssignHeadSize);
        const std::string agentRef = Text(local, 8, 10);
        // Any non-zero byte means final; zero means provisional.
        const bool final = local[18] != '\0';
        const std::string IPA = "IPA:" + (connection ? connection->IPAddress.str() : std::string());
        const std::string IPP = "IPP:" + std::to_string(connection ? connection->Port : 0);
        const std::string AUR = "AUR:" + agentRef;
        Trace({tag, "Information", IPA, IPP, AUR, "Scope:" + std::to_string(static_cast<uint8_t>(local[18]))});

        TICDAgentDetails* agent = configuration_.AgentList ? configuration_.AgentList->FindAgent(agentRef) : nullptr;
        if (agent == nullptr) return answer(common::ICDEC_INVALIDAGENTREFERENCE);
        // Codes for another agent's call need that agent's own session (or
        // its partner), or read right on the agent.
        TICDClientConn* own = agent->Connection;
        // Being the agent's own session or its partner is enough; only other requesters need the
        // read right. An agent without a session has no "itself", so the right decides there.
        const bool itself = own != nullptr && (connection == own || (connection && connection->PartnerConnection == own));
        if (!itself && !CanRead(connection, "USR", agentRef)) return answer(common::ICDEC_NOPERMISSION);

        std::string texts[3];
        // The texts are positional: text n belongs to the queue's group n. All three must be
        // readable, even where the queue leaves a group unset.
        for (int i = 0; i < 3; ++i) {
            if (!next || next(texts[i]) != 0) {
                Trace({tag, "Transmission" + std::to_string(i + 1), "Failure(ICDEC_INVALIDREFERENCE)", AUR});
                return answer(common::ICDEC_INVALIDREFERENCE);
            }
            Trace({tag, "Information", IPA, IPP, "ACC." + std::to_string(i + 1) + ":" + texts[i]});
        }

        step = 13200;
        // A requester with read right gets this far even when the agent has no session. The
        // pointer is looked up in the connection list before it is locked and read.
        if (own == nullptr || !connections_.Contains(own)) {
            Trace({tag, "NoConnection", AUR});
            return answer(common::ICDEC_INVALIDREFERENCE);
        }
        step = 13300;
        // The session's fields are copied under its own lock, which is released before the routing
        // lock is taken, so the two are not held together here.
        own->Lock();
        const bool loggedIn = own->IsLoggedIn();
        const uint16_t clientType = own->ClientType;
        TDeviceQueueItem* device = own->DeviceItem;
        own->Unlock();
        if (!loggedIn) {
            Trace({tag, "NotLoggedIn", AUR});
            return answer(common::ICDEC_NOTLOGGEDIN);
        }
        step = 13400;
        if (!common::IsAgentOrOperator(clientType)) {
            Trace({tag, "InvalidClientType", AUR});
            return answer(common::ICDEC_INVALIDCLIENTTYPE);
        }
        step = 13500;
        // These defaults stand if the session has no device: state -1, no queue and no call, which
        // the check after the block refuses.
        int32_t state = -1;
        const TICDQueueDetails* queue = nullptr;
        bool hasCall = false;
        std::string callId;
        if (device != nullptr) {
            TRouterHold hold(Router);
            state = device->AgentICDStatus.load();
            const TQueueAgentDeviceInstance* membership = device->AgentInstance.get();
            if (membership != nullptr && membership->Queue != nullptr) queue = membership->Queue->Details;
            if (device->CallInformation) {
                hasCall = true;
                if (TICDCallHeaderLog* header = device->CallInformation->HeaderLog) callId = header->CallIdentifier;
            }
        }
        // Codes are accepted only in the work-ready state, with a queue to supply the groups and a
        // call to attach them to. A missing device fails here too, so the code below may use
        // `device` and `queue` without testing them.
        if (state != AG_WORK_READY || queue == nullptr || !hasCall) {
            Trace({tag, "InvalidACDState", AUR, "State:" + std::to_string(state)});
            return answer(common::ICDEC_INVALIDSTATE);
        }

        step = 13600;
        // One request gathers the rows of all three groups, so they are stored or dropped
        // together.
        auto request = std::make_unique<TCompletionEventRequest>();
        for (int32_t n = 1; n <= 3; ++n) {
            // Gives 13610, 13620 and 13630, so a traced step names the group being checked.
            step = 13600 + 10 * n;
            if (GroupOf(*queue, n).Group.str().empty()) continue;
            const int32_t result = ValidateCompletions(*request, callId, texts[n - 1], n, *queue);
            if (result == -1) continue;
            // The closing bracket belongs to the "Ignored(" or "Failure(" put before it in the
            // traces below.
            const std::string code = "ICDEC_" + std::to_string(result) + ")";
            // A provisional assignment may still lack a required code; the other refusals hold for
            // it as well.
            if (result == common::ICDEC_COMPLETIONCODEREQUIRED && !final) {
                Trace({tag, "Group" + std::to_string(n) + "_Scope(0)", "Ignored(" + code, AUR});
                continue;
            }
            Trace({tag, "InvalidGroup" + std::to_string(n), "Failure(" + code, AUR});
            return answer(result);  // the request and its rows go with it
        }

        // An earlier provisional request of the call goes; a provisional one
        // takes its place under the same hold of the header's lock.
        step = 13631;
        // Declared outside the block so that the old request, with its rows, is destroyed only
        // after both locks are released.
        std::shared_ptr<TCompletionEventRequest> replaced;
        {
            TRouterHold hold(Router);
            TICDCallHeaderLog* header = device->CallInformation ? device->CallInformation->HeaderLog : nullptr;
            // The device may have moved on to another call since the first hold; the identifier
            // makes sure that only the call the codes were validated for is touched.
            if (header != nullptr && header->CallIdentifier == callId) {
                step = 13633;
                header->Lock();
                replaced = std::move(header->PendingRequest);
                header->PendingRequest.reset();
                if (!final) {
                    step = 13635;
                    header->PendingRequest = std::move(request);  // moving a pointer: nothing throws here
                }
                header->Unlock();
            }
        }
        replaced.reset();
        // A provisional assignment ends here; only a final one reaches the router.
        if (!final) return answer(-1);

        step = 13640;
        // Ownership of the request passes on with this call, so `request` must not be used
        // afterwards. A function set in Seams replaces the router; with neither present the result
        // is 2, answered below as an invalid device number.
        const int32_t routed = Seams.WorkReadyComplete ? Seams.WorkReadyComplete(device, std::move(request))
                               : Router != nullptr     ? Router->AgentWorkReadyComplete(device, std::move(request))
                                                       : 2;
        step = 13999;
        if (routed == 0) return answer(-1);
        if (routed == 1) {
            Trace({tag, "Router", "Failure(ICDEC_INVALIDSTATE)", AUR});
            return answer(common::ICDEC_INVALIDSTATE);
        }
        if (routed == 2) {
            Trace({tag, "Router", "Failure(ICDEC_INVALIDDEVICENUMBER)", AUR});
            return answer(common::ICDEC_INVALIDDEVICENUMBER);
        }
        Trace({tag, "Router", "Failure(ICDEC_UNKNOWN)", AUR});
        return answer(common::ICDEC_UNKNOWN);
    }, [&]() -> std::optional<std::string> { return stepReached(); }, stepReached);
}

void TCompletionAssignmentAdministration::Install(TRequestDispatcher& dispatcher)
{
    // The texts of record 240 are read through the receive step's cursor
    // while the handler runs.
    dispatcher.SetHandler(240, [this](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
        AssignCompletionCodeDetails(connection, invokeId, data.Record,
                                    [this](std::string& text) { return server_.NextAssignedCompletionCodes(text); });
    });
}

}  // namespace server
