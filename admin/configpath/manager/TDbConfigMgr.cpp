/*
 * Routes a configuration request to a handler in this class or to one of two clients, and
 * assembles the team configurations that need several fetches. ExecuteRequest runs the local
 * handlers first; a request they leave unprocessed is offered to MSIClient and then to
 * DBServerClient. A handler builds its answer in the request itself: top-level records become its
 * items, and for a team configuration a second pass walks those items and adds related records
 * found by index. The fetches inside an assembly go through ExecuteRequest again as separate
 * requests, so they reach the same clients.
 */
#include "admin/configpath/manager/TDbConfigMgr.h"

#include "admin/items/RecordRequests.h"
#include "admin/items/SourceItems.h"
#include "admin/items/TeamItems.h"

#include <cctype>
#include <stdexcept>

namespace admin {

namespace {

using com::ComPtr;

// Takes 64 bits so that counts, flags and return codes share one conversion; a true flag is logged
// as 1.
std::string Text(int64_t v) { return std::to_string(v); }

// A snapshot of a request's error and routing fields, copied by StateOf at one moment. It does not
// follow later changes, so callers take a new one after AssignErrors.
struct TState {
    int32_t LastError = 0;
    // Stays -1 when the object has no IAPIError. The same value is passed to AssignErrors where
    // there is no separate error code to report.
    int32_t ErrorCode = -1;
    std::string ErrorString;
    bool Processed = false;
    int32_t Type = 0, SubType = 0;
};

// Asks the object for three interfaces in turn and fills only the fields of those it has. The rest
// keep their defaults, so an object without IRequest reads as not processed, with type and subtype
// 0.
TState StateOf(IUnknown* request)
{
    TState s;
    ComPtr<IUnknown> r(request);
    if (auto base = r.As<IBaseAutoObject>()) {
        ReturnCodes last = SUCCESS;
        base->Get_LastError(&last);
        s.LastError = last;
    }
    if (auto error = r.As<IAPIError>()) {
        error->Get_ErrorCode(&s.ErrorCode);
        error->Get_ErrorString(&s.ErrorString);
    }
    if (auto req = r.As<IRequest>()) {
        VARIANT_BOOL processed = 0;
        req->Get_Processed(&processed);
        // In COM a true VARIANT_BOOL is -1, so the test is against zero and not against 1.
        s.Processed = processed != 0;
        RequestTypes t{};
        RequestSubTypes st{};
        req->Get_RequestType(&t);
        req->Get_RequestSubType(&st);
        s.Type = static_cast<int32_t>(t);
        s.SubType = static_cast<int32_t>(st);
    }
    return s;
}

// Gives 0 both for an empty collection and for an object that is no ICollection, so a loop over
// the count does not run in either case.
int32_t CountOf(IUnknown* collection)
{
    int32_t n = 0;
    if (auto c = ComPtr<IUnknown>(collection).As<ICollection>()) c->Get_Count(&n);
    return n;
}

// The return code is not looked at: an empty pointer is the sign that the position gave no item,
// or one that is no IDataItem. AddTopLevel skips such a record.
ComPtr<IDataItem> ItemAt(IUnknown* collection, int32_t index)
{
    ComPtr<IUnknown> item;
    ReturnCodes rc = FAILURE;
    if (auto c = ComPtr<IUnknown>(collection).As<ICollection>()) c->GetItem(index, item.Put(), &rc);
    return item ? item.As<IDataItem>() : ComPtr<IDataItem>();
}

// A null item gives an empty text, so a log line can still be built after a look-up that found
// nothing. The return code is dropped.
std::string Prop(IDataItem* item, const char* name)
{
    BSTR value;
    ReturnCodes rc = FAILURE;
    if (item) item->GetItemPropStrVal(name, &value, &rc);
    return value;
}

// The number by which ProcessNewInfo is told which record to take. A null item gives 0, and it is
// then left to ProcessNewInfo to answer for it in its return code.
uint32_t Handle(IDataItem* item)
{
    uint32_t handle = 0;
    if (item) item->Get_APIObject(&handle);
    return handle;
}

// Compares without regard to case, lengths first: "dvn" equals "DVN", but "DVNH" does not.
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // std::tolower is undefined for negative values other than EOF, so the characters are made
    // unsigned before the call.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// SUCCESS from HasIndex means that the key is there already, and AddIndex is then left out. The
// same request or list can therefore be prepared more than once. An object without
// IMultiIndexInfoObject gives INVALID_OBJECT_TYPE.
ReturnCodes AddIndexOnce(IUnknown* object, const char* key)
{
    auto indexed = ComPtr<IUnknown>(object).As<IMultiIndexInfoObject>();
    if (!indexed) return INVALID_OBJECT_TYPE;
    ReturnCodes rc = FAILURE;
    indexed->HasIndex(key, &rc);
    if (rc == SUCCESS) return SUCCESS;
    indexed->AddIndex(key, &rc);
    return rc;
}

// One configuration fetch of the team assembly.
struct TFetch {
    ICDConfigurationType CfgType;
    // The key goes on the fetch request, and the assembly later searches the response by the same
    // key. The agent and source fetches have none because AddTopLevel reads their records by
    // position.
    const char* Index;  // added before it runs; null: none
    const char* FailureText;
};

const TFetch kAgents{ICDConfigurationType::AgentConfiguration, nullptr, "Failed to get agent config. Result: "};
// AllocationRef is the key because allocations are looked up with an agent's AgentUniqueRef: the
// allocations of one agent share that value.
const TFetch kAllocations{ICDConfigurationType::DirGroupAllocationsConfiguration, "AllocationRef",
                          "Failed to get dir group allocations. Result: "};
// Indexed by GroupUniqueRef so that the reference held in an allocation leads straight to its
// group record.
const TFetch kGroups{ICDConfigurationType::DirectoryGroupDetailsConfiguration, "GroupUniqueRef",
                     "Failed to get dir group details. Result: "};
const TFetch kSources{ICDConfigurationType::ExtSourceDetailsConfiguration, nullptr,
                      "Failed to get ext source config. Result: "};

// The three kinds of rule records of an external source.
struct TRuleKind {
    TFetch Fetch;
    DataSourceTypes Kind;
    // This text and the next end in a label, because the source's key is appended directly to
    // them.
    const char* Finding;
    const char* Problem;
    std::vector<const char*> Fields;  // the record's properties, logged in order
    // Not to be confused with Fetch.Index, which serves the look-up in the fetched response. These
    // keys go on the list inside the team item before records are passed in.
    std::vector<const char*> Indices;  // added on the team item's collection
    // The getter of the team item's list for this kind. Holding it as a member pointer lets one
    // loop serve the three kinds.
    HRESULT (IExtSourceTeamConfig::*List)(IInfoObject**);
};

// Built on the first call and kept. The order counts: AddExtSourceItemsConfigToExtSourceTeamConfig
// pairs the entries with its responses and its count labels by position.
const std::vector<TRuleKind>& RuleKinds()
{
    static const std::vector<TRuleKind> kinds = {
        {{ICDConfigurationType::ExtSourceRuleHeaderConfiguration, "SourceUniqueRef",
          "Failed to get ext source rule header config. Result: "},
         DataSourceTypes::ExtSourceRuleHeaderData,
         "Finding ext source rule headers for ext source. SourceUniqueRef: ",
         "Problem while assigning ext source rule header. SourceUniqueRef: ",
         {"SourceUniqueRef", "SourceRuleUniqueRef", "RuleName"},
         {"SourceRuleUniqueRef", "RuleName"},
         &IExtSourceTeamConfig::Get_ExtSourceRuleHeader},
        {{ICDConfigurationType::ExtSourceRuleGroupConfiguration, "SourceUniqueRef",
          "Failed to get ext source rule group config. Result: "},
         DataSourceTypes::ExtSourceRuleGroupData,
         "Finding ext source rule groups for ext source. SourceUniqueRef: ",
         "Problem while assigning ext source rule group. SourceUniqueRef: ",
         {"SourceUniqueRef", "SourceRuleUniqueRef", "DirectoryGroupUniqueRef"},
         {"SourceRuleUniqueRef"},
         &IExtSourceTeamConfig::Get_ExtSourceRuleGroup},
        {{ICDConfigurationType::ExtSourceRuleItemConfiguration, "SourceUniqueRef",
          "Failed to get ext source rule item config. Result: "},
         DataSourceTypes::ExtSourceRuleItemData,
         "Finding ext source rule items for ext source. SourceUniqueRef: ",
         "Problem while assigning ext source rule item. SourceUniqueRef: ",
         {"SourceUniqueRef", "SourceRuleUniqueRef"},
         {"SourceRuleUniqueRef", "PropertyValue"},
         &IExtSourceTeamConfig::Get_ExtSourceRuleItem},
    };
    return kinds;
}

}  // namespace

// Both clients are empty until the controller's wiring sets them, and Accept answers
// API_NOT_INITIALIZED for them until then. An exception is recorded and not passed on, so the
// method returns normally.
void TDbConfigMgr::Initialize()
{
    try {
        TAPIMgrBase::Initialize();
        MSIClient = nullptr;
        DBServerClient = nullptr;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TDbConfigMgr.Initialize");
    }
}

// Turns a missing client into a refusal. ExecuteRequest can then treat an unwired client like one
// that declines, and needs no null test before it calls a client that accepted.
ReturnCodes TDbConfigMgr::Accept(TAPIClientBase* client, IRequest* request)
{
    return client ? client->AcceptRequest(request) : API_NOT_INITIALIZED;
}

// Tries three places in a fixed order: the local handlers, MSIClient, DBServerClient. The first
// that takes the request gives the result. A client that accepts and then fails ends the matter,
// since its result is returned without trying the next.
ReturnCodes TDbConfigMgr::ExecuteRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    // Moved forward along with the work, so that the catch block records how far the request had
    // come.
    int32_t step = 101;
    const char* routine = "TDbConfigMgr.ExecuteRequest";
    try {
        Log(LogLevels::DebugLog, step, routine, "ExecuteRequest");
        step = 110;
        if (!request) throw std::invalid_argument("No request object");
        auto base = ComPtr<IUnknown>(request).As<IBaseAutoObject>();
        if (!base) throw std::invalid_argument("Not a request object");
        step = 120;
        // The code written to result here is replaced by the next call, so a failed reset does not
        // stop the request.
        base->ResetObject(&result);
        step = 130;
        result = ProcessSynchronousRequest(request);
        // The Processed flag, not the result, tells whether a handler took the request. A handler
        // that failed has set it too, and its failure must not send the request on to the clients.
        if (StateOf(request).Processed) return result;
        step = 140;
        const ReturnCodes msiAccept = Accept(MSIClient, request);
        if (msiAccept == SUCCESS) {
            step = 150;
            Log(LogLevels::GeneralLog, step, routine, "Executing through MSI");
            return MSIClient->ExecuteRequest(request);
        }
        step = 160;
        const ReturnCodes dbAccept = Accept(DBServerClient, request);
        if (dbAccept == SUCCESS) {
            step = 170;
            Log(LogLevels::GeneralLog, step, routine, "Executing through DB");
            // Released as soon as the handler has run: no reply comes from outside.
            if (auto async = ComPtr<IUnknown>(request).As<IAsync>()) async->Set_SignalEvent(-1000);
            step = 180;
            return DBServerClient->ExecuteRequest(request);
        }
        step = 190;
        // When both clients refuse, the request carries the second one's refusal, while the method
        // returns the result of the local pass, which is FAILURE for a subtype without a handler.
        // The log line gives all three codes.
        AssignErrors(request, dbAccept, -1, "");
        const TState s = StateOf(request);
        Log(LogLevels::CriticalLog, step, routine,
            "Both clients blocked request. RequestType: " + Text(s.Type) + ", RequestSubType: " + Text(s.SubType) +
                ", Processed: " + Text(s.Processed) + ", Result: " + Text(result) + ", LastError: " +
                Text(s.LastError) + ", MSIAccept: " + Text(msiAccept) + ", DBServerAccept: " + Text(dbAccept));
    } catch (...) {
        RecordException(kErrExecuteRequest, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Called with the request on entry and with null on leaving. The current request and the manager's
// own errors change under one lock, so code that holds stateLock_ sees them change together.
void TDbConfigMgr::SetSyncState(IRequest* request)
{
    std::lock_guard lock(stateLock_);
    CurrentSyncRequest = ComPtr<IUnknown>(static_cast<IUnknown*>(request));
    AssignOwnErrors(SUCCESS, -1, "");
}

// Chooses the handler by subtype alone; the request type is only logged. A null request leaves the
// result at FAILURE.
ReturnCodes TDbConfigMgr::ProcessSynchronousRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TDbConfigMgr.ProcessSynchronousRequest";
    auto view = [&] {
        const TState s = StateOf(request);
        return "RequestObj.Processed: " + Text(s.Processed) + ", RequestType: " + Text(s.Type) +
               ", RequestSubType: " + Text(s.SubType);
    };
    try {
        Log(LogLevels::DebugLog, step, routine, view());
        step = 110;
        if (request) {
            // Clears the state on every way out of this block, an exception included. In that case
            // the destructor has run before the catch block below is entered.
            struct TLeave {
                TDbConfigMgr& Mgr;
                ~TLeave() { Mgr.SetSyncState(nullptr); }
            } leave{*this};
            step = 120;
            SetSyncState(request);
            step = 130;
            switch (static_cast<RequestSubTypes>(StateOf(request).SubType)) {
            case RequestSubTypes::GetAgentTeamConfigRequest: result = ProcessGetAgentTeamConfigRequest(request); break;
            case RequestSubTypes::GetAgentConfigurationRequest:
                result = ProcessGetAgentConfigurationRequest(request);
                break;
            case RequestSubTypes::GetExtSourceTeamConfigRequest:
                result = ProcessGetExtSourceTeamConfigRequest(request);
                break;
            // Processed is not set here and the result stays FAILURE, so ExecuteRequest goes on to
            // offer the request to the clients. The assembly's own fetches, with subtype
            // ConfigurationFetchRequest, come this way too, so the log line below is normal for
            // them.
            default: {
                AssignErrors(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1, "");
                const TState s = StateOf(request);
                Log(LogLevels::FailuresLog, step, routine,
                    "Request subtype not supported. RequestType: " + Text(s.Type) + ", RequestSubType: " +
                        Text(s.SubType) + ", RequestObj.LastError: " + Text(s.LastError));
                break;
            }
            }
            step = 140;
        }
    } catch (...) {
        RecordException(10200, step, routine);
        result = EXCEPTION_ERROR;
    }
    Log(LogLevels::NormalLog, step, routine, view() + ", Result: " + Text(result));
    return result;
}

// ------------------------------------------------------------ handlers

namespace {

// Runs `body` as a handler routine: the result logged and the request
// marked processed whatever happens; a request of another class than the
// view needs is refused with INVALID_OBJECT_TYPE.
template <class Body>
ReturnCodes RunHandler(TDbConfigMgr& mgr, IRequest* request, const com::IID& needed, int32_t errorNumber,
                       const char* routine, Body&& body)
{
    ReturnCodes result = FAILURE;
    // Handed to the body by reference, so that an exception thrown inside it is recorded with the
    // step it had reached.
    int32_t step = 101;
    try {
        ComPtr<IUnknown> typed;
        // The query only proves that the interface is there. The body goes on working through the
        // IRequest pointer and asks for the interfaces it needs itself.
        if (!request || request->QueryInterface(needed, reinterpret_cast<void**>(typed.Put())) != com::S_OK) {
            mgr.AssignErrors(request, INVALID_OBJECT_TYPE, -1, "");
            result = INVALID_OBJECT_TYPE;
            mgr.Log(LogLevels::CriticalLog, step, routine,
                    "Invalid request object. LastError: " + Text(INVALID_OBJECT_TYPE) + ", Result: " + Text(result));
        } else {
            result = body(step);
        }
        mgr.Log(LogLevels::NormalLog, step, routine, "Result: " + Text(result));
    } catch (...) {
        mgr.RecordException(errorNumber, step, routine);
        result = EXCEPTION_ERROR;
    }
    // Stands after the catch block so that a refusal and an exception reach it as well. Without
    // the mark, ExecuteRequest would offer the failed assembly request to the clients.
    if (request) request->Set_Processed(com::ToVariantBool(true));
    return result;
}

}  // namespace

// Agents first, then their groups: the second pass walks the items that the first one made, and is
// left out when the first fails. The inner handler has already set Processed by then, so the flag
// alone does not tell that the groups are in.
ReturnCodes TDbConfigMgr::ProcessGetAgentTeamConfigRequest(IRequest* request)
{
    return RunHandler(*this, request, IAgentTeamConfigurationRequest::IID_, 10210,
                      "TDbConfigMgr.ProcessGetAgentTeamConfigRequest", [&](int32_t& step) {
                          ReturnCodes r = ProcessGetAgentConfigurationRequest(request);
                          if (r == SUCCESS) {
                              step = 110;
                              r = AddDirGroupConfigToAgentTeamConfig(request);
                          }
                          return r;
                      });
}

// Answers a subtype of its own and is also the first half of ProcessGetAgentTeamConfigRequest. It
// gives the agents without their groups, yet needs the same request interface.
ReturnCodes TDbConfigMgr::ProcessGetAgentConfigurationRequest(IRequest* request)
{
    return RunHandler(*this, request, IAgentTeamConfigurationRequest::IID_, 10220,
                      "TDbConfigMgr.ProcessGetAgentConfigurationRequest",
                      [&](int32_t&) { return AddAgentConfigToAgentTeamConfig(request); });
}

// The two passes of the agent team, made for sources. It calls the first assembly routine directly
// instead of another handler, so the type check and the Processed mark happen once.
ReturnCodes TDbConfigMgr::ProcessGetExtSourceTeamConfigRequest(IRequest* request)
{
    return RunHandler(*this, request, IExtSourceTeamConfigRequest::IID_, 10230,
                      "TDbConfigMgr.ProcessGetExtSourceTeamConfigRequest", [&](int32_t& step) {
                          ReturnCodes r = AddExtSourceConfigToExtSourceTeamConfig(request);
                          if (r == SUCCESS) {
                              step = 110;
                              r = AddExtSourceItemsConfigToExtSourceTeamConfig(request);
                          }
                          return r;
                      });
}

// ------------------------------------------------------------ the assembly

namespace {

// The fetches and index look-ups of one assembly routine, logging as it.
class TAssembly {
public:
    // Made anew in each assembly routine. It keeps the manager by reference and the request by
    // plain pointer, without a reference count of its own, so it must not outlive that call.
    TAssembly(TDbConfigMgr& mgr, IRequest* q, const char* routine) : mgr_(mgr), q_(q), routine_(routine) {}

    ReturnCodes Fail(ReturnCodes r, int32_t step, const std::string& text)
    {
        mgr_.AssignErrors(q_, r, -1, "");
        mgr_.Log(LogLevels::CriticalLog, step, routine_, text);
        return r;
    }
    ReturnCodes Failed(ReturnCodes r, int32_t step)
    {
        // Assigned before the text is built, because the text reads LastError back from the
        // request. Fail then assigns the same values again.
        mgr_.AssignErrors(q_, r, -1, "");
        return Fail(r, step, "Failed. Result: " + Text(r) + ", LastError: " + Text(StateOf(q_).LastError));
    }

    // Runs the fetch; its response in Response. r non-zero, or the fetch's
    // own error, goes onto Q.
    ReturnCodes Run(const TFetch& fetch, int32_t step, ComPtr<IUnknown>& response)
    {
        auto created = CoConfigurationRequest::Create();
        auto f = created.As<IRequest>();
        f->Set_RequestType(RequestTypes::DBConfigRequest);
        f->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
        ReturnCodes rc = FAILURE;
        // The configuration type is set on an item of the request, so a request that comes with
        // none is given one first.
        if (CountOf(f.Get()) == 0) created.As<IInfoObject>()->AddInfoItems(1, &rc);
        ComPtr<IConfiguration> item;
        created->Get_RequestItem(item.Put());
        // Ends in the catch block of the calling assembly routine, which returns EXCEPTION_ERROR.
        if (!item) throw std::runtime_error("The fetch has no configuration item");
        item->Set_CfgType(fetch.CfgType);
        item->Set_CfgPReference("");
        item->Set_MaxRecords(100);
        if (fetch.Index) {
            created.As<IBaseAutoObject>()->ResetObject(&rc);
            const ReturnCodes r = AddIndexOnce(f.Get(), fetch.Index);
            if (r != SUCCESS) return Failed(r, step);
        }
        // Enters again by the manager's own front door. No local handler takes this subtype, so
        // the fetch ends at whichever client accepts it, and the assembly need not know which one
        // that is.
        const ReturnCodes r = mgr_.ExecuteRequest(f.Get());
        const TState s = StateOf(f.Get());
        // There are two signs of failure: a bad return code, or an error left on the fetch. With
        // the second alone, r is SUCCESS and the response stays empty, which is why callers test
        // both.
        if (r != SUCCESS || s.LastError != SUCCESS) {
            mgr_.AssignErrors(q_, s.LastError, s.ErrorCode, s.ErrorString);
            const TState qs = StateOf(q_);
            mgr_.Log(LogLevels::CriticalLog, step, routine_,
                     fetch.FailureText + Text(r) + ", LastError: " + Text(qs.LastError) + ", ErrorCode: " +
                         Text(qs.ErrorCode) + ", ErrorString :" + qs.ErrorString);
            return r;
        }
        ComPtr<IResponse> answer;
        f->Get_Response(answer.Put());
        // Held as IUnknown because callers use it through different interfaces: ICollection to
        // walk it by position, IMultiIndexInfoObject to search it by key.
        response = ComPtr<IUnknown>(answer.Get());
        return SUCCESS;
    }

    // The response's index on `key`; false (with the result in r, which is
    // FAILURE when the response holds no such index) when none.
    bool Index(IUnknown* response, const char* key, int32_t step, ReturnCodes& r)
    {
        // Only checks that the index exists: the collection is let go on return, and later
        // look-ups name the key again. The free function Run and ByPosition use this interface
        // without a null test, so the check has to come before them.
        auto indexed = ComPtr<IUnknown>(response).As<IMultiIndexInfoObject>();
        ComPtr<IKeyCollection> index;
        r = indexed ? FAILURE : INVALID_OBJECT_TYPE;
        if (indexed) indexed->GetIndex(key, index.Put(), &r);
        if (r == SUCCESS && index) return true;
        Failed(r, step);
        return false;
    }

private:
    TDbConfigMgr& mgr_;
    IRequest* q_;
    const char* routine_;
};

// First position and run length of `key` in the response's index.
void Run(IUnknown* response, const char* index, const std::string& key, int32_t& start, int32_t& count)
{
    // Callers take a start above -1 together with a count above 0 as found. They read from start
    // to start + count - 1, which relies on equal keys standing side by side in the index: start 4
    // and count 3 give positions 4, 5 and 6.
    start = -1;
    count = -1;
    auto indexed = ComPtr<IUnknown>(response).As<IMultiIndexInfoObject>();
    ReturnCodes rc = FAILURE;
    indexed->IndexOfItem(index, key, &start, &rc);
    indexed->CountOfItem(index, key, com::ToVariantBool(false), &count, &rc);
}

ComPtr<IDataItem> ByPosition(IUnknown* response, const char* index, int32_t position)
{
    // The position is one within the named index, as Run delivers it, and not the position in the
    // response that ItemAt takes. The result can be empty, which Prop and Handle allow for.
    ComPtr<IDataItem> item;
    ReturnCodes rc = FAILURE;
    ComPtr<IUnknown>(response).As<IMultiIndexInfoObject>()->GetItemByIndex(index, position, item.Put(), &rc);
    return item;
}

std::string Counters(int32_t start, int32_t count, int32_t counter, ReturnCodes r, IRequest* q)
{
    // Starts with a comma because it is appended to a text that already names the record.
    // LastError is read at the moment of the call, so an error has to be assigned before this
    // runs.
    return ", StartIndex: " + Text(start) + ", ItemCount: " + Text(count) + ", Counter: " + Text(counter) +
           ", Result: " + Text(r) + ", LastError: " + Text(StateOf(q).LastError);
}

}  // namespace

// The shared shape of the agent and source routines: Q cleared, its index
// added, the fetch run, and the records that pass the filter made items.
template <class Keep, class Describe>
static ReturnCodes AddTopLevel(TDbConfigMgr& mgr, IRequest* q, const char* routine, const char* qIndex,
                               const TFetch& fetch, const char* countLine, DataSourceTypes kind, Keep&& keep,
                               Describe&& describe, const char* addLine, const char* addedLine, int32_t& step)
{
    // The step variable belongs to the calling routine, whose catch block records it. Of the two
    // callables, keep decides which records become items and describe supplies the text for the
    // log.
    TAssembly assembly(mgr, q, routine);
    step = 110;
    auto items = ComPtr<IUnknown>(q).As<ICollection>();
    auto base = ComPtr<IUnknown>(q).As<IBaseAutoObject>();
    ReturnCodes rc = FAILURE;
    step = 120;
    // Emptied first, so that a request executed a second time does not keep the items of the first
    // run beside the new ones.
    if (items) items->Clear(&rc);
    base->ResetObject(&rc);
    step = 130;
    ReturnCodes r = AddIndexOnce(q, qIndex);
    if (r != SUCCESS) return assembly.Failed(r, 140);
    step = 150;
    ComPtr<IUnknown> response;
    r = assembly.Run(fetch, step, response);
    // Where the fetch failed, Run has put the error on the request and logged it, so nothing is
    // added here.
    if (r != SUCCESS || !response) return r;
    step = 200;
    const int32_t count = CountOf(response.Get());
    mgr.Log(LogLevels::ExtraLog, step, routine, countLine + Text(count));
    step = 220;
    auto info = ComPtr<IUnknown>(q).As<IInfoObject>();
    // Counts through the response, not through the request: with 5 records of which 2 pass the
    // filter, the loop runs 5 times and hands over 2.
    for (int32_t i = 0; i < count; ++i) {
        step = 230;
        auto record = ItemAt(response.Get(), i);
        if (!record || !keep(record.Get())) continue;
        step = 260;
        mgr.Log(LogLevels::GeneralLog, step, routine, addLine + describe(record.Get()));
        info->ProcessNewInfo(Handle(record.Get()), kind, &r);
        // One refused record ends the routine. Items made before it are not taken back, so a
        // failed result can come with a partly filled request.
        if (r != SUCCESS) {
            step = 270;
            mgr.AssignErrors(q, r, -1, "");
            return assembly.Fail(r, step,
                                 "Failed. Result: " + Text(r) + ", LastError: " + Text(StateOf(q).LastError) + ", " +
                                     describe(record.Get()));
        }
    }
    mgr.Log(LogLevels::NormalLog, step, routine,
            addedLine + Text(CountOf(q)) + ", Result: 0, LastError: " + Text(StateOf(q).LastError));
    return SUCCESS;
}

ReturnCodes TDbConfigMgr::AddAgentConfigToAgentTeamConfig(IRequest* request)
{
    const char* routine = "TDbConfigMgr.AddAgentConfigToAgentTeamConfig";
    int32_t step = 101;
    try {
        return AddTopLevel(
            *this, request, routine, "AgentUniqueRef", kAgents, "Agents Count: ", DataSourceTypes::AgentDetailsData,
            [](IDataItem* agent) {
                // Stays Unknown when the record has no IAgentDetails. Such a record fails the
                // comparison with Console and is left out without an error.
                ICDClientType type = ICDClientType::Unknown;
                if (auto details = ComPtr<IUnknown>(agent).As<IAgentDetails>()) details->Get_LoginType(&type);
                return type == ICDClientType::Console;
            },
            [](IDataItem* agent) {
                ICDClientType type = ICDClientType::Unknown;
                if (auto details = ComPtr<IUnknown>(agent).As<IAgentDetails>()) details->Get_LoginType(&type);
                return "LoginName: " + Prop(agent, "LoginName") + ", LoginType: " + Text(static_cast<int32_t>(type));
            },
            "Add Agent, ", "Agents added: ", step);
    } catch (...) {
        RecordException(10240, step, routine);
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TDbConfigMgr::AddExtSourceConfigToExtSourceTeamConfig(IRequest* request)
{
    const char* routine = "TDbConfigMgr.AddExtSourceConfigToExtSourceTeamConfig";
    int32_t step = 101;
    try {
        return AddTopLevel(
            *this, request, routine, "SourceUniqueRef", kSources, "Ext sources Count: ",
            DataSourceTypes::ExtSourceDetailsData,
            [](IDataItem* source) {
                // The whole text must match in any case: "dvnh" passes, while an empty type or
                // "DVNX" does not.
                const std::string type = Prop(source, "SourceType");
                return SameText(type, "DVN") || SameText(type, "DVNH");
            },
            [](IDataItem* source) {
                return "SourceDescription: " + Prop(source, "SourceDescription") +
                       ", SourceType: " + Prop(source, "SourceType");
            },
            "Add ext source, ", "Ext sources added: ", step);
    } catch (...) {
        RecordException(10260, step, routine);
        return EXCEPTION_ERROR;
    }
}

// Joins three sets: for each agent in the request its allocations are found by AllocationRef, and
// for each allocation its group by GroupUniqueRef. Both responses are fetched once, before the
// walk, so 200 agents cost two fetches and not 400.
ReturnCodes TDbConfigMgr::AddDirGroupConfigToAgentTeamConfig(IRequest* request)
{
    const char* routine = "TDbConfigMgr.AddDirGroupConfigToAgentTeamConfig";
    int32_t step = 101;
    try {
        TAssembly assembly(*this, request, routine);
        step = 110;
        Log(LogLevels::ExtraLog, step, routine, "Agents Count: " + Text(CountOf(request)));
        step = 120;
        ComPtr<IUnknown> allocations, groups;
        ReturnCodes r = assembly.Run(kAllocations, step, allocations);
        if (r != SUCCESS || !allocations) return r;
        step = 200;
        r = assembly.Run(kGroups, step, groups);
        if (r != SUCCESS || !groups) return r;
        step = 290;
        if (!assembly.Index(allocations.Get(), "AllocationRef", step, r)) return r;
        step = 330;
        if (!assembly.Index(groups.Get(), "GroupUniqueRef", step, r)) return r;
        step = 370;
        // The cursor and the info pointer below are two interfaces of the same request: Next moves
        // to an item and Get_InfoItem reads it. ProcessNewInfo is told no agent, so the cursor
        // must stay on this one until its records have been passed in.
        auto cursor = ComPtr<IUnknown>(request).As<IEnumerator>();
        ReturnCodes rc = FAILURE;
        cursor->Reset(&rc);
        int32_t allocationCount = 0, groupCount = 0;
        auto indexed = [](IUnknown* o) { return ComPtr<IUnknown>(o).As<IMultiIndexInfoObject>(); };
        indexed(allocations.Get())->Get_ItemsCount("AllocationRef", &allocationCount);
        indexed(groups.Get())->Get_ItemsCount("GroupUniqueRef", &groupCount);
        Log(LogLevels::ExtraLog, step, routine,
            "Allocations Count: " + Text(allocationCount) + ", Details Count: " + Text(groupCount));
        auto info = ComPtr<IUnknown>(request).As<IInfoObject>();
        for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
            step = 390;
            ComPtr<IDataItem> current;
            info->Get_InfoItem(current.Put());
            ComPtr<IAgentDetails> agent;
            if (auto team = current ? current.As<IAgentTeamConfiguration>() : ComPtr<IAgentTeamConfiguration>())
                team->Get_AgentDetails(agent.Put());
            // Stays empty when the item yields no agent details; the look-up then runs with the
            // empty key.
            std::string key;
            if (agent) agent->Get_AgentUniqueRef(&key);
            int32_t start = -1, count = -1;
            step = 400;
            Run(allocations.Get(), "AllocationRef", key, start, count);
            Log(LogLevels::GeneralLog, 410, routine,
                "Finding dir allocation for agent. AgentUniqueRef: " + key + ", StartIndex: " + Text(start) +
                    ", ItemCount: " + Text(count));
            ReturnCodes last = SUCCESS;
            // An agent without allocations is no error: it stays in the request without groups,
            // and the walk goes on.
            if (start > -1 && count > 0) {
                for (int32_t counter = start; counter <= start + count - 1; ++counter) {
                    step = 440;
                    auto allocation = ByPosition(allocations.Get(), "AllocationRef", counter);
                    const std::string groupRef = Prop(allocation.Get(), "GroupUniqueRef");
                    const std::string allocationText = ", GroupUniqueRef: " + groupRef + ", AllocationUniqueRef: " +
                                                       Prop(allocation.Get(), "AllocationUniqueRef") +
                                                       ", AllocationRef: " + Prop(allocation.Get(), "AllocationRef");
                    step = 460;
                    // The allocation goes in before its group is looked up. If the group then
                    // turns out to be missing, the routine stops with the allocation already
                    // passed in.
                    info->ProcessNewInfo(Handle(allocation.Get()), DataSourceTypes::DirectoryGroupAllocationData,
                                         &last);
                    if (last != SUCCESS) {
                        AssignErrors(request, last, -1, "");
                        return assembly.Fail(last, 470,
                                             "Problem while assigning dir group allocation. AgentUniqueRef: " + key +
                                                 allocationText + Counters(start, count, counter, last, request));
                    }
                    step = 480;
                    ComPtr<IDataItem> group;
                    indexed(groups.Get())->GetItemFromIndex("GroupUniqueRef", groupRef, group.Put(), &last);
                    // A look-up that reports success but hands over no record is turned into a
                    // failure, because the next step needs the group.
                    if (last == SUCCESS && !group) last = FAILURE;
                    if (last != SUCCESS) {
                        AssignErrors(request, last, -1, "");
                        return assembly.Fail(last, 490,
                                             "Failed to get the group details. AgentUniqueRef: " + key +
                                                 ", GroupUniqueRef: " + groupRef +
                                                 Counters(start, count, counter, last, request));
                    }
                    step = 500;
                    // The group record is passed once for each allocation that names it: a group
                    // shared by three agents goes in three times, each time with another agent as
                    // the current item.
                    info->ProcessNewInfo(Handle(group.Get()), DataSourceTypes::DirectoryGroupDetailsData, &last);
                    const std::string groupText = ", GroupUniqueRef: " + Prop(group.Get(), "GroupUniqueRef") +
                                                  ", GroupName: " + Prop(group.Get(), "GroupName");
                    if (last != SUCCESS) {
                        AssignErrors(request, last, -1, "");
                        return assembly.Fail(last, 520,
                                             "Problem while assigning dir group details. AgentUniqueRef: " + key +
                                                 groupText + Counters(start, count, counter, last, request));
                    }
                    Log(LogLevels::NormalLog, step, routine,
                        "Added group config. AgentUniqueRef: " + key + allocationText + ", GroupName: " +
                            Prop(group.Get(), "GroupName") + Counters(start, count, counter, last, request));
                }
            }
            Log(LogLevels::NormalLog, step, routine,
                "Added config. AgentUniqueRef: " + key + ", Result: " + Text(last) +
                    ", LastError: " + Text(StateOf(request).LastError));
        }
        // Also reached when the request holds no agents, since the walk then ends at its first
        // Next.
        return SUCCESS;
    } catch (...) {
        RecordException(10250, step, routine);
        return EXCEPTION_ERROR;
    }
}

// The same kind of join as for the agents, but one level deep: for each source its rule headers,
// rule groups and rule items are found by SourceUniqueRef. The three responses are fetched before
// the walk, and the first record refused ends the whole routine.
ReturnCodes TDbConfigMgr::AddExtSourceItemsConfigToExtSourceTeamConfig(IRequest* request)
{
    const char* routine = "TDbConfigMgr.AddExtSourceItemsConfigToExtSourceTeamConfig";
    int32_t step = 101;
    try {
        TAssembly assembly(*this, request, routine);
        step = 110;
        Log(LogLevels::ExtraLog, step, routine, "Ext sources Count: " + Text(CountOf(request)));
        const auto& kinds = RuleKinds();
        std::vector<ComPtr<IUnknown>> responses(kinds.size());
        step = 120;
        for (size_t k = 0; k < kinds.size(); ++k) {
            const ReturnCodes r = assembly.Run(kinds[k].Fetch, step, responses[k]);
            if (r != SUCCESS || !responses[k]) return r;
            // The three fetches log as steps 120, 200 and 280, which leaves 360 free for the index
            // checks.
            step += 80;
        }
        step = 360;
        for (size_t k = 0; k < kinds.size(); ++k) {
            ReturnCodes r = SUCCESS;
            if (!assembly.Index(responses[k].Get(), "SourceUniqueRef", step, r)) return r;
            // The checks log as steps 360, 400 and 440, followed by 480. A fourth kind would make
            // two stages share a step number.
            step += 40;
        }
        step = 480;
        auto cursor = ComPtr<IUnknown>(request).As<IEnumerator>();
        ReturnCodes rc = FAILURE;
        cursor->Reset(&rc);
        std::string counts;
        // One label for each entry of RuleKinds, in the same order. The loop takes its bound from
        // the kinds, so a new kind needs a label here as well, or the loop reads past the array.
        const char* labels[] = {"Rule header Count: ", ", Rule group Count: ", ", Rule item Count: "};
        for (size_t k = 0; k < kinds.size(); ++k) {
            int32_t n = 0;
            ComPtr<IUnknown>(responses[k].Get()).As<IMultiIndexInfoObject>()->Get_ItemsCount("SourceUniqueRef", &n);
            counts += labels[k] + Text(n);
        }
        Log(LogLevels::ExtraLog, step, routine, counts);
        auto info = ComPtr<IUnknown>(request).As<IInfoObject>();
        for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
            step = 490;
            ComPtr<IDataItem> current;
            info->Get_InfoItem(current.Put());
            auto team = current ? current.As<IExtSourceTeamConfig>() : ComPtr<IExtSourceTeamConfig>();
            ComPtr<IExtSourceDetails> source;
            if (team) team->Get_ExtSourceDetails(source.Put());
            std::string key;
            if (source) source->Get_SourceUniqueRef(&key);
            ReturnCodes last = SUCCESS;
            for (size_t k = 0; k < kinds.size(); ++k) {
                const TRuleKind& kind = kinds[k];
                IUnknown* response = responses[k].Get();
                int32_t start = -1, count = -1;
                Run(response, "SourceUniqueRef", key, start, count);
                Log(LogLevels::GeneralLog, step, routine,
                    kind.Finding + key + ", StartIndex: " + Text(start) + ", ItemCount: " + Text(count));
                // A source without records of this kind is passed over before its list is touched,
                // so the extra indexes go only on lists that are about to receive records.
                if (start <= -1 || count <= 0) continue;
                ComPtr<IInfoObject> list;
                // Calls the getter stored in RuleKinds; for the first kind this is
                // Get_ExtSourceRuleHeader.
                if (team) (team.Get()->*kind.List)(list.Put());
                // Repeated for each source, because the list is taken from the current team item.
                // The keys are put on before the first record is passed in.
                for (const char* index : kind.Indices) {
                    const ReturnCodes r = AddIndexOnce(list.Get(), index);
                    if (r != SUCCESS)
                        return assembly.Fail(r, step,
                                             "Failed. SourceUniqueRef: " + key + ", StartIndex: " + Text(start) +
                                                 ", ItemCount: " + Text(count) + ", Result: " + Text(r) +
                                                 ", LastError: " + Text(StateOf(request).LastError));
                }
                for (int32_t counter = start; counter <= start + count - 1; ++counter) {
                    auto record = ByPosition(response, "SourceUniqueRef", counter);
                    std::string fields;
                    // Built before the record is passed in, so that the failure line and the
                    // success line show the same fields, for a rule header ", SourceUniqueRef: 7,
                    // SourceRuleUniqueRef: 12, RuleName: Sales".
                    for (const char* field : kind.Fields) fields += std::string(", ") + field + ": " + Prop(record.Get(), field);
                    info->ProcessNewInfo(Handle(record.Get()), kind.Kind, &last);
                    if (last != SUCCESS) {
                        AssignErrors(request, last, -1, "");
                        return assembly.Fail(last, step,
                                             kind.Problem + key + fields +
                                                 Counters(start, count, counter, last, request));
                    }
                    Log(LogLevels::NormalLog, step, routine,
                        "Added items config. SourceUniqueRef: " + key + fields +
                            Counters(start, count, counter, last, request));
                }
            }
            Log(LogLevels::NormalLog, step, routine,
                "Added config. SourceUniqueRef: " + key + ", Result: " + Text(last) +
                    ", LastError: " + Text(StateOf(request).LastError));
        }
        return SUCCESS;
    } catch (...) {
        RecordException(10270, step, routine);
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
