/*
 * Matches the link's answers to the requests that caused them and turns them into cached
 * configuration, synch results and follow-up requests. A confirmed fetch moves into
 * configTransactions_, where its start, element and end records find it by client and invoke id;
 * the end record removes it and queues the next fetch or raises OnConfigChange. Change notices
 * enter the same path by queuing a fetch of the changed element, or handle a deletion directly. A
 * source's cached elements are marked rather than removed, and are written under the header list's
 * lock first, then their own list's lock.
 */
#include "dirsync/engine/link/TQuarnMSIServer.h"

#include "dirsync/engine/link/LinkHelpers.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace dirsync {

namespace {

// A cached element's text, written only when the server sends another
// value: the engine's threads read these texts while a source runs, and the
// server sends the whole configuration again at every link start.
template <typename TText>
void Refresh(TText& text, const std::string& value)
{
    if (text.str() != value) text = value;
}

}  // namespace

using namespace linkhelpers;

// ---- answers and the configuration fetch

std::string TQuarnMSIServer::TransactionFields(bool found, const TTransaction& t) const
{
    if (!found) return Line({"TranNode Not Found"});
    std::string line = Line({"TranNode Found", std::string("TNType:") + TimerEventName(t.Type),
                             "TNNo:" + std::to_string(t.InvokeId), "TNTDS:" + TimeText(t.Expiry)});
    if (t.Type == mteSynchRecord) {
        const TSynchRecordRequest* r = t.Event.Synch;
        const TSourceHeader* header = r != nullptr && r->Source != nullptr ? r->Source->FExtSourceHeader : nullptr;
        line += ',' + Line({header != nullptr ? header->Source_Description.str() : std::string("ExtSource:nil")});
    }
    return line;
}

// Finishes the request the confirmation belongs to. A fetch goes on waiting for its records, a
// synch record sent whole is complete, and a synch statement sent alone waits in recordChanges_.
// Other transaction types, and answers without a transaction, are just traced.
void TQuarnMSIServer::ProcConfirmEvt(TQuarnMSIClientEx* c)
{
    try {
        const int32_t id = c->Props().InvokeIdentifier;
        TTransaction t;
        const bool found = ExtractTransaction(c, id, t);
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 4)
            Trace(Line({"ProcConfirmEvt", "IID:" + std::to_string(id), "EventUR:" + c->Props().EventUniqueRef}) + ',' +
                  TransactionFields(found, t) + ',' + ClientLog(c));
        // A confirmed fetch is kept until its end record; a confirmed
        // statement waits for the record change of its row; a confirmed synch
        // record sent whole has been written and announced.
        if (found && t.Type == mteFetchConfig) configTransactions_.push_back(std::move(t));
        if (found && t.Type == mteSynchRecord && t.WholeRecord) {
            TSynchRecordRequest* r = t.Event.Synch;
            if (TSynchRecord* record = r != nullptr ? r->SynchRecord : nullptr) {
                // The contact the server made takes the key it answered with, and
                // so do the rows written below it.
                TSynchUpdateItem* first = record->ProcessActns.Items(0);
                // Applies to a new record whose first item is the contact header. The key is the
                // first nine characters of the answered reference, so 000000123X gives 000000123,
                // and a shorter one is taken whole.
                if (first != nullptr && first->ItemKind == sikHeader && record->SynchMode == srmNew) {
                    auto* header = static_cast<TContactHeaderUpdates*>(first);
                    header->Contact_Unique_Ref = c->Props().EventUniqueRef.substr(0, 9);
                    for (int i = 1; i < record->ProcessActns.Count(); ++i)
                        if (TSynchUpdateItem* row = record->ProcessActns.Items(i); row->HeaderLink == header)
                            SetRowContact(*row, header->Contact_Unique_Ref.str());
                }
                // Moved after the keys are set: the loop above walks ProcessActns, which is empty
                // from here on.
                record->ProcessActns.MoveAllTo(record->CommitActns);
            }
            PSynchResOnline(c, r, 0);
        } else if (found && t.Type == mteSynchRecord) {
            TRecordChangeNode node{c, c->Props().EventUniqueRef, After(settings_().ResponseTimeoutDelay), t.Event.Synch,
                                   Now()};
            std::scoped_lock lock(recordChangesMutex_);
            // upper_bound keeps the list sorted by expiry and puts a new node after those with the
            // same expiry: into 100, 200, 200 a node with 200 goes last and one with 150 second.
            // The search and the insert share one lock, since an insert from elsewhere would spoil
            // the position found.
            const auto at = std::upper_bound(recordChanges_.begin(), recordChanges_.end(), node.Expiry,
                                             [](uint64_t e, const TRecordChangeNode& x) { return e < x.Expiry; });
            recordChanges_.insert(at, std::move(node));
        }
    } catch (...) {
        Error("ProcConfirmEvt", "", MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Handles a refusal. Just a synch record needs work here: its refused statements go to
// FailureActns and a result is passed to PSynchResOnline. Other types are traced, and the
// transaction found for them ends with t.
void TQuarnMSIServer::ProcFailureEvt(TQuarnMSIClientEx* c)
{
    try {
        const int32_t id = c->Props().InvokeIdentifier;
        TTransaction t;
        const bool found = ExtractTransaction(c, id, t);
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 4)
            Trace(Line({"ProcFailureEvt", "IID:" + std::to_string(id), "RC:" + std::to_string(c->Props().ReasonCode),
                        "EventUR:" + c->Props().EventUniqueRef}) +
                  ',' + TransactionFields(found, t) + ',' + ClientLog(c));
        // A refused registration, fetch or unregistration ends here: the link
        // client stays registering until it disconnects. A refused synch record
        // sent whole wrote none of its statements.
        if (found && t.Type == mteSynchRecord && t.Event.Synch != nullptr) {
            if (TSynchRecord* record = t.Event.Synch->SynchRecord) {
                // Sent whole, the record failed as one, so its statements move together. Sent
                // statement by statement, the refused one is the first still in ProcessActns, and
                // the others stay there.
                if (t.WholeRecord)
                    record->ProcessActns.MoveAllTo(record->FailureActns);
                else
                    record->ProcessActns.MoveFirstTo(record->FailureActns);
            }
            // Reason 15 becomes result 10 and other reasons become 1. It is called after the move,
            // so the refused statements are already in FailureActns when the result is passed on.
            PSynchResOnline(c, t.Event.Synch, c->Props().ReasonCode == 15 ? 10 : 1);
        }
    } catch (...) {
        Error("ProcFailureEvt", "", MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Sends a fetch that was queued as a timer event and remembers it as a transaction, so that the
// confirmation can be matched by invoke id.
void TQuarnMSIServer::CTCfgReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr) return;
    int32_t id = 0;
    int32_t result = -1;
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"CTCfgReq", "EventType:" + std::to_string(event.ElementType),
                        "RequestType:" + std::to_string(event.RequestType), "UpdateType:" + std::to_string(event.UpdateType),
                        "PUR:" + event.PUR, "SUR:" + event.SUR, "TUR:" + event.TUR,
                        "RecordsCount:" + std::to_string(event.RecordsCount),
                        "MaxRecords:" + std::to_string(event.MaxRecords)}) +
                  ',' + ClientLog(c));
        // An unregistered link client drops the fetch.
        if (c->ConnState.load() != ccsConnected || c->RegisterState.load() != crsRegistered) return;
        result = c->ICDGetConfigurationInfoEx(id, event.RequestType, event.PUR, event.SUR, event.TUR, event.MaxRecords);
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"CTCfgReq", "IID:" + std::to_string(id), "RVal:" + std::to_string(result)}) + ',' + ClientLog(c));
        // Queued only after the request was accepted with 0, because an id without a request would
        // wait for an answer that does not come. The event goes with it and carries the
        // references, counters and update type that the record handlers use.
        if (result == 0) QueueTransaction(c, id, event, mteFetchConfig);
    } catch (...) {
        Error("CTCfgReq", "IID:" + std::to_string(id) + ", RVal:" + std::to_string(result),
              MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Stores one device from a fetch's answer and moves that fetch's page position forward. The
// position and the count are kept in the transaction's event, where the end record reads them.
void TQuarnMSIServer::ProcessHuntDeviceDetailsEvent(TQuarnMSIClientEx* c)
{
    const int32_t id = c->Props().InvokeIdentifier;
    const auto it = std::find_if(configTransactions_.begin(), configTransactions_.end(),
                                 [&](const TTransaction& t) { return t.Client == c && t.InvokeId == id; });
    const TLinkTraceLevel l = Level();
    if (it == configTransactions_.end()) {
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessHuntDeviceDetailsEvent", "No Config Tran Found", "IID:" + std::to_string(id)}) + ',' +
                  ClientLog(c));
        return;
    }
    try {
        const std::vector<std::string> f = RecordTexts(c->EventObject());
        THuntDeviceDetails device;
        // A record with fewer than seven fields is not cached, and device stays empty. In a paged
        // fetch it still counts below, with its first text as the reference.
        if (f.size() >= 7) {
            device.DeviceUniqueRef = Trimmed(f[0]);
            device.DeviceIdentifier = Trimmed(f[1]);
            device.DeviceType = Number(f[2]);
            device.ResourceGroupUnique = Trimmed(f[3]);
            device.AccessGroupUnique = Trimmed(f[4]);
            device.SyncID = Trimmed(f[5]);
            device.PartitionID = Trimmed(f[6]);
            if (TSourceConfiguration* cache = cache_.load()) cache->HuntDevices.AddOrAmendDevice(device);
        }
        // The page's last device reference starts the next page.
        if (it->Event.MaxRecords > 1) {
            it->Event.PUR = device.DeviceUniqueRef.empty() ? FirstText(c->EventObject()) : device.DeviceUniqueRef;
            // The end record compares this count with MaxRecords to tell a full page from the last
            // one. A fetch of one device has MaxRecords 1 and is not counted.
            ++it->Event.RecordsCount;
        }
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessHuntDeviceDetailsEvent", "DeviceAdded/Amended", "DUR:" + device.DeviceUniqueRef,
                        "DI:" + device.DeviceIdentifier, "SI:" + device.SyncID, "PI:" + device.PartitionID,
                        "RecordsCount:" + std::to_string(it->Event.RecordsCount),
                        "MaxRecords:" + std::to_string(it->Event.MaxRecords)}) +
                  ',' + ClientLog(c));
    } catch (...) {
        Error("ProcessHuntDeviceDetailsEvent", "", MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Finds or creates the element a record describes, writes its fields and clears its mark. The
// element type picks the kind: 40 a source header, 41 a mapping, 72 a property, 73 a rule header,
// 74 a rule group, and anything else a rule item. An element whose parent is not cached is
// dropped, so parents have to arrive first.
void TQuarnMSIServer::ProcExtSourceCfEvent(TQuarnMSIClientEx* c, int32_t elementType)
{
    const int32_t id = c->Props().InvokeIdentifier;
    const bool known = std::any_of(configTransactions_.begin(), configTransactions_.end(),
                                   [&](const TTransaction& t) { return t.Client == c && t.InvokeId == id; });
    const TLinkTraceLevel l = Level();
    if (!known) {
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessExtSourceConfigEvent", "No Config Tran Found", "IID:" + std::to_string(id)}) + ',' +
                  ClientLog(c));
        return;
    }
    TSourceConfiguration* cache = cache_.load();
    if (cache == nullptr) return;
    const auto created = [&](std::initializer_list<std::string> fields) {
        if (l.MSIServerActivityInd && l.Level >= 2) Trace(Line(fields) + ',' + ClientLog(c));
    };
    try {
        std::vector<std::string> f = RecordTexts(c->EventObject());
        // Fields missing at the end of a short record read as empty text, so the code below sees
        // blanks and does not fail on them.
        const auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        const std::string sur = Trimmed(field(0));
        // The fields of the cached elements are written under the header
        // list's lock and the lock of the element's own list, which is the
        // lock the sources hold while they walk or copy that list's elements
        // (a configuration answer also arrives while a source is comparing a
        // record against the mappings).
        THeldList walk(cache->SourceHeaders);
        TSourceHeader* header = cache->SourceHeaders.FindObject(sur);
        if (elementType == 40) {
            if (header == nullptr) {
                auto h = std::make_unique<TSourceHeader>();
                h->Source_Unique_Ref = sur;
                header = h.get();
                cache->SourceHeaders.AddOrReplaceObject(header->Source_Unique_Ref.str(), std::move(h));
                created({"ProcExtSourceCfEvent", "Source Created", "SUR:" + sur, "ST:" + Trimmed(field(4))});
            }
            Refresh(header->Source_Description, Trimmed(field(1)));
            Refresh(header->Source_Data_Access, Trimmed(field(2)));
            Refresh(header->Source_Active, Trimmed(field(3)));
            // The type is set while it is still blank and kept afterwards: a cached A stays A when
            // a later answer says B.
            if (Trimmed(header->Source_Type.str()).empty()) header->Source_Type = Trimmed(field(4));
            // Brought again, so it is no longer gone: this takes back the mark set by
            // MarkAllSources or by a deletion notice.
            header->Marked = false;
            return;
        }
        if (header == nullptr) return;
        if (elementType == 41) {
            const std::string smur = Trimmed(field(1));
            THeldList fields(header->Mappings);
            // FindOrMake looks the key up and, when it is absent, builds the element: the first
            // function sets its identity and returns its list key, the second writes the trace.
            // The fields below are then written the same way for new and existing mappings.
            TSourceMapping* m = FindOrMake(
                header->Mappings, smur,
                [&](TSourceMapping& made) {
                    made.Source_Mapping_Unique_Ref = smur;
                    made.Source_Unique_Ref = sur;
                    return made.Source_Mapping_Unique_Ref.str();
                },
                [&] { created({"ProcExtSourceCfEvent", "Mapping Created", "SMUR:" + smur, "SUR:" + sur}); });
            m->Source_Mapping_Description = Trimmed(field(2));
            m->Source_Table = UpperTrimmed(field(3));
            m->Source_Property = UpperTrimmed(field(4));
            m->Destination_Table = UpperTrimmed(field(5));
            m->Destination_Property = UpperTrimmed(field(6));
            // Not trimmed, unlike the fields around it, so leading and trailing spaces in a
            // default value are kept.
            m->Default_Value = field(7);
            const std::string direction = Trimmed(field(8));
            m->Direction_Type = direction.substr(0, 1);
            m->Marked = false;
        } else if (elementType == 72) {
            const std::string name = UpperTrimmed(field(1));
            // The deletion notice builds this same key, from the padded source reference and the
            // upper-cased name. If one side changed, marking a deleted property would no longer
            // find it.
            const std::string key = Pad9(sur) + name;
            THeldList fields(header->Properties);
            TSourceProperty* p = FindOrMake(
                header->Properties, key,
                [&](TSourceProperty& made) {
                    made.Source_Unique_Ref = sur;
                    made.Property_Name = name;
                    return key;
                },
                [&] { created({"ProcExtSourceCfEvent", "Property Created", "SUR:" + sur, "PN:" + name}); });
            p->Property_Data = field(2);
            p->Marked = false;
        } else if (elementType == 73) {
            const std::string srur = Trimmed(field(1));
            THeldList fields(header->RuleHeaders);
            TSourceRuleHeader* r = FindOrMake(
                header->RuleHeaders, srur,
                [&](TSourceRuleHeader& made) {
                    made.Source_Rule_Unique_Ref = srur;
                    made.Source_Unique_Ref = sur;
                    return made.Source_Rule_Unique_Ref.str();
                },
                [&] { created({"ProcExtSourceCfEvent", "Rule Created", "SRUR:" + srur, "SUR:" + sur}); });
            Refresh(r->Rule_Name, Trimmed(field(2)));
            Refresh(r->Contact_Type, Trimmed(field(3)).substr(0, 1));
            Refresh(r->BLF_Ind, Trimmed(field(4)).substr(0, 1));
            r->Marked = false;
        } else {
            const std::string srur = Trimmed(field(1));
            // A rule's items and groups are read by a source under the rule
            // list's lock (recompiling its rules), and under their own.
            THeldList rules(header->RuleHeaders);
            TSourceRuleHeader* r = header->RuleHeaders.FindObject(srur);
            if (r == nullptr) return;
            if (elementType == 74) {
                const std::string dgur = Trimmed(field(2));
                // The key holds source, rule and group, so one directory group can stand under
                // several rules. Padding keeps the parts from running together, as 1 and 23 would
                // with 12 and 3.
                const std::string key = Pad9(sur) + Pad9(srur) + Pad9(dgur);
                THeldList fields(r->RuleGroups);
                TSourceRuleGroup* g = FindOrMake(
                    r->RuleGroups, key,
                    [&](TSourceRuleGroup& made) {
                        made.Source_Unique_Ref = sur;
                        made.Source_Rule_Unique_Ref = srur;
                        made.Directory_Group_Unique_Ref = dgur;
                        return key;
                    },
                    [&] {
                        created({"ProcExtSourceCfEvent", "Rule Group Created", "SRUR:" + srur, "SUR:" + sur,
                                 "DGUR:" + dgur});
                    });
                g->Max_Records = Number(field(3));
                g->Marked = false;
            } else {
                const int32_t seq = Number(field(2));
                const std::string key = Pad9(sur) + Pad9(srur) + std::to_string(seq);
                THeldList fields(r->RuleItems);
                TSourceRuleItem* i = FindOrMake(
                    r->RuleItems, key,
                    [&](TSourceRuleItem& made) {
                        made.Source_Unique_Ref = sur;
                        made.Source_Rule_Unique_Ref = srur;
                        made.Rule_Seq = seq;
                        return key;
                    },
                    [&] {
                        created({"ProcExtSourceCfEvent", "RuleItem Created", "SRUR:" + srur, "SUR:" + sur,
                                 std::to_string(seq)});
                    });
                i->Property_Name = Trimmed(field(3));
                i->Property_Value = field(4);
                i->Rule_Operator = Trimmed(field(5));
                i->Marked = false;
            }
        }
    } catch (...) {
        Error("ProcessExtSourceConfigEvent", std::to_string(elementType), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

// Opens and closes a fetch. The start record resets the page or marks the sources; the end record
// removes the transaction and decides what follows from its request type: 8 continues with devices
// or goes on to 76, others report the change.
void TQuarnMSIServer::ProcessCfgStartEndEvent(TQuarnMSIClientEx* c, bool begin)
{
    try {
        const int32_t id = c->Props().InvokeIdentifier;
        const auto it = std::find_if(configTransactions_.begin(), configTransactions_.end(),
                                     [&](const TTransaction& t) { return t.Client == c && t.InvokeId == id; });
        const TLinkTraceLevel l = Level();
        if (it == configTransactions_.end()) {
            if (l.MSIServerActivityInd && l.Level >= 2)
                Trace(Line({"ProcessCfgStartEndEvent", "No Config Tran Found", "IID:" + std::to_string(id)}) + ',' +
                      ClientLog(c));
            return;
        }
        TTimerEvent& e = it->Event;
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessCfgStartEndEvent", begin ? "ICDCTE_CONFIGURATION_START" : "ICDCTE_CONFIGURATION_END",
                        "IID:" + std::to_string(id)}) +
                  ",CfgRequestType:\"" + std::to_string(e.RequestType) + "\"," +
                  Line({"RecordsCount:" + std::to_string(e.RecordsCount), "MaxRecords:" + std::to_string(e.MaxRecords)}) +
                  ',' + ClientLog(c));
        if (begin) {
            // The reference that started the page is dropped here, so that at the end PUR holds
            // the last device of this page and not the one before it.
            if (e.MaxRecords > 1) {
                e.PUR.clear();
                e.RecordsCount = 0;
            }
            // The whole source configuration follows: what it does not bring
            // again stays marked as gone.
            if (e.RequestType == 76) {
                if (TSourceConfiguration* cache = cache_.load()) {
                    THeldList walk(cache->SourceHeaders);
                    cache->MarkAllSources(true);
                }
            }
            return;
        }
        // Copied before the erase, which ends the lifetime of the transaction that e refers to.
        // Erasing first also means the steps below start with the finished fetch already gone.
        const TTimerEvent ended = e;
        configTransactions_.erase(it);
        const int32_t change = ended.UpdateType == 1 ? utInsert : ended.UpdateType == 2 ? utUpdate : utNone;
        if (ended.RequestType == 8) {
            // With MaxRecords 100, a page of 100 devices asks for another one from NextReference
            // of the last device, and a page of 40 starts the source fetch, 76. A last page that
            // is exactly full leads to one more, empty page, which then starts 76. A single-device
            // fetch has MaxRecords 1 and ends here.
            if (ended.MaxRecords > 1) {
                TTimerEvent next;
                next.Client = c;
                next.EventType = mteFetchConfig;
                next.DueTime = Now();
                // Carried along unchanged, so the 76 fetch at the end of the chain still has a
                // MaxRecords above 1, which marks it as part of the full load.
                next.MaxRecords = ended.MaxRecords;
                if (ended.RecordsCount >= ended.MaxRecords) {
                    next.RequestType = 8;
                    next.PUR = NextReference(ended.PUR);
                } else {
                    next.RequestType = 76;
                }
                GenerateTimerEvent(std::move(next));
            }
        } else if (OnConfigChange) {
            // A mapping's or rule header's fetch names the element first (the
            // server's key); the change names its source first, a property by
            // its upper-cased name.
            std::string source = ended.PUR, element = ended.SUR;
            // With PUR M7 and SUR S1, a finished mapping fetch is reported as source S1, element
            // M7; a rule group keeps its order.
            if (ended.RequestType == 41 || ended.RequestType == 73) std::swap(source, element);
            else if (ended.RequestType == 72) element = common::UpperCaseAscii(element);
            RaiseConfigChange(c, ended.ElementType, ended.RequestType, source, element, ended.TUR, change);
        }
        // The status event follows the full load. A 76 fetch queued for a changed source that was
        // not cached has MaxRecords 1 and does not queue it.
        if (ended.RequestType == 76 && ended.MaxRecords > 1) Queue(c, mteCTLinkStatusEvent, After(500));
    } catch (...) {
        Error("ProcessCfgStartEndEvent", begin ? "100" : "101", MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::PostCTLinkStatusEvent()
{
    RaiseCTLinkStatus(ctLinkStatus_.load());
}


void TQuarnMSIServer::ProcessHuntDeviceDetailsRecChangeEvent(TQuarnMSIClientEx* c)
{
    try {
        const int32_t state = c->Props().EventDataState;
        const std::string reference = Trimmed(c->Props().EventUniqueRef);
        if (state == 1 || state == 2) {
            // Fetch that one device again.
            TTimerEvent e;
            e.Client = c;
            e.EventType = mteFetchConfig;
            e.DueTime = Now();
            e.PUR = reference;
            e.ElementType = 12;
            e.UpdateType = state;
            e.RequestType = 8;
            // A MaxRecords of 1 keeps this fetch out of paging, so its end record starts no
            // further fetch.
            e.MaxRecords = 1;
            GenerateTimerEvent(std::move(e));
        } else if (state == 3) {
            if (TSourceConfiguration* cache = cache_.load()) cache->HuntDevices.RemoveDevice(reference);
        }
    } catch (...) {
        Error("ProcessHuntDeviceDetailsRecChangeEvent", "", MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Answers a change notice for a source or one of its elements. State 3 marks the cached element
// and reports the deletion directly; for states 1 and 2 a fetch may be queued, and the change is
// reported when that fetch ends.
void TQuarnMSIServer::ProcessExtSourceRecChangeEvent(TQuarnMSIClientEx* c, int32_t elementType)
{
    try {
        const int32_t state = c->Props().EventDataState;
        // The references as the server sends them: for a source header only
        // its own, for a mapping, property or rule header the second too.
        const std::string pur = Trimmed(c->Props().EventUniqueRef);
        const std::string sur = elementType == 40 ? std::string() : Trimmed(c->Props().EventSecondaryUniqueRef);
        const std::string tur = elementType == 74 || elementType == 75 ? Trimmed(c->Props().EventTernaryUniqueRef)
                                                                       : std::string();
        // The server names a mapping or a rule header first and its source
        // second (its fetch of one element is keyed the same way); the cache
        // and the engine take the source first, and a property by its
        // upper-cased name.
        const bool elementFirst = elementType == 41 || elementType == 73;
        // A mapping notice with M7 and S1 gives source S1 and element M7. A property notice with
        // S1 and mail gives source S1 and element MAIL, the form used in the cache key.
        const std::string source = elementFirst ? sur : pur;
        const std::string element = elementFirst ? pur : elementType == 72 ? common::UpperCaseAscii(sur) : sur;
        TSourceConfiguration* cache = cache_.load();
        const auto fetch = [&](int32_t requestType) {
            TTimerEvent e;
            e.Client = c;
            e.EventType = mteFetchConfig;
            e.DueTime = Now();
            // The fetch keeps the server's own order, not source and element; the end record swaps
            // them back for the report.
            e.PUR = pur;
            e.SUR = sur;
            e.TUR = tur;
            e.ElementType = elementType;
            e.UpdateType = state;
            e.RequestType = requestType;
            e.MaxRecords = 1;
            GenerateTimerEvent(std::move(e));
        };
        const auto report = [&] {
            if (OnConfigChange) RaiseConfigChange(c, elementType, elementType, source, element, tur, utDelete);
        };
        bool known = false;
        if (state == 3 && cache != nullptr) {
            // Marked under the header list's lock and the element's own
            // list's lock (as the configuration answers write them), reported
            // after them.
            THeldList walk(cache->SourceHeaders);
            TSourceHeader* header = cache->SourceHeaders.FindObject(source);
            // Tells whether the source is cached, not the element. A deletion of an element that
            // is not found is therefore still reported when its source is known.
            known = header != nullptr;
            if (header != nullptr) {
                if (elementType == 40) {
                    header->Marked = true;
                } else if (elementType == 41) {
                    THeldList fields(header->Mappings);
                    if (TSourceMapping* m = header->Mappings.FindObject(element)) m->Marked = true;
                } else if (elementType == 72) {
                    THeldList fields(header->Properties);
                    if (TSourceProperty* p = header->Properties.FindObject(Pad9(source) + element)) p->Marked = true;
                } else {
                    THeldList rules(header->RuleHeaders);
                    if (TSourceRuleHeader* r = header->RuleHeaders.FindObject(element)) {
                        if (elementType == 73) {
                            r->Marked = true;
                        } else if (elementType == 74) {
                            THeldList fields(r->RuleGroups);
                            if (TSourceRuleGroup* g =
                                    r->RuleGroups.FindObject(Pad9(source) + Pad9(element) + Pad9(tur)))
                                g->Marked = true;
                        } else {
                            THeldList fields(r->RuleItems);
                            if (TSourceRuleItem* i = r->RuleItems.FindObject(Pad9(source) + Pad9(element) + tur))
                                i->Marked = true;
                        }
                    }
                }
            }
        } else if (cache != nullptr) {
            THeldList walk(cache->SourceHeaders);
            known = cache->SourceHeaders.FindObject(source) != nullptr;
        }
        if (elementType == 40) {
            // A changed source that is cached is fetched by itself; one that is not cached needs
            // its elements too, so the whole configuration is requested. A deletion is reported
            // even when the source was unknown.
            if (state == 2) fetch(known ? 40 : 76);
            else if (state == 3) report();
            return;
        }
        // Elements of a source that is not cached are ignored, deletions included; a fetched
        // record for them would be dropped as well.
        if (!known) return;
        if (state == 1 || state == 2) fetch(elementType);
        else if (state == 3) report();
    } catch (...) {
        Error("ProcessExtSourceRecChangeEvent", std::to_string(elementType), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}


void TQuarnMSIServer::RaiseConfigChange(TQuarnMSIClientEx* c, int32_t elementType, int32_t requestType,
                                        const std::string& pur, const std::string& sur, const std::string& tur,
                                        int32_t changeType)
{
    // The references are captured by value because the handler may run after the caller's strings
    // are gone, while the client is captured as a plain pointer. Callers check that OnConfigChange
    // is set before calling.
    RaiseAfterStep("OnConfigChange", false, [this, c, elementType, requestType, pur, sur, tur, changeType] {
        OnConfigChange(c, elementType, requestType, pur, sur, tur, changeType);
    });
}

void TQuarnMSIServer::RaiseCTLinkStatus(int32_t status)
{
    // The handler is checked here, so callers need not do it; without one nothing is raised.
    if (OnCTLinkStatus) RaiseAfterStep("OnCTLinkStatus", false, [this, status] { OnCTLinkStatus(status); });
}

}  // namespace dirsync
