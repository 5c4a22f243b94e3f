/*
 * Carries synchronisation requests from a directory source to the server and reports how they
 * ended. PSynchReq takes ownership of a request and queues a step; SynchRecReq runs that step,
 * moving statements from PendActns to ProcessActns and sending them through SendStatement.
 * ProcRecChangEvt moves a confirmed statement on to CommitActns and queues the next step, while
 * RecordChangeTimeOut ends a request whose confirmation did not come in time. The ways out meet in
 * PSynchResOnline, which takes the request out of requests_. Timer events and record-change nodes
 * hold bare pointers to requests, so they have to go before that set is cleared.
 */
#include "dirsync/engine/link/TQuarnMSIServer.h"

#include "dirsync/engine/link/LinkHelpers.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace dirsync {

using namespace linkhelpers;

// ---- synch records

namespace {

// The match is exact, so a padded or lower-case text counts as unknown and gives 0.
int32_t ContactTypeCode(const std::string& type)
{
    if (type == "INTNL") return 1;
    if (type == "EXTNL") return 2;
    if (type == "CMNGR") return 3;
    return 0;
}

// The code is the text's place in the table plus one: "INTNL" at index 0 gives 1, "FAX" at index 5
// gives 6. A text not in the table gives 0.
int32_t DeviceTypeCode(const std::string& type)
{
    // The order here fixes the numbers sent to the server, so a new type belongs at the end, and
    // the loop bound of 11 has to grow with it.
    static const char* const codes[] = {"INTNL", "HOME", "MOBLE", "BUSN1", "BUSN2", "FAX",
                                        "PAGER", "INTN2", "INTN3", "INTN4", "INTNA"};
    for (int i = 0; i < 11; ++i)
        if (type == codes[i]) return i + 1;
    return 0;
}

// A key not supplied (the TAB marker) goes out empty: the server creates the
// row and confirms with its new key.
std::string Key(const common::TFixedText<9>& key) { return key.str() == "\t" ? std::string() : key.str(); }

// The source of a request as the trace lines name it; `nil` without one.
std::string SourceText(const TSynchRecordRequest* request, const char* nil)
{
    // Two cases stay apart in the trace: no request or no source gives the `nil` text, while a
    // source without a header gives an empty quoted field.
    if (request == nullptr || request->Source == nullptr) return Line({nil});
    const TSourceHeader* header = request->Source->FExtSourceHeader;
    return Line({header != nullptr ? header->Source_Description.str() : std::string()});
}

}  // namespace

// Turns a tick of the link's own clock into a date and time by applying its distance from the
// current tick to the wall clock. With a current tick of 3000, tick 5000 is shown as two seconds
// from now and tick 1000 as two seconds ago.
std::string TQuarnMSIServer::TimeText(uint64_t tick) const
{
    // Both ticks are made signed before the subtraction; unsigned, a tick in the past would wrap
    // to a huge distance ahead. The inner Now() is the link's tick, common::Now() the calendar
    // time.
    return TraceDateTime(common::IncMilliSeconds(common::Now(), static_cast<int64_t>(tick) - static_cast<int64_t>(Now())));
}

// Takes over the request and returns without waiting for the server. The outcome is reported later
// through PSynchResOnline, or from within this call when the link has never been up or queueing
// fails. A null request is dropped without a response.
void TQuarnMSIServer::PSynchReq(std::unique_ptr<TSynchRecordRequest> request)
{
    if (!request) return;
    // The bare pointer is kept because `request` is empty once it has moved into requests_; from
    // there on it is also the key under which the request is found.
    TSynchRecordRequest* r = request.get();
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"PSynchReq",
                        "SynchMode:" + (r->SynchRecord != nullptr ? Name(r->SynchRecord->SynchMode) : std::string("nil")),
                        "CTNo:" + std::to_string(r->CTNo)}) +
                  ',' + SourceText(r, "Client:nil"));
        {
            // The request has to be in the held set before any step is queued or any end is
            // raised, since PSynchResOnline ignores a request it does not find there. The lock is
            // confined to this block because PSynchResOnline takes the same mutex further down.
            std::scoped_lock lock(requestsMutex_);
            requests_.emplace(r, std::move(request));
        }
        TQuarnMSIClientEx* c = Find([](TQuarnMSIClientEx* x) {
            return x->ConnState.load() == ccsConnected && x->RegisterState.load() == crsRegistered;
        });
        if (c == nullptr) {
            // Once the link has been up, its loss is handled on the worker
            // thread (the link-down report first, which in BOTH reopens the
            // dynamic database): the record's end follows that handling
            // there, so the source hears of it with the databases already
            // back and writes the record to them, rather than ending its run.
            if (ctLinkStatus_.load() != 0) {
                // The step is queued with no client on purpose: SynchRecReq sees the null client
                // and ends the request with code 2.
                QueueSynchStep(nullptr, r);
                return;
            }
            PSynchResOnline(nullptr, r, 2);
            return;
        }
        QueueSynchStep(c, r);
    } catch (...) {
        Error("ProcSynchRecordReq", "", MessageOf(std::current_exception()), "");
        PSynchResOnline(nullptr, r, 2);
    }
}

// Puts the next step of a request on the timer queue, due at once. It is used for the first step
// and again after a confirmed statement, so a record advances one queued step at a time instead of
// by nested calls. `client` may be null, which makes the step end the request with code 2.
void TQuarnMSIServer::QueueSynchStep(TQuarnMSIClientEx* client, TSynchRecordRequest* request)
{
    TTimerEvent e;
    e.Client = client;
    e.EventType = mteSynchRecord;
    e.DueTime = Now();
    e.Synch = request;
    GenerateTimerEvent(std::move(e));
}

// Drops the synch requests without reporting an end for them. The queues that point at requests
// are emptied first and the requests destroyed last, so no entry is left with a pointer to a freed
// request. An end that comes in afterwards finds nothing in requests_ and does nothing.
void TQuarnMSIServer::AbandonSynchRequests()
{
    {
        const TStep step(*this);
        {
        std::scoped_lock lock(timersMutex_);
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const TTimerEvent& e) { return e.Synch != nullptr; }),
                      timers_.end());
    }
    {
        // Transactions of other types stay queued; only those of the synch type are taken out.
        std::scoped_lock lock(transactionsMutex_);
        transactions_.erase(std::remove_if(transactions_.begin(), transactions_.end(),
                                           [](const TTransaction& t) { return t.Type == mteSynchRecord; }),
                            transactions_.end());
    }
    {
        std::scoped_lock lock(recordChangesMutex_);
        recordChanges_.clear();
    }
    // This lock and the step are both released at the end of the block, before the wait below, so
    // the thread being waited for can still take them.
    std::scoped_lock lock(requestsMutex_);
    requests_.clear();
    }
    // The ends a step found and has not raised yet go too; one being raised
    // on another thread finishes first (on this thread it is the caller).
    std::unique_lock lock(raiseMutex_);
    afterStep_.erase(std::remove_if(afterStep_.begin(), afterStep_.end(),
                                    [](const TAfterStep& a) { return a.SynchResponse; }),
                     afterStep_.end());
    const std::thread::id self = std::this_thread::get_id();
    // Waits until no synch response is being raised by another thread, so a caller may count on no
    // callback still running elsewhere when this returns. Without the test for its own thread, a
    // call made from inside the callback would wait for itself forever.
    raised_.wait(lock, [&] { return raisingSynch_ == std::thread::id() || raisingSynch_ == self; });
}

// One step of a request: sends what is pending and leaves the request open until the confirmation,
// or ends it at once. The end code is 2 without a usable client, 0 when nothing is left to send,
// and 1 when a statement or the whole record could not be sent.
void TQuarnMSIServer::SynchRecReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    TSynchRecordRequest* r = event.Synch;
    if (r == nullptr) return;
    try {
        TSynchRecord* record = r->SynchRecord;
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1 && record != nullptr)
            Trace(Line({"SynchRecReq", "SynchRetries:" + std::to_string(record->SynchRetries),
                        "PendActns:" + std::to_string(record->PendActns.Count()),
                        "ProcessActns:" + std::to_string(record->ProcessActns.Count()),
                        "FailureActns:" + std::to_string(record->FailureActns.Count()),
                        "CommitActns:" + std::to_string(record->CommitActns.Count())}) +
                  ',' + SourceText(r, "Client:nil"));
        // Tested again although PSynchReq chose a connected and registered client: the link may
        // have dropped while the step was queued, and a step may have been queued with no client
        // at all.
        if (c == nullptr || c->ConnState.load() != ccsConnected || c->RegisterState.load() != crsRegistered) {
            PSynchResOnline(c, r, 2);
            return;
        }
        if (record == nullptr || record->PendActns.Count() == 0) {
            PSynchResOnline(c, r, 0);
            return;
        }
        int32_t id = 0;
        // One statement goes alone, its row announced before the next one
        // goes. Several go as one synch record, which the server applies all
        // or none: a kill of either program between two statements cannot
        // leave the contact without some of its rows.
        if (record->PendActns.Count() == 1) {
            // Moved before it is sent, so that the statement in flight is the one ProcRecChangEvt
            // later finds at the front of ProcessActns and gives its key.
            record->PendActns.MoveFirstTo(record->ProcessActns);
            if (SendStatement(c, r, record->ProcessActns.Items(0), id) != 0) {
                PSynchResOnline(c, r, 1);
                return;
            }
            QueueTransaction(c, id, event, mteSynchRecord);
            return;
        }
        record->PendActns.MoveAllTo(record->ProcessActns);
        // From here until ICDSynchContactRecord the writes made by SendStatement are collected, so
        // their own ids are of no use and only the id of the closing call is kept. A way out of
        // the loop has to make that closing call too, or the client would stay in gathering mode.
        c->GatherContactWrites();
        for (int i = 0; i < record->ProcessActns.Count(); ++i) {
            int32_t ignored = 0;
            if (SendStatement(c, r, record->ProcessActns.Items(i), ignored) != 0) {
                c->ICDSynchContactRecord(ignored);  // ends the gathering; nothing is sent
                PSynchResOnline(c, r, 1);
                return;
            }
        }
        const int32_t result = c->ICDSynchContactRecord(id);
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"SynchRecReq", "Statements:" + std::to_string(record->ProcessActns.Count()),
                        "IID:" + std::to_string(id), "RVal:" + std::to_string(result)}) +
                  ',' + SourceText(r, "Client:nil") + ',' + ClientLog(c));
        if (result != 0) {
            PSynchResOnline(c, r, 1);
            return;
        }
        // The last argument sets this transaction apart from that of a single statement, which is
        // queued without it.
        QueueTransaction(c, id, event, mteSynchRecord, true);
    } catch (...) {
        Error("SynchRecordRequest", "", MessageOf(std::current_exception()), ClientLog(c));
        PSynchResOnline(c, r, 1);
    }
}

// Sends one statement by the client call that fits its kind, and answers 0 when the call was
// accepted, anything else when it was not. `id` receives the invoke id of the call and is 0 when
// none was made. Exceptions are logged here and come back as 1, so callers have just the result to
// check.
int32_t TQuarnMSIServer::SendStatement(TQuarnMSIClientEx* c, TSynchRecordRequest* r, TSynchUpdateItem* item,
                                       int32_t& id)
{
    id = 0;
    // A statement with no action, or none: nothing the server could
    // confirm; the record ends as refused.
    if (item == nullptr || item->UpdateType == utNone) return 1;
    // Indexed by ItemKind, so the order must follow the values of that enumeration; a new kind
    // needs an entry here as well as a case below and in SetRowContact.
    static const char* const routines[] = {"SynchContHeaderReq", "SynchContItemReq", "SynchContNoReq",
                                           "SynchContInfoReq", "SynchDirGrpNoReq"};
    const char* routine = routines[item->ItemKind];
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({routine}) + ',' + SourceText(r, "Client:nil"));
    // The link to the header is read at sending time, not when the row was built. When statements
    // go one by one, ProcRecChangEvt has by then put the server's key into a new header, and the
    // row picks it up here. While the header still holds the TAB marker, the row's contact goes
    // out empty.
    try {
        // A row below a header takes the header's key (none yet for a header
        // written in the same synch record: the server gives it).
        if (item->HeaderLink != nullptr) SetRowContact(*item, Key(item->HeaderLink->Contact_Unique_Ref).substr(0, 9));
        // Inserts and updates share one amend call: an insert differs by its key, which Key()
        // sends empty when it is the TAB marker. Any other action reaching this line is sent as a
        // delete, which needs just the row's own key.
        const bool amend = item->UpdateType == utInsert || item->UpdateType == utUpdate;
        int32_t result = 1;
        // Filled by the case that runs, for the level 2 trace line after the switch.
        std::vector<std::string> keys;
        switch (item->ItemKind) {
        case sikHeader: {
            auto* h = static_cast<TContactHeaderUpdates*>(item);
            result = amend ? c->ICDAmendContactDetails(id, Key(h->Contact_Unique_Ref), ContactTypeCode(h->Contact_Type.str()),
                                                       h->User_Unique_Ref.str(), h->Source_Unique_Ref.str(),
                                                       h->Source_Unique_ID.str(), h->Contact_Category.str(),
                                                       h->Rule_Unique_Ref.str())
                           : c->ICDDeleteContactDetails(id, h->Contact_Unique_Ref.str());
            keys = {"CUR:" + h->Contact_Unique_Ref.str(), "SUR:" + h->Source_Unique_Ref.str(),
                    "SUID:" + h->Source_Unique_ID.str(), "CT:" + h->Contact_Type.str(), "RUR:" + h->Rule_Unique_Ref.str()};
            break;
        }
        case sikItem: {
            auto* i = static_cast<TContactItemUpdates*>(item);
            result = amend ? c->ICDAmendContactItem(id, Key(i->Contact_Item_Ref), i->Contact_Unique_Ref.str(),
                                                    i->Contact_Property_Ref.str(), i->Property_Data.str(), i->Property_Seq)
                           : c->ICDDeleteContactItem(id, i->Contact_Item_Ref.str());
            keys = {"CIR:" + i->Contact_Item_Ref.str(), "CUR:" + i->Contact_Unique_Ref.str(),
                    "CPR:" + i->Contact_Property_Ref.str(), "PD:" + i->Property_Data.str()};
            break;
        }
        case sikNumber: {
            auto* n = static_cast<TContactNumberUpdates*>(item);
            result = amend ? c->ICDAmendContactNumber(id, Key(n->Number_Unique_Ref), n->Contact_Unique_Ref.str(),
                                                      DeviceTypeCode(n->Device_Type.str()), n->Device_Number.str(),
                                                      n->DataSourceType.str())
                           : c->ICDDeleteContactNumber(id, n->Number_Unique_Ref.str());
            keys = {"NUR:" + n->Number_Unique_Ref.str(), "CUR:" + n->Contact_Unique_Ref.str(),
                    "DT:" + n->Device_Type.str(), "DN:" + n->Device_Number.str()};
            break;
        }
        case sikInfo: {
            auto* i = static_cast<TContactInfoUpdates*>(item);
            result = amend ? c->ICDAmendContactInfo(id, Key(i->Info_Unique_Ref), i->Contact_Unique_Ref.str(),
                                                    i->Absent_Message.str(), i->Information.str())
                           : c->ICDDeleteContactInfo(id, i->Info_Unique_Ref.str());
            keys = {"IUR:" + i->Info_Unique_Ref.str(), "CUR:" + i->Contact_Unique_Ref.str(),
                    "ABMsg:" + i->Absent_Message.str(), "Info:" + i->Information.str()};
            break;
        }
        case sikDirGroupNumber: {
            auto* g = static_cast<TDirGroupNumberUpdates*>(item);
            const std::string blf = g->BLF.str();
            // The flag travels as a single character: the first one of the text, or a zero
            // character when the text is empty.
            result = amend ? c->ICDAmendDirectoryGroupNumber(id, Key(g->Directory_Group_Number_Ref),
                                                             g->Directory_Group_Unique_Ref.str(),
                                                             g->Contact_Unique_Ref.str(), blf.empty() ? '\0' : blf[0])
                           : c->ICDDeleteDirectoryGroupNumber(id, g->Directory_Group_Number_Ref.str());
            keys = {"DGNR:" + g->Directory_Group_Number_Ref.str(), "GUR:" + g->Directory_Group_Unique_Ref.str(),
                    "CUR:" + g->Contact_Unique_Ref.str(), "BLFInd:" + blf.substr(0, 1)};
            break;
        }
        }
        if (l.MSIServerActivityInd && l.Level >= 2) {
            std::string line = Line({routine, "UpdType:" + Name(item->UpdateType), "IID:" + std::to_string(id),
                                     "RVal:" + std::to_string(result)});
            for (const std::string& key : keys) line += ',' + Line({key});
            Trace(line + ',' + SourceText(r, "Client:nil") + ',' + ClientLog(c));
        }
        return result;
    } catch (...) {
        Error(routine, "", MessageOf(std::current_exception()), ClientLog(c));
        return 1;
    }
}


// Handles a record change announced by the server. It refreshes the cached configuration where the
// element calls for it, and, when a request was waiting for this very change, commits the
// statement and moves the request on. A change nobody waited for ends after the cache part.
void TQuarnMSIServer::ProcRecChangEvt(TQuarnMSIClientEx* c)
{
    const std::string reference = c->Props().EventUniqueRef;
    TRecordChangeNode node;
    bool found = false;
    {
        // The node is taken out under the lock. RecordChangeTimeOut takes its nodes under the same
        // lock, so a confirmation arriving at the moment of expiry is handled by one of the two
        // and not by both. Client and reference must both match, and one event uses up one node
        // even if several are alike.
        std::scoped_lock lock(recordChangesMutex_);
        const auto it = std::find_if(recordChanges_.begin(), recordChanges_.end(), [&](const TRecordChangeNode& n) {
            return n.Client == c && n.UniqueRef == reference;
        });
        if (it != recordChanges_.end()) {
            node = std::move(*it);
            recordChanges_.erase(it);
            found = true;
        }
    }
    const int32_t element = c->Props().EventType;
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 4) {
        const auto& p = c->Props();
        std::string line = Line({"ProcRecChangEvt", "ICD_EVENT_RECORD_CHANGE", "EventType: " + std::to_string(element),
                                 "IID:" + std::to_string(p.InvokeIdentifier), "PUR:" + reference,
                                 "SUR:" + p.EventSecondaryUniqueRef, "TUR:" + p.EventTernaryUniqueRef,
                                 "ET:" + std::to_string(element), "EInst:" + std::to_string(p.EventInstigator),
                                 "DS:" + std::to_string(p.EventDataState)});
        if (found)
            line += ',' + Line({"RecChangeNode Found", "UR:" + node.UniqueRef}) + ',' + SourceText(node.Synch, "ExternalSource:nil");
        else
            line += ',' + Line({"RecChangeNode Not Found"});
        Trace(line + ',' + ClientLog(c));
    }
    // Changes of the cached configuration: fetched again or marked gone.
    if (element == 12) ProcessHuntDeviceDetailsRecChangeEvent(c);
    else if (element == 40 || element == 41 || (element >= 72 && element <= 75)) ProcessExtSourceRecChangeEvent(c, element);
    if (!found || node.Synch == nullptr) return;
    TSynchRecordRequest* r = node.Synch;
    try {
        TSynchRecord* record = r->SynchRecord;
        if (record == nullptr) {
            PSynchResOnline(c, r, 1);
            return;
        }
        // Rows the server created give their keys to the statements after.
        TSynchUpdateItem* item = record->ProcessActns.Items(0);
        // Cut to nine characters, the width of the key fields it is stored in.
        const std::string key = reference.substr(0, 9);
        if (item != nullptr) {
            // The element number must agree with the kind of the statement in flight, otherwise
            // its key stays as it was. Headers and directory group numbers take the key only in a
            // record of mode srmNew; numbers, infos and items take it in any mode. For a header
            // this is what later rows read through HeaderLink.
            if (element == 14 && record->SynchMode == srmNew && item->ItemKind == sikHeader)
                static_cast<TContactHeaderUpdates*>(item)->Contact_Unique_Ref = key;
            else if (element == 19 && record->SynchMode == srmNew && item->ItemKind == sikDirGroupNumber)
                static_cast<TDirGroupNumberUpdates*>(item)->Directory_Group_Number_Ref = key;
            else if (element == 15 && item->ItemKind == sikNumber)
                static_cast<TContactNumberUpdates*>(item)->Number_Unique_Ref = key;
            else if (element == 16 && item->ItemKind == sikInfo)
                static_cast<TContactInfoUpdates*>(item)->Info_Unique_Ref = key;
            else if (element == 35 && item->ItemKind == sikItem)
                static_cast<TContactItemUpdates*>(item)->Contact_Item_Ref = key;
        }
        record->ProcessActns.MoveFirstTo(record->CommitActns);
        // With nothing pending the record is complete and ends with code 0; otherwise the next
        // step sends what remains.
        if (record->PendActns.Count() == 0) {
            PSynchResOnline(c, r, 0);
            return;
        }
        QueueSynchStep(c, r);
    } catch (...) {
        Error("ProcRecChangEvt", "", MessageOf(std::current_exception()), ClientLog(c));
        PSynchResOnline(c, r, 1);
    }
}

// Ends at most one overdue request per call, so a caller has to call again for further ones.
void TQuarnMSIServer::RecordChangeTimeOut()
{
    const TStep step(*this);
    TRecordChangeNode node;
    {
        std::scoped_lock lock(recordChangesMutex_);
        // Only the front node is looked at, so the list has to be kept with the earliest expiry
        // first; a node behind a later one would wait for it. A node counts as overdue from its
        // exact tick: expiry 1000 is left alone at 999 and taken at 1000.
        if (recordChanges_.empty() || recordChanges_.front().Expiry > Now()) return;
        node = std::move(recordChanges_.front());
        recordChanges_.erase(recordChanges_.begin());
    }
    try {
        const TLinkTraceLevel l = Level();
        if (l.TriggersInd && l.Level >= 5)
            Trace(Line({"RecordChangeTimeOut", "UniqueRef:" + node.UniqueRef, "RCNTDS:" + TimeText(node.Expiry),
                        "RCNCTDS:" + TimeText(node.CreateTime)}));
        // Code 5 says that the confirmation stayed away although a client is registered, code 2
        // that there is no registered client any more. A node without a request passes null, which
        // is not in requests_ and so raises nothing.
        PSynchResOnline(node.Client, node.Synch, Get_IsRegisteredClient() ? 5 : 2);
    } catch (...) {
        // The node is ended once: its failure is reported with the node and
        // the pass goes on with the next one.
        const std::string message = MessageOf(std::current_exception());
        Error("MSIServer.RecordChangeTimeOut", "80", message,
              "UniqueRef:" + node.UniqueRef + ",DC:" + std::to_string(stepMarker_.load()));
        const std::string dots = '"' + std::string(52, '.') + '"';
        Trace(dots);
        Trace(Line({"MSI Server Timeout RecordChange Processing", "Exception", "Error", message}));
        Trace(Line({"MSI Server Timeout RecordChange Processing", "Exception", "UniqueRef" + node.UniqueRef}));
        Trace(dots);
    }
}

// Ends a request and raises OnSynchResponse for it. The codes passed in this file are 0 when no
// statement is left, 1 when a statement was refused or failed, 2 when there was no registered
// client or the request could not be queued, and 5 when the confirmation timed out. `request`
// serves just as a key until it is found, so a second end for the same request returns quietly.
void TQuarnMSIServer::PSynchResOnline(TQuarnMSIClientEx* c, TSynchRecordRequest* request, int32_t code)
{
    // Each request ends once: the first end takes it out of the held set.
    std::unique_ptr<TSynchRecordRequest> held;
    // This routine's own progress, carried by its error line.
    int step = 0;
    try {
        step = 10;
        {
            std::scoped_lock lock(requestsMutex_);
            const auto it = requests_.find(request);
            if (it == requests_.end()) return;
            // Ownership passes to this call, so the request object is destroyed when the method
            // returns, whether or not a response is raised.
            held = std::move(it->second);
            requests_.erase(it);
        }
        step = 20;
        const TLinkTraceLevel l = Level();
        if (l.SynchResponseInd && l.Level >= 1)
            Trace("\"PSynchResOnline,\"Response:" + std::to_string(code) + "\"," +
                  Line({"SynchMode:" +
                            (held->SynchRecord != nullptr ? Name(held->SynchRecord->SynchMode) : std::string("nil")),
                        "CTNo:" + std::to_string(held->CTNo)}) +
                  ',' + SourceText(held.get(), "ExternalSource:nil"));
        step = 30;
        // Without a handler the request still ends; it has already left the held set and is
        // released here.
        if (!OnSynchResponse) return;
        TExternalSource* source = held->Source;
        TSynchRecord* record = held->SynchRecord;
        const int32_t transactionNo = held->CTNo;
        // The values are copied out of the request because the callback may run after `held` is
        // gone. The lambda must therefore not capture `held` or `request`, and the source and
        // record it points to have to outlive the request object.
        RaiseAfterStep("PSynchResOnline", true, [this, c, source, record, code, transactionNo] {
            OnSynchResponse(c, source, record, code, transactionNo);
        });
        step = 110;
    } catch (...) {
        Error("PSynchResOnline", "", MessageOf(std::current_exception()), "DC:" + std::to_string(step));
    }
}


}  // namespace dirsync
