/*
 * Keeps the link up over several client connections: it connects and disconnects them, runs their
 * keep-alive, moves the registration from one to another and takes over changed connection values.
 * Methods seldom act on each other directly; they queue timer events, and the request methods that
 * take such an event check the client's state again before they send. Answers enter through
 * MSIClientEventEx, which hands them to the handler for their kind. The handlers share each
 * client's connection, registration and keep-alive state, the counters connectedCount_ and
 * keepAliveCount_, and the link status. FailOverProcess is the centre: a connection that comes up
 * or goes down passes through it, and it picks who registers next.
 */
#include "dirsync/engine/link/TQuarnMSIServer.h"

#include "dirsync/engine/link/LinkHelpers.h"
#include "common/TGenericIPClient.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace dirsync {

using namespace linkhelpers;

// ---- connecting

void TQuarnMSIServer::CTConnReq(TQuarnMSIClientEx* c)
{
    if (c == nullptr) return;
    // Stays -1 until a call has returned, so an error line with RVal:-1 tells that the exception
    // came before there was a result.
    int32_t result = -1;
    try {
        const TCTConnectionState st = c->ConnState.load();
        // Only an idle client may connect. The state moves to ccsConnecting before the call, so a
        // second queued request for the same client returns here.
        if (st != ccsUnknown && st != ccsDisconnected) return;
        c->ConnState = ccsConnecting;
        const TLinkConnectionValues v = c->ConnectionValues();
        const TLinkTraceLevel l = Level();
        // Decided once, so that the line before the call and the line with its result appear
        // together even if the trace level changes in between.
        const bool traced = (l.MSIServerActivityInd && l.Level >= 1) || (l.ConnectionRetriesInd && l.Level >= 4);
        if (traced) Trace(Line({"CTConnReq", "ConRetCnt:" + std::to_string(c->ConnectionRetries)}) + ',' + ClientLog(c));
        if (c->Props().Connected)
            result = 1;
        else
            result = c->ICDConnect(IsDottedAddress(v.ServerName) ? common::TGenericIPClient::AddressTypeDotted : 1,
                                   v.ServerName, v.ServerPort);
        if (traced) Trace(Line({"CTConnReq", "RVal:" + std::to_string(result)}) + ',' + ClientLog(c));
        // Results 1 and 2 count as an immediate failure, and FailOverProcess puts the client back
        // to ccsDisconnected and may queue the next try. A client whose Connected property is
        // already set gets result 1 without a call and takes the same path. Any other result
        // leaves the client in ccsConnecting until a link state event arrives.
        if (result == 1 || result == 2) FailOverProcess(c, false);
    } catch (...) {
        Error("CTConnReq", "RVal:" + std::to_string(result), MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Disconnects a client that is connecting or connected; in other states there is nothing to do.
// Results 1 and 2 are treated as already down and go to FailOverProcess at once, otherwise the
// link state event brings the client there. Either way the down path may queue a reconnection, so
// this alone does not retire a connection.
void TQuarnMSIServer::CTDconnReq(TQuarnMSIClientEx* c)
{
    if (c == nullptr) return;
    int32_t result = -1;
    try {
        const TCTConnectionState st = c->ConnState.load();
        if (st != ccsConnecting && st != ccsConnected) return;
        c->ConnState = ccsDisconnecting;
        result = c->ICDDisconnect();
        const TLinkTraceLevel l = Level();
        if ((l.MSIServerActivityInd && l.Level >= 1) || (l.ConnectionRetriesInd && l.Level >= 4))
            Trace(Line({"CTDconnReq", "RVal:" + std::to_string(result)}) + ',' + ClientLog(c));
        if (result == 1 || result == 2) FailOverProcess(c, false);
    } catch (...) {
        Error("CTDconnReq", "RVal:" + std::to_string(result), MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::MSIClientEventEx(TQuarnMSIClientEx* c, int32_t event)
{
    // Held until the method returns, the catch block included. What the handlers raise with
    // RaiseAfterStep is therefore not called in the middle of their state changes.
    const TStep step(*this);
    try {
        switch (event) {
        case common::iceLinkState: ProcConEvt(c); break;
        case common::iceConfirmation: ProcConfirmEvt(c); break;
        case common::iceFailure: ProcFailureEvt(c); break;
        case common::iceLogonLogoff: ProcRegEvent(c); break;
        case common::iceConfiguration: {
            const int32_t type = c->Props().EventType;
            TraceConfigurationRecord(c, type);
            // The record type picks the handler: 12 is a hunt device, 40, 41 and 72 to 75 belong
            // to the source configuration, and 100 and 101 mark start and end, told apart by the
            // flag. Other types are dropped here, and TraceConfigurationRecord writes no line for
            // them either.
            if (type == 12) ProcessHuntDeviceDetailsEvent(c);
            else if (type == 40 || type == 41 || (type >= 72 && type <= 75)) ProcExtSourceCfEvent(c, type);
            else if (type == 100 || type == 101) ProcessCfgStartEndEvent(c, type == 100);
            break;
        }
        case common::iceKeepAliveReply: ProcKAEvt(c); break;
        case common::iceRecordChange: ProcRecChangEvt(c); break;
        default: break;
        }
    } catch (...) {
        Error("MSIClientEventEx", "Event:" + std::to_string(event), MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Writes one trace line per known configuration record and changes no state. The handlers read the
// event for themselves, so leaving early when tracing is off has no effect on them.
void TQuarnMSIServer::TraceConfigurationRecord(TQuarnMSIClientEx* c, int32_t type)
{
    const TLinkTraceLevel l = Level();
    if (!l.MSIServerActivityInd || l.Level < 1) return;
    // Start and end marks are traced with their invoke identifier instead of record texts, so the
    // event object is not read for them.
    const std::vector<std::string> f = type == 100 || type == 101 ? std::vector<std::string>() : RecordTexts(c->EventObject());
    // An index past the end gives an empty text, so a record with fewer fields than expected is
    // still traced with its labels.
    const auto field = [&](size_t i) { return i < f.size() ? Trimmed(f[i]) : std::string(); };
    std::vector<std::string> fields{"MSIClientEventEx"};
    const auto add = [&](std::initializer_list<std::pair<const char*, size_t>> named) {
        for (const auto& [key, index] : named) fields.push_back(key + field(index));
    };
    switch (type) {
    case 100: fields.push_back("Cfg:ICDCTE_CONFIGURATION_START"); break;
    case 101: fields.push_back("Cfg:ICDCTE_CONFIGURATION_END"); break;
    case 12:
        fields.push_back("CFG:ICDCTE_HUNTDEVICE");
        add({{"DUR:", 0}, {"DI:", 1}, {"DT:", 2}, {"RGU:", 3}, {"AGU:", 4}, {"SI:", 5}, {"PI:", 6}});
        break;
    case 40:
        fields.push_back("CFG:ICDCTE_EXTSOURCEDETAILS");
        add({{"SUR:", 0}, {"SD:", 1}, {"SDA:", 2}, {"SA:", 3}, {"ST:", 4}});
        break;
    case 41:
        fields.push_back("CFG:ICDCTE_EXTSOURCEMAPPING");
        add({{"SUR:", 0}, {"SMUR:", 1}, {"SMD:", 2}, {"ST:", 3}, {"SP:", 4}, {"ST:", 5}, {"DP:", 6}, {"DV:", 7},
             {"DT:", 8}});
        break;
    case 72: {
        fields.push_back("CFG:ICDCTE_EXTSOURCEPROPERTY");
        add({{"SUR:", 0}, {"SPN:", 1}});
        // A password's value never reaches the trace.
        const bool secret = UpperTrimmed(field(1)).find("PASSWORD") != std::string::npos;
        // The property name is compared in upper case, so any spelling that contains "password"
        // hides the value. A property "ProxyPassword" with value "abc" is traced as SPD:****,
        // while an empty value stays empty and shows that none was set.
        fields.push_back("SPD:" + (secret && !field(2).empty() ? std::string("****") : field(2)));
        break;
    }
    case 73:
        fields.push_back("CFG:ICDCTE_EXTSOURCERULE");
        // RN reads index 2 but is written last, so the order in the trace is not the order of the
        // fields in the record.
        add({{"SUR:", 0}, {"SRUR:", 1}, {"SCT:", 3}, {"BLF:", 4}, {"RN:", 2}});
        break;
    case 74:
        fields.push_back("CFG:ICDCTE_EXTSOURCERULEGROUP");
        add({{"SUR:", 0}, {"SRUR:", 1}});
        fields.push_back("DGUR:" + field(2) + ",Max:" + field(3));
        break;
    case 75:
        fields.push_back("CFG:ICDCTE_EXTSOURCERULEITEM");
        add({{"SUR:", 0}, {"SRUR:", 1}, {"RS:", 2}, {"PN:", 3}, {"PD:", 4}, {"RO:", 5}});
        break;
    default: return;
    }
    if (type == 100 || type == 101) fields.push_back("IID:" + std::to_string(c->Props().InvokeIdentifier));
    std::string line;
    for (const std::string& text : fields) line += (line.empty() ? "" : ",") + Line({text});
    Trace(line + ',' + ClientLog(c));
}

void TQuarnMSIServer::ProcConEvt(TQuarnMSIClientEx* c)
{
    const int32_t reason = c->Props().ReasonCode;
    const TLinkTraceLevel l = Level();
    if ((l.MSIServerActivityInd && l.Level >= 1) || (l.ConnectionRetriesInd && l.Level >= 4))
        Trace(Line({"ProcConEvt", "RC:" + std::to_string(reason)}) + ',' + ClientLog(c));
    // Reason 0 means the connection is up, 1 to 3 that it is down. Any other reason is traced at
    // most and leaves the state alone.
    if (reason == 0) FailOverProcess(c, true);
    else if (reason >= 1 && reason <= 3) FailOverProcess(c, false);
}

// Handles both directions of a connection change. Coming up, the client gets keep-alive and
// registration as far as they are needed. Going down, it gives up both, another connected client
// takes over where one fits, and a reconnection is queued.
void TQuarnMSIServer::FailOverProcess(TQuarnMSIClientEx* c, bool connected)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.ConnectionRetriesInd && l.Level >= 4)
            Trace(Line({"FailOverProcess", "Ind:" + YesNo(connected)}) + ',' + ClientLog(c));
        if (connected) {
            // Must come before anything is queued for this client, because it removes the client's
            // events. Called later, it would also delete the swap, keep-alive or registration
            // event queued below.
            ResetProperties(c);
            c->ConnState = ccsConnected;
            ++connectedCount_;
            TQuarnMSIClientEx* other = Find([c](TQuarnMSIClientEx* x) {
                return x != c && x->ConnState.load() == ccsConnected && x->RegisterState.load() == crsRegistered;
            });
            // A primary that comes up while another client is registered takes the registration
            // over through a swap event. It returns without starting keep-alive or registering, as
            // CTSwapConn does both once the other client has been told to unregister.
            if (c->ConnectionType == cpPrimary && other != nullptr) {
                TTimerEvent e;
                e.Client = c;
                e.EventType = mteSwapConnection;
                e.DueTime = Now();
                e.Other = other;
                GenerateTimerEvent(std::move(e));
                return;
            }
            // Keep-alive is started here only while fewer than two clients run it, and a
            // registration only when no other connected client holds one. With one registered
            // client on keep-alive, a second that is not primary gets keep-alive but does not
            // register, and so stands by.
            if (keepAliveCount_ < 2) SwExCltKAState(c, true);
            if (other == nullptr) SwExCltRegState(c, true, Now());
        } else {
            // Clears what was still queued for the lost connection, such as a keep-alive or
            // registration. It comes before the reconnection is queued below, which would
            // otherwise be removed too.
            RemoveClientEvents(c);
            c->KeepAliveMisses = 0;
            // Lowers keepAliveCount_ before the check further down. If the count was 2 it is now
            // 1, and another connected client can take the free place.
            if (c->KeepAliveOn) SwExCltKAState(c, false);
            const TCTConnectionState was = c->ConnState.load();
            if (was == ccsConnected || was == ccsDisconnecting) --connectedCount_;
            c->ConnState = ccsDisconnected;
            const uint8_t s = status_.load();
            // In status 3 or 4 the client is only marked as down: no other client takes over, no
            // reconnection is queued, and the link status is left as it is.
            if (s == 3 || s == 4) {
                c->RegisterState = crsUnregistered;
                return;
            }
            // A stand-by that can take the registration: connected, already on keep-alive, and
            // neither registered nor on the way there.
            const auto candidate = [c](TQuarnMSIClientEx* x) {
                const TCTRegisterState r = x->RegisterState.load();
                return x != c && x->ConnState.load() == ccsConnected && x->KeepAliveOn &&
                       (r == crsUnknown || r == crsUnregistered);
            };
            if (c->RegisterState.load() == crsRegistered) {
                c->RegisterState = crsUnregistered;
                // The registered client was lost, so the stand-by registers with After(500) rather
                // than at once. Without a candidate nobody registers now, and the check at the end
                // may report the link down.
                if (TQuarnMSIClientEx* x = Find(candidate)) SwExCltRegState(x, true, After(500));
            } else {
                c->RegisterState = crsUnregistered;
                // The lost client did not hold the registration, so a stand-by is asked only if no
                // connected client is registered or registering. Without this check, losing a
                // stand-by could start a second registration beside the valid one.
                const bool registering = Find([](TQuarnMSIClientEx* x) {
                                             const TCTRegisterState r = x->RegisterState.load();
                                             return x->ConnState.load() == ccsConnected &&
                                                    (r == crsRegistering || r == crsRegistered);
                                         }) != nullptr;
                if (!registering)
                    if (TQuarnMSIClientEx* x = Find(candidate)) SwExCltRegState(x, true, Now());
            }
            // Fills a free keep-alive place with a connected client that is neither registered nor
            // on keep-alive, so that a stand-by is ready for the next loss.
            if (keepAliveCount_ < 2)
                if (TQuarnMSIClientEx* x = Find([](TQuarnMSIClientEx* y) {
                        const TCTRegisterState r = y->RegisterState.load();
                        return y->ConnState.load() == ccsConnected && (r == crsUnknown || r == crsUnregistered) &&
                               !y->KeepAliveOn;
                    }))
                    SwExCltKAState(x, true);
            // Counted before the comparison, so the setting is the number of tries after a loss:
            // with 3, the counts 1, 2 and 3 each queue a reconnection and 4 does not.
            // ResetProperties sets the count back to 0 on a new connection or a changed server.
            ++c->ConnectionRetries;
            const TLinkConnectionValues v = c->ConnectionValues();
            // A setting of 0 retries without end.
            if (v.ConnectionRetries == 0 || v.ConnectionRetries >= c->ConnectionRetries)
                Queue(c, mteReConnect, After(v.ConnectionInterval));
        }
        // Status 1 is required and LinkDown sets 2, so one loss is reported once however many
        // clients fail after it.
        if (!Get_IsRegisteredClient() && ctLinkStatus_.load() == 1) LinkDown();
    } catch (...) {
        Error("FailOverProces", std::string("Ind:") + (connected ? "True" : "False"), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

void TQuarnMSIServer::LinkDown()
{
    // Set first because NoSessionSynchEventsDP returns at once unless the status is 2.
    ctLinkStatus_ = 2;
    // The loss is reported before the records it cut end (both are raised
    // after the step, in this order): whoever hears of an ended record then
    // already knows the link is down. In BOTH the service opens the dynamic
    // database on that report; a source told of the record first found
    // neither link up and ended its whole run, though the databases took
    // over a moment later.
    RaiseCTLinkStatus(2);
    NoSessionSynchEventsDP();
}

void TQuarnMSIServer::NoSessionSynchEventsDP()
{
    try {
        const uint8_t s = status_.load();
        if (s == 3 || s == 4 || ctLinkStatus_.load() != 2) return;
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"NoSessionSynchEventsDP", "PendingTransactions"}));
        // Fetches and statements in flight end with the link: nothing would
        // answer them.
        std::vector<TTransaction> ended;
        {
            // Under the lock the ended transactions are only moved out; their results are
            // delivered after it is released, so the lock is not held while PSynchResOnline runs.
            // Keep-alive and registration transactions stay in the list.
            std::scoped_lock lock(transactionsMutex_);
            for (auto it = transactions_.begin(); it != transactions_.end();) {
                if (it->Type == mteSynchRecord || it->Type == mteFetchConfig) {
                    ended.push_back(std::move(*it));
                    it = transactions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Statements are answered with result 2. Configuration fetches are dropped without an
        // answer.
        for (const TTransaction& t : ended)
            if (t.Type == mteSynchRecord) PSynchResOnline(t.Client, t.Event.Synch, 2);
        if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"NoSessionSynchEventsDP", "PendingRecChangeEvents"}));
        std::vector<TRecordChangeNode> nodes;
        {
            std::scoped_lock lock(recordChangesMutex_);
            // The swap takes all waiting record changes at once and leaves the shared list empty,
            // so a change that arrives during the loop below goes into the new list and is not
            // lost.
            nodes.swap(recordChanges_);
        }
        for (const TRecordChangeNode& n : nodes) PSynchResOnline(n.Client, n.Synch, 2);
    } catch (...) {
        Error("NoSessionPendingSynchEventsDP", "", MessageOf(std::current_exception()), "");
    }
}

// ---- keep-alive

void TQuarnMSIServer::SwExCltKAState(TQuarnMSIClientEx* c, bool on)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.ConnectionRetriesInd && l.Level >= 4)
            Trace(Line({"SwExCltKAState", "Ind:" + YesNo(on)}) + ',' + ClientLog(c));
        // Acts only on a real change, so repeated calls cannot count a client twice in
        // keepAliveCount_. Switching off does not remove a keep-alive event already queued;
        // CTKAReq finds KeepAliveOn false and drops it.
        if (on && !c->KeepAliveOn) {
            ++keepAliveCount_;
            c->KeepAliveOn = true;
            Queue(c, mteKeepAlive, Now());
        } else if (!on && c->KeepAliveOn) {
            --keepAliveCount_;
            c->KeepAliveOn = false;
        }
    } catch (...) {
        Error("SwExCltKAState", std::string("Ind:") + (on ? "True" : "False"), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

void TQuarnMSIServer::CTKAReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr) return;
    int32_t id = 0;
    int32_t result = -1;
    try {
        // The event may have waited while the connection went down or the keep-alive was switched
        // off, so both are checked when it runs. Returning here also ends the cycle, as nothing
        // new is queued.
        if (c->ConnState.load() != ccsConnected || !c->KeepAliveOn) return;
        const TLinkTraceLevel l = Level();
        const bool traced = l.KeepAliveRetriesInd && l.Level >= 4;
        if (traced)
            Trace(Line({"CTKAReq", "KARetCnt:" + std::to_string(c->KeepAliveMisses), "IPC:" + YesNo(c->KeepAliveOn)}) +
                  ',' + ClientLog(c));
        result = c->ICDKeepAlive(id);
        if (traced)
            Trace(Line({"CTKAReq", "IID:" + std::to_string(id), "RVal:" + std::to_string(result),
                        "KAR:" + std::to_string(c->ConnectionValues().KeepAliveRetries)}) +
                  ',' + ClientLog(c));
        // A failed send rests the keep-alive until the next connection.
        if (result == 0) QueueTransaction(c, id, event, mteKeepAlive);
    } catch (...) {
        Error("CTKAReq", "IID:" + std::to_string(id) + ", RVal:" + std::to_string(result),
              MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcKAEvt(TQuarnMSIClientEx* c)
{
    const int32_t id = c->Props().InvokeIdentifier;
    bool found = false;
    {
        std::scoped_lock lock(transactionsMutex_);
        // Client, identifier and type must all match. The identifier alone would not do, since the
        // list holds transactions of several clients and kinds.
        const auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const TTransaction& t) {
            return t.Client == c && t.InvokeId == id && t.Type == mteKeepAlive;
        });
        if (it != transactions_.end()) {
            transactions_.erase(it);
            found = true;
        }
    }
    const TLinkTraceLevel l = Level();
    if (l.KeepAliveRetriesInd && l.Level >= 4)
        Trace(Line({"ProcKAEvt", "KAID:" + std::to_string(id), "KARetCnt:" + std::to_string(c->KeepAliveMisses)}) + ',' +
              ClientLog(c));
    // A reply after its transaction expired schedules nothing: the expiry
    // already went on with the cycle, and a second cycle would run beside it.
    if (found && c->ConnState.load() == ccsConnected && c->KeepAliveOn)
        Queue(c, mteKeepAlive, After(c->ConnectionValues().KeepAliveInterval));
}

// ---- registration

void TQuarnMSIServer::SwExCltRegState(TQuarnMSIClientEx* c, bool registerIt, uint64_t due)
{
    const TLinkTraceLevel l = Level();
    if (l.ConnectionRetriesInd && l.Level >= 4)
        Trace(Line({"SwExCltRegState", "Ind:" + YesNo(registerIt), "ActionTime:" + TimeText(due)}) + ',' +
              ClientLog(c));
    // Nothing is sent here and RegisterState does not change. CTRUReq sends the request when the
    // event is due and decides then whether it still applies.
    Queue(c, registerIt ? mteRegister : mteUnRegister, due);
}

void TQuarnMSIServer::CTRUReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr) return;
    int32_t id = 0;
    int32_t result = -1;
    try {
        if (c->ConnState.load() != ccsConnected) return;
        const TCTRegisterState r = c->RegisterState.load();
        const TLinkTraceLevel l = Level();
        // Set to crsRegistering before the call, so a second register event falls through to the
        // last branch, and FailOverProcess sees a registration under way and starts no other.
        if (event.EventType == mteRegister && (r == crsUnknown || r == crsUnregistering || r == crsUnregistered)) {
            c->RegisterState = crsRegistering;
            // The account as the settings hold it now; never traced.
            const TLinkSettings s = settings_();
            c->ServiceClientName = s.ServiceClientName;
            c->ServiceClientPassword = s.ServiceClientPassword;
            result = c->ICDRegisterClientService(id, true);
        } else if (event.EventType == mteUnRegister && (r == crsRegistering || r == crsRegistered)) {
            // RegisterState keeps its value until ProcRegEvent handles the logoff, so until then
            // other clients still see this one as registered.
            result = c->ICDRegisterClientService(id, false);
        } else {
            return;
        }
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"CTRUReq", TimerEventName(event.EventType), "IID:" + std::to_string(id),
                        "RVal:" + std::to_string(result)}) +
                  ',' + ClientLog(c));
        if (result == 0) QueueTransaction(c, id, event, event.EventType);
    } catch (...) {
        Error("CTRUReq", "IID:" + std::to_string(id) + ", RVal:" + std::to_string(result),
              MessageOf(std::current_exception()), ClientLog(c));
    }
}

// Takes the outcome of a registration or logoff and keeps the registration with one client. When
// two hold it, a primary that has just logged in wins and a swap removes the other; a client that
// is not primary gives up its own. Both cases return before the start-up fetch.
void TQuarnMSIServer::ProcRegEvent(TQuarnMSIClientEx* c)
{
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 4)
        Trace(Line({"ProcRegEvent", "LS:" + YesNo(c->Props().LoggedIn)}) + ',' + ClientLog(c));
    if (c->Props().LoggedIn) {
        TQuarnMSIClientEx* other = Find([c](TQuarnMSIClientEx* x) {
            return x != c && x->ConnState.load() == ccsConnected && x->RegisterState.load() == crsRegistered;
        });
        c->RegisterState = crsRegistered;
        if (other != nullptr && c->ConnectionType == cpPrimary) {
            TTimerEvent e;
            e.Client = c;
            e.EventType = mteSwapConnection;
            e.DueTime = Now();
            e.Other = other;
            GenerateTimerEvent(std::move(e));
            return;
        }
        if (other != nullptr) {
            Queue(c, mteUnRegister, Now());
            return;
        }
    } else {
        c->RegisterState = crsUnregistered;
        // A swap can raise the count to 3, because CTSwapConn starts keep-alive without looking at
        // it. The client that logs off then gives up its place and the count is 2 again. Below 2
        // the client starts keep-alive to become a stand-by, and at exactly 2 nothing changes.
        if (keepAliveCount_ > 2) {
            RemoveClientEvents(c);
            SwExCltKAState(c, false);
        } else if (keepAliveCount_ < 2) {
            SwExCltKAState(c, true);
        }
    }
    const uint8_t link = ctLinkStatus_.load();
    // Status 0 or 2 lets the fetch start, and it is set to 1 at once, so a later registration
    // while the link is up does not fetch again.
    if (Get_IsRegisteredClient() && (link == 0 || link == 2)) {
        ctLinkStatus_ = 1;
        // The start-up fetch: the hunt devices page by page, then the
        // source configuration; its end reports the link up.
        TTimerEvent e;
        e.Client = c;
        e.EventType = mteFetchConfig;
        e.DueTime = Now();
        e.RequestType = 8;
        e.MaxRecords = 999;
        GenerateTimerEvent(std::move(e));
    }
}

void TQuarnMSIServer::CTSwapConn(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    TQuarnMSIClientEx* other = event.Other;
    try {
        const TLinkTraceLevel l = Level();
        if ((l.ConnectionRetriesInd || l.MSIServerActivityInd) && l.Level >= 4)
            Trace("\"CTSwapConn\",\"SwapTo:(\"," + ClientLog(c) + ",\")\",\"SwapFrom:(\"," + ClientLog(other) + ",\")\"");
        // The swap was queued, and either connection may have gone down since. The registration
        // then stays where it is, and FailOverProcess handles the loss.
        if (c == nullptr || other == nullptr || c->ConnState.load() != ccsConnected ||
            other->ConnState.load() != ccsConnected)
            return;
        const TCTRegisterState r = other->RegisterState.load();
        if (r != crsRegistering && r != crsRegistered) return;
        // The other client's unregister is due now and this client's register only at After(500),
        // so the old registration is given up first. If this client is already registered, as when
        // ProcRegEvent queued the swap, only the unregister is needed.
        SwExCltRegState(other, false, Now());
        const TCTRegisterState own = c->RegisterState.load();
        if (own == crsUnknown || own == crsUnregistered) {
            SwExCltKAState(c, true);
            SwExCltRegState(c, true, After(500));
        }
    } catch (...) {
        Error("CTSwapConn", "SwapTo:" + ClientLog(c), MessageOf(std::current_exception()), "SwapFrom:" + ClientLog(other));
    }
}


// ---- connection value changes

void TQuarnMSIServer::PSysReq(const TSystemRequest& request)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"PSysReq", "SCT:" + std::to_string(request.ConnectionType),
                        "CTNo:" + std::to_string(request.TransactionNo)}));
        // The request names a connection type, not a client. If no client has that type, the
        // requester gets result 2 at once with a null client; otherwise the answer comes when the
        // queued event is carried out.
        TQuarnMSIClientEx* c = Find([&](TQuarnMSIClientEx* x) { return x->ConnectionType == request.ConnectionType; });
        if (c == nullptr) {
            RaiseClientResponse("ProcSystemReq", nullptr, request.Requester, 2, request.TransactionNo);
            return;
        }
        TTimerEvent e;
        e.Client = c;
        e.EventType = request.EventType;
        e.DueTime = Now();
        // The event carries the whole request, so that the later answer can name its requester and
        // transaction number.
        e.Request = request;
        GenerateTimerEvent(std::move(e));
    } catch (...) {
        Error("ProcSystemReq", "", MessageOf(std::current_exception()), "");
    }
}

void TQuarnMSIServer::CTPropChngReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr || event.EventType != mtePropertyChange) return;
    bool done = false;
    try {
        // Reads the settings when the event runs, not when the request was made, so two quick
        // changes both apply the latest values.
        done = MapCTConProp(c, settings_().Connection);
    } catch (...) {
        Error("CTPropChngReq", "", MessageOf(std::current_exception()), ClientLog(c));
    }
    // Stands after the try block so that the requester is answered on failure too: 0 when the
    // values were taken over, 1 when they were not or an exception was caught.
    RaiseClientResponse("CTPropChngReq", c, event.Request.Requester, done ? 0 : 1, event.Request.TransactionNo);
}

bool TQuarnMSIServer::MapCTConProp(TQuarnMSIClientEx* c, const TLinkConnectionValues& v)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"MapCTConProp", "SCNNew:" + v.ServerName, "SCPNew:" + std::to_string(v.ServerPort),
                        "SCASDNew:" + std::to_string(v.AutomaticServerStartDelay),
                        "SCCINew:" + std::to_string(v.ConnectionInterval),
                        "SCCRNew:" + std::to_string(v.ConnectionRetries),
                        "SCKAINew:" + std::to_string(v.KeepAliveInterval),
                        "SCKARNew:" + std::to_string(v.KeepAliveRetries)}) +
                  ',' + ClientLog(c));
        // Only a new server name or port resets the connection. A change of KeepAliveInterval
        // alone leaves it up, and the new value counts the next time ProcKAEvt queues a
        // keep-alive.
        const TLinkConnectionValues old = c->ConnectionValues();
        // The reconnection that a reset queues runs in a later pass, with
        // the values copied below.
        if ((old.ServerName != v.ServerName || old.ServerPort != v.ServerPort) && !ResetCTConn(c)) return false;
        // Values that could not be taken over fail the change.
        return MapCTConfig(c, v);
    } catch (...) {
        Error("MapCTConProp", "", MessageOf(std::current_exception()), ClientLog(c));
        return false;
    }
}

bool TQuarnMSIServer::MapCTConfig(TQuarnMSIClientEx* c, const TLinkConnectionValues& v)
{
    try {
        c->SetConnectionValues(v);
        return true;
    } catch (...) {
        Error("MapCTConfig", "", MessageOf(std::current_exception()), ClientLog(c));
        return false;
    }
}

bool TQuarnMSIServer::ResetCTConn(TQuarnMSIClientEx* c)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"ResetCTCon"}) + ',' + ClientLog(c));
        // Has to run before the event below is queued, as it removes all events of this client.
        ResetProperties(c);
        const TCTConnectionState st = c->ConnState.load();
        // An active connection only gets a disconnect; the reconnection follows from
        // FailOverProcess once it is down. An idle one reconnects directly. In ccsDisconnecting
        // nothing is queued, because the disconnection under way leads to FailOverProcess by
        // itself.
        if (st == ccsConnecting || st == ccsConnected) Queue(c, mteDisconnect, Now());
        else if (st == ccsUnknown || st == ccsDisconnected) Queue(c, mteReConnect, Now());
        return true;
    } catch (...) {
        Error("ResetCTConn", "", MessageOf(std::current_exception()), ClientLog(c));
        return false;
    }
}

void TQuarnMSIServer::ResetProperties(TQuarnMSIClientEx* c)
{
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"ResetProp"}) + ',' + ClientLog(c));
    RemoveClientEvents(c);
    // The configuration transactions and the cached hunt devices belong to the server, not to this
    // client, so resetting one client drops them for all. The cache pointer may be null and is
    // read once, so the test and the call use the same object.
    configTransactions_.clear();
    if (TSourceConfiguration* cache = cache_.load()) cache->HuntDevices.ClearDevices();
    c->KeepAliveMisses = 0;
    c->ConnectionRetries = 0;
}


void TQuarnMSIServer::RaiseClientResponse(const char* routine, TQuarnMSIClientEx* c, void* requester, int32_t result,
                                          int32_t transactionNo)
{
    // The values are captured by copy because the handler runs after the step, when the caller's
    // variables are gone. The requester pointer is passed on unread, and the client may be null.
    if (OnClientResponse)
        RaiseAfterStep(routine, false, [this, c, requester, result, transactionNo] {
            OnClientResponse(c, requester, result, transactionNo);
        });
}

}  // namespace dirsync
