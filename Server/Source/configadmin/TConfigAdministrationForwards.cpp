// The call forward and remote working requests (TAgentForwardAdministration): an
// agent's own (records 21, 22, 23, 25) and the supervised ones (39, 40).
#include <algorithm>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministrationForwards.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Each size covers the last field its handler decodes. An amend record ends with the 41-character
// destination at 106, so its fields stop at 147 of 148 bytes; a delete needs only the two
// 10-character references at 8 and 18, hence 28; the delay is four bytes at 8, hence 12.
constexpr size_t AmendForwardSize = 148;
constexpr size_t DeleteForwardSize = 28;
constexpr size_t DelaySize = 12;
constexpr size_t RemoteAccessSize = 92;
// The families: an agent's own settings and its call forwards, checked
// against the agent's "USR" rights and announced as the system's; a forward
// draws its key (8).
const TRecordFamily AgentFamily{"Agents", "USR", 0, ICDCTE_AGENT, ICDIT_SYSTEM};
const TRecordFamily ForwardFamily{"Agent_Forwarding", "USR", 8, ICDCTE_AGENTCALLFORWARD, ICDIT_SYSTEM};
// Success is -1 because 0 is taken: it is the failure code "unknown" and also what the forward
// handlers return after an exception. Callers must compare with Done, not with 0.
constexpr int32_t Done = -1;

// Reads two bytes with the low one first: 0x34 0x12 gives 0x1234. The casts to uint8_t keep a byte
// of 0x80 or more from being sign-extended. There is no bounds check, so the record must already
// have gone through FixedRecord.
uint16_t UInt16(const std::string& record, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(record[offset]) | (static_cast<uint8_t>(record[offset + 1]) << 8));
}

// Null when the agent has no personal queue or the queue is of another class, so callers test the
// result before touching it. The agent itself must not be null.
TAgentQueue* AgentQueueOf(TICDAgentDetails* agent) { return dynamic_cast<TAgentQueue*>(agent->PersonalQueue); }

// Copies the editable fields only. The forward's key, its agent's reference and its agent pointer
// stay as they are, so an amended forward remains the same object for everything that points to
// it.
void CopyForward(const TICDAgentForwarding& from, TICDAgentForwarding& to)
{
    to.Forward_Data = from.Forward_Data;
    to.Forward_Description = from.Forward_Description;
    to.Forward_Type = from.Forward_Type;
    to.Forward_Redirection_Type = from.Forward_Redirection_Type;
    to.Forward_Dest_Type = from.Forward_Dest_Type;
    to.Forward_Destination = from.Forward_Destination;
}

}  // namespace

// A missing agent list is answered like an unknown agent. When the hot-desking check refuses,
// `agent` is already set, so callers must go by the returned code and not by the pointer.
int32_t TAgentForwardAdministration::ForwardingAgent(const std::string& record, TICDAgentDetails*& agent)
{
    agent = configuration_.AgentList ? configuration_.AgentList->FindAgent(Text(record, 8, 10)) : nullptr;
    if (agent == nullptr) return common::ICDEC_INVALIDAGENTREFERENCE;
    // Forwards are for hot-desking agents only.
    if (agent->Options.Hotdesking_Ind.str() != "Y") return common::ICDEC_NOPRIVILEGE;
    return 0;
}

// The ownership test compares the references stored in memory, so a key that exists but belongs to
// another agent gives a different code from one that does not exist.
int32_t TAgentForwardAdministration::AgentsForward(const TICDAgentDetails& agent, const std::string& reference,
                                             TICDAgentForwarding*& forward)
{
    forward = configuration_.AgentForwardingList ? configuration_.AgentForwardingList->FindForwarding(reference)
                                                 : nullptr;
    if (forward == nullptr) return common::ICDEC_INVALIDREFERENCE;
    if (forward->Agent_Unique_Ref.str() != agent.Agent_Unique_Ref.str()) return common::ICDEC_INVALIDAGENTREFERENCE;
    return 0;
}

// Hands the code back whether or not anything was sent. The supervised requests rely on this: they
// pass invoke id 0, get the bare code and answer their own requester. Done has to be told apart
// before the cast, which would turn -1 into 65535.
int32_t TAgentForwardAdministration::ForwardAnswer(TICDClientConn* connection, int32_t invokeId, int32_t code)
{
    // Answers only a request of a connected client.
    if (invokeId == 0 || connection == nullptr || !connection->ConnectedUnderLock()) return code;
    if (code == Done)
        Confirm(connection, invokeId);
    else
        Fail(connection, invokeId, static_cast<uint16_t>(code));
    return code;
}

// Adds or amends a forward in a fixed order: look up, build a candidate, check it, write the row,
// then change memory, link, answer and send. Every refusal comes before the first change in
// memory, so a refused request leaves the lists as they were.
int32_t TAgentForwardAdministration::ICDClientAmendCallFwds(TICDClientConn* connection, int32_t invokeId,
                                                      std::string& record, uint16_t instigator)
{
    static constexpr const char* tag = "ICDClientAmendCallFwds";
    int32_t result = 0;
    // Sends the answer where one is due and also keeps the code as the handler's result, so each
    // exit path returns what was answered.
    const auto answer = [&](int32_t code) { result = ForwardAnswer(connection, invokeId, code); };
    const auto information = [connection] { return connection ? Information(connection) : std::string("Unknown Client"); };
    try {
        Trace({tag, "Information", "..."});
        // Decoding works on a copy of fixed size, so a short record reads as zeros and empty
        // texts. The caller's `record` is touched only when a new key is written back.
        std::string local = FixedRecord(record, AmendForwardSize);
        TICDAgentDetails* agent = nullptr;
        if (const int32_t refusal = ForwardingAgent(local, agent); refusal != 0) {
            answer(refusal);
            return result;
        }
        const std::string reference = Text(local, 18, 10);
        TICDAgentForwarding* existing = nullptr;
        // The reference decides the kind of change: empty means a new forward, anything else must
        // name an existing forward of this agent. A reference that is not found is refused, not
        // added under that key.
        if (!reference.empty()) {
            if (const int32_t refusal = AgentsForward(*agent, reference, existing); refusal != 0) {
                answer(refusal);
                return result;
            }
        }
        // The request is decoded into a separate object, so an existing forward keeps its old
        // values while the checks and the database write can still fail.
        auto fresh = std::make_unique<TICDAgentForwarding>();
        fresh->Agent_Unique_Ref = agent->Agent_Unique_Ref;
        fresh->Forward_Type = ForwardTypeToCode(UInt16(local, 28));
        fresh->Forward_Redirection_Type = ForwardRedirectionToCode(UInt16(local, 30));
        fresh->Forward_Description = Text(local, 32, 31);
        fresh->Forward_Data = Text(local, 63, 41);
        fresh->Forward_Dest_Type = DestinationTypeToCode(UInt16(local, 104));
        fresh->Forward_Destination = Text(local, 106, 41);
        int check = 0;
        // The installed check gets the candidate and the agent's queue, which may be null. Without
        // it only the two type codes are tested, an empty text being refused, with the redirection
        // type first.
        if (Seams.CheckAgentForwarding)
            check = Seams.CheckAgentForwarding(fresh.get(), AgentQueueOf(agent));
        else if (fresh->Forward_Redirection_Type.str().empty())
            check = 1;
        else if (fresh->Forward_Type.str().empty())
            check = 2;
        // Results 1 and 2 have codes of their own, while 3, 4 and 5 share the destination code: a
        // 4 is answered as an invalid redirection destination. Other results let the change go on.
        if (check == 1 || check == 2 || check == 3 || check == 4 || check == 5) {
            answer(check == 1   ? common::ICDEC_INVALIDREDIRECTIONTYPE
                   : check == 2 ? common::ICDEC_INVALIDFORWARDTYPE
                                : common::ICDEC_INVALIDREDIRECTIONDESTINATION);
            return result;
        }
        // An amend keeps its key and an add draws one. Without databases the key of an add stays
        // empty, which the test before the write turns into a database update error.
        std::string key = reference;
        if (existing == nullptr) {
            TICDDatabases* databases = databases_ ? databases_() : nullptr;
            if (databases != nullptr) databases->NextUniqueReference(ForwardFamily.KeyKind, key);
        }
        // The row is filled from the candidate, not from the forward in memory, which still holds
        // the old values at this point.
        auto statement = std::make_unique<TICDAgentForwardingUpdates>();
        statement->UpdateType = existing == nullptr ? dbInsert : dbUpdate;
        statement->Forward_Unique_Ref = key;
        statement->Agent_Unique_Ref = agent->Agent_Unique_Ref;
        statement->Forward_Data = fresh->Forward_Data;
        statement->Forward_Description = fresh->Forward_Description;
        statement->Forward_Type = fresh->Forward_Type;
        statement->Forward_Redirection_Type = fresh->Forward_Redirection_Type;
        statement->Forward_Dest_Type = fresh->Forward_Dest_Type;
        statement->Forward_Destination = fresh->Forward_Destination;
        // Memory changes only once the configuration database has the row.
        if (key.empty() || !WriteConfiguration(tag, std::move(statement))) {
            answer(common::ICDEC_DATABASEUPDATEERROR);
            return result;
        }
        TICDAgentForwarding* forward = existing;
        if (existing != nullptr) {
            CopyForward(*fresh, *existing);
        } else {
            // Key and agent are set only now that the row exists. The raw pointer must be taken
            // before the move: the forwarding list becomes the owner, while the agent's own list
            // merely points to the object.
            fresh->Forward_Unique_Ref = key;
            fresh->Agent = agent;
            forward = fresh.get();
            agent->Forwardings.push_back(forward);
            configuration_.AgentForwardingList->AddForwarding(std::move(fresh));
            // Hands the new key back in the record, where SupervisedCallForward reads it for its
            // answer. The field is cleared first and at most 9 of its 10 bytes are filled, so it
            // always ends in a zero: a 12-character key would be cut to 9.
            std::fill(record.begin() + 18, record.begin() + 28, '\0');
            std::copy(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(key.size(), 9)),
                      record.begin() + 18);
        }
        // Runs after an amend as well as an add, once the forward holds its new values. The last
        // argument is true here and false when a forward is deleted.
        if (TAgentQueue* queue = AgentQueueOf(agent); queue != nullptr && Seams.LinkAgentForwarding)
            Seams.LinkAgentForwarding(forward, queue, true);
        answer(Done);
        // Tests the connection by itself, not the invoke id. In a supervised change the id is 0
        // and no answer goes out, yet the agent's own client still receives the forward.
        if (connection != nullptr && connection->ConnectedUnderLock())
            server_.SendAgentForwarding(connection, forward, instigator, existing == nullptr ? ICDDS_ADD : ICDDS_AMEND);
    } catch (const std::exception& e) {
        Trace({tag, "Exception", e.what()});
        RunError("1037", "0", e.what(), information());
        // Overrides a code set earlier, even Done, so a failure while sending the forward is also
        // reported to the caller as 0.
        result = 0;
    }
    return result;
}

// Follows the order of the amend: both look-ups, then the database, then memory. The caller's
// record is not changed, so its reference at 18 can still be used for the answer.
int32_t TAgentForwardAdministration::ICDClientDeleteCallFwds(TICDClientConn* connection, int32_t invokeId,
                                                       std::string& record, uint16_t instigator)
{
    static constexpr const char* tag = "ICDClientDeleteCallFwds";
    int32_t result = 0;
    const auto answer = [&](int32_t code) { result = ForwardAnswer(connection, invokeId, code); };
    try {
        Trace({tag, "Information", "..."});
        const std::string local = FixedRecord(record, DeleteForwardSize);
        TICDAgentDetails* agent = nullptr;
        if (const int32_t refusal = ForwardingAgent(local, agent); refusal != 0) {
            answer(refusal);
            return result;
        }
        // Another agent's forward is not this agent's to delete either.
        TICDAgentForwarding* forward = nullptr;
        if (const int32_t refusal = AgentsForward(*agent, Text(local, 18, 10), forward); refusal != 0) {
            answer(refusal);
            return result;
        }
        auto statement = std::make_unique<TICDAgentForwardingUpdates>();
        statement->UpdateType = dbDelete;
        statement->Forward_Unique_Ref = forward->Forward_Unique_Ref;
        // Removed rows stay in the journal's mirror for the history naming them.
        if (!WriteConfiguration(tag, std::move(statement), false)) {
            answer(common::ICDEC_DATABASEUPDATEERROR);
            return result;
        }
        // The forward is unlinked from the queue before it leaves the list, while it is still a
        // listed object.
        if (TAgentQueue* queue = AgentQueueOf(agent); queue != nullptr && Seams.LinkAgentForwarding)
            Seams.LinkAgentForwarding(forward, queue, false);
        // `removed` keeps the deleted forward alive to the end of the block, because
        // SendAgentForwarding below still reads it through `forward`. Dropping the result here
        // would leave that pointer dangling.
        std::unique_ptr<TICDAgentForwarding> removed = configuration_.AgentForwardingList->DeleteForwarding(forward);
        answer(Done);
        if (connection != nullptr && connection->ConnectedUnderLock())
            server_.SendAgentForwarding(connection, forward, instigator, ICDDS_DELETE);
    } catch (const std::exception& e) {
        Trace({tag, "Exception", e.what()});
        RunError("1036", "0", e.what(), connection ? Information(connection) : std::string("Unknown Client"));
        result = 0;
    }
    return result;
}

// Shared by the delay and remote access requests, which differ only in their two callbacks. `fill`
// puts the new values in the statement before the write and `apply` puts them in the agent after
// it, so a refused write leaves memory unchanged. Both run before this method returns, so they may
// capture the caller's locals by reference.
void TAgentForwardAdministration::AmendOwnAgent(const char* tag, TICDClientConn* connection, int32_t invokeId,
                                          const std::function<void(TICDAgentDetailsUpdates&)>& fill,
                                          const std::function<void(TICDAgentDetails&)>& apply)
{
    const TChangeCall call{tag, connection, invokeId, AgentFamily};
    // The agent comes from the connection and not from the record, so these requests can change
    // only the agent logged on there.
    TICDAgentDetails* agent = connection != nullptr ? connection->Agent : nullptr;
    if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
    const std::string reference = agent->Agent_Unique_Ref.str();
    // MayWrite has already answered a refusal, as WriteConfigurationOrFail does below; a second
    // Fail here would answer the request twice.
    if (!MayWrite(call, reference)) return;
    auto statement = std::make_unique<TICDAgentDetailsUpdates>();
    statement->UpdateType = dbUpdate;
    statement->Agent_Unique_Ref = reference;
    fill(*statement);
    if (!WriteConfigurationOrFail(call, std::move(statement))) return;
    apply(*agent);
    Confirm(connection, invokeId);
    server_.SendLogonEvent(connection, ICDIT_USER);
    BroadcastChange(AgentFamily, reference, "", ICDDS_AMEND);
}

void TAgentForwardAdministration::ICDClientAmendFwdNADelay(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    static constexpr const char* tag = "ICDClientAmendFwdNADelay";
    RunHandler(tag, "1035", connection, invokeId, [&] {
        Trace({tag, "Information", "..."});
        const int32_t delay = Int32(FixedRecord(record, DelaySize), 8);
        // Zero and negative delays are refused. This also catches a record that ends before offset
        // 8, since the missing bytes are filled with zeros and read as 0.
        if (delay <= 0) return Fail(connection, invokeId, common::ICDEC_INVALIDFWDNOANSWERDELAY);
        AmendOwnAgent(
            tag, connection, invokeId, [delay](TICDAgentDetailsUpdates& s) { s.FWD_NA_Delay = delay; },
            [delay](TICDAgentDetails& agent) {
                agent.FWD_NA_Delay = delay;
                // A live queue takes the new delay at once, under its lock. The row and the agent
                // keep the number as received while the queue holds it times 1000: 20 becomes
                // 20000.
                if (TAgentQueue* queue = AgentQueueOf(&agent)) {
                    queue->Lock();
                    queue->ForwardNoAnswerDelay = delay * 1000;
                    queue->Unlock();
                }
            });
    });
}

void TAgentForwardAdministration::ICDClientAmendRemoteAccess(TICDClientConn* connection, int32_t invokeId,
                                                       std::string_view record)
{
    static constexpr const char* tag = "ICDClientAmendRemoteAccess";
    RunHandler(tag, "1034", connection, invokeId, [&] {
        Trace({tag, "Information", "..."});
        const std::string local = FixedRecord(record, RemoteAccessSize);
        const std::string remote = Text(local, 8, 41);
        const std::string prefix = Text(local, 49, 41);
        // Either field may be empty, which clears that setting. The prefix is checked first, so a
        // request with both fields wrong is answered for the prefix.
        if (!prefix.empty() && !IsDialString(prefix)) return Fail(connection, invokeId, common::ICDEC_INVALIDEXTPREFIX);
        // A remote number must be diallable and must not count as internal under the configured
        // minimum and maximum digit sizes.
        if (!remote.empty() && (!IsDialString(remote) ||
                                IsInternalNumber(remote, configuration_.Min_Int_Device_Digit_Size,
                                                 configuration_.Max_Int_Device_Digit_Size)))
            return Fail(connection, invokeId, common::ICDEC_INVALIDREMOTENO);
        AmendOwnAgent(
            tag, connection, invokeId,
            [&](TICDAgentDetailsUpdates& s) {
                s.External_Prefix = prefix;
                s.Remote_Number = remote;
            },
            [&](TICDAgentDetails& agent) {
                agent.External_Prefix = prefix;
                agent.Remote_Number = remote;
            });
    });
}

// Checks the requester's right on the named agent, then runs that agent's own handler, which
// repeats the agent look-up and adds the hot-desking and ownership checks. The answer to the
// requester is given here and not in that handler.
void TAgentForwardAdministration::SupervisedCallForward(const char* tag, const char* code, TICDClientConn* connection,
                                                  int32_t invokeId, std::string_view record, bool deletion)
{
    const TChangeCall call{tag, connection, invokeId, ForwardFamily};
    RunHandler(tag, code, connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // Not const, because the amend handler writes the key of a new forward into it at 18.
        std::string local = FixedRecord(record, deletion ? DeleteForwardSize : AmendForwardSize);
        const std::string reference = Text(local, 8, 10);
        TICDAgentDetails* agent =
            reference.empty() || !configuration_.AgentList ? nullptr : configuration_.AgentList->FindAgent(reference);
        if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
        if (!MayWrite(call, reference)) return;
        // Only these two login types can have their forwards changed on their behalf; the rest are
        // refused even when the requester holds the write right.
        const std::string type = agent->Login_Type.str();
        if (type != "AGT" && type != "CNSLA") return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        // The agent's own handler, on its behalf: no invoke id, its connection.
        const int32_t result = deletion ? ICDClientDeleteCallFwds(ConnectionOf(agent).get(), 0, local, ICDIT_ADMINISTRATOR)
                                        : ICDClientAmendCallFwds(ConnectionOf(agent).get(), 0, local, ICDIT_ADMINISTRATOR);
        // An exception in the inner handler comes back as 0, which is not Done, so the requester
        // gets the failure 0.
        if (result != Done) return Fail(connection, invokeId, static_cast<uint16_t>(result));
        // For an add this is the key just written into `local`; for an amend or a delete it is the
        // reference the request came with.
        Online(connection, invokeId, Text(local, 18, 10));
        // The notice is keyed by the agent's reference, not the forward's. A new forward is
        // announced as an amend too, since this method does not tell the two apart.
        BroadcastChange(ForwardFamily, reference, "", deletion ? ICDDS_DELETE : ICDDS_AMEND);
    });
}

void TAgentForwardAdministration::AmendAgentCallForward(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    SupervisedCallForward("AmendAgentCallForward", "1019", connection, invokeId, record, false);
}

void TAgentForwardAdministration::ICDSupervisedDeleteAgentCallForward(TICDClientConn* connection, int32_t invokeId,
                                                                std::string_view record)
{
    SupervisedCallForward("ICDSupervisedDeleteAgentCallForward", "1018", connection, invokeId, record, true);
}

// The handlers bound here keep a plain pointer to this object, so it must outlive the dispatcher's
// use of them. Requests 21 and 22 cannot go through Bind, because their handlers take a writable
// record and an instigator and return a code.
void TAgentForwardAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 23, this, &TAgentForwardAdministration::ICDClientAmendFwdNADelay);
    Bind(dispatcher, 25, this, &TAgentForwardAdministration::ICDClientAmendRemoteAccess);
    Bind(dispatcher, 39, this, &TAgentForwardAdministration::AmendAgentCallForward);
    Bind(dispatcher, 40, this, &TAgentForwardAdministration::ICDSupervisedDeleteAgentCallForward);
    // A client's own forward requests: the agent named must be its own, or
    // it needs write right on that agent.
    const auto own = [this](int32_t (TAgentForwardAdministration::*handler)(TICDClientConn*, int32_t,
                                                                            std::string&, uint16_t)) {
        // Captures `this` and the member pointer by value, because the handler runs long after
        // `own` and Install have ended.
        return [this, handler](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
            std::string record(data.Record);
            // 28 bytes are enough for both kinds of request, since the agent's reference lies at 8
            // to 17 in each.
            const std::string agent = Text(FixedRecord(record, 28), 8, 10);
            const bool itself = connection != nullptr && connection->Agent != nullptr &&
                                connection->Agent->Agent_Unique_Ref.str() == agent;
            // The right is checked here and not in the handlers, because SupervisedCallForward
            // calls those directly after its own MayWrite. A new caller of the two handlers has to
            // check rights itself.
            if (!itself && !agent.empty() && !CanWrite(connection, "USR", agent))
                return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
            (this->*handler)(connection, invokeId, record, ICDIT_USER);
        };
    };
    dispatcher.SetHandler(21, own(&TAgentForwardAdministration::ICDClientAmendCallFwds));
    dispatcher.SetHandler(22, own(&TAgentForwardAdministration::ICDClientDeleteCallFwds));
}

}  // namespace server
