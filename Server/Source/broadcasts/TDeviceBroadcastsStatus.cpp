// TDeviceBroadcasts: the device status stream to operator consoles (the
// changes since the last run, or their reset while no operator watches), the
// device snapshot of an operator that joins, the realtime audiences by
// client type and by the client's broadcast flags, and the request that sets
// the flags (600).
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include <algorithm>
#include <cstdio>

#include "Server/Source/broadcasts/BroadcastHelpers.h"
#include "Server/Source/core/TMainServiceHooks.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace sessions;
using broadcasts::StreamState;

namespace {

// The snapshot's mapping keeps state 14.
uint8_t SnapshotState(int32_t code) { return code == 14 ? 14 : StreamState(code); }

// Gives the id under which a call is sent and under which lastStates_ remembers it. The delta run,
// the reset and the snapshot must share this choice, or a call would appear under two ids.
int32_t CallIndexOf(TICDCallItem* call) { return call->InboundInfo ? call->CallIndex() : call->CallID; }

// Takes the state already mapped for the wire and compares it with the connection's raw state.
// Party is 2 when the mapping changed the state or when the call's own Device is this device,
// otherwise 1. For raw state 14 passed as 14, only the device comparison decides.
common::TDeviceStatusCall CallEntry(TDeviceQueueItem* device, TICDConnectionItem* c, uint8_t state)
{
    TICDCallItem* call = c->Call;
    common::TDeviceStatusCall e;
    e.CallId = CallIndexOf(call);
    e.State = state;
    e.Party = state != c->State || call->Device == device ? 2 : 1;
    TICDCallInformation* info = call->InboundInfo.get();
    // A call without inbound information is reported as 2, the same as one whose CallOrigin is not
    // set; its CLI and DDI then keep their default values.
    e.Internal = info != nullptr && info->CallOrigin ? 1 : 2;
    e.Line = 0;  // the connection keeps no line byte
    if (info != nullptr) {
        e.CLI = info->CallCLI;
        e.DDI = info->CallDDI;
    }
    return e;
}

// The messages a phone shows: its message transactions that are not a
// queued-call offer and that the paging service confirmed.
template <class F>
void ForEachShownMessage(TDeviceQueueItem* device, F&& visit)
{
    for (int i = 0; i < device->Messages.Count(); ++i) {
        auto* t = static_cast<TMessageTransaction*>(device->Messages.GetObjectAt(i));
        if (t != nullptr && t->Kind != 1 && t->Confirmed) visit(*t);
    }
}

// A current-message entry: the transaction's reference, the call it is
// about as its number (-1 without a call), its priority as its value, its
// kind, and the sender's name and the text as its two texts.
common::TDeviceStatusMessage MessageEntry(const TMessageTransaction& t)
{
    common::TDeviceStatusMessage m;
    m.Id = t.Reference;
    m.Number = ParseWholeInt(t.CallIndexText, -1);
    m.Value = t.Priority;
    m.Kind = t.Kind;
    m.Text1 = t.SenderName;
    m.Text2 = t.MessageText;
    return m;
}

// The head of a device's record 92: its number and its configuration
// record's reference (kind 0), or kind 3 without one.
void DeviceHead(std::string& stream, uint32_t invoke, TDeviceQueueItem* device, uint32_t calls, uint16_t messages,
                size_t entries)
{
    const bool configured = device->DeviceDetails != nullptr;
    // The head carries the counts and the byte length of the entries that follow it. Callers
    // therefore build the entries in a separate string first, then write the head, then append
    // that string directly behind it.
    common::AppendDeviceStatusHead(stream, invoke, device->Number(), configured ? 0 : 3,
                                   configured ? device->DeviceDetails->Device_Unique_Ref.str() : "", calls, messages,
                                   entries);
}

// Membership is by pointer, so two connection objects of the same user are two subscribers.
bool Contains(const TClientSubscriberList& list, TICDClientConn* c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}

// True when the client joined (it was not in the list).
bool Join(TClientSubscriberList& list, TICDClientConn* c)
{
    if (Contains(list, c)) return false;
    list.push_back(c);
    return true;
}

// Removing a client that is not in the list changes nothing, so callers may call this without
// checking first.
void Leave(TClientSubscriberList& list, TICDClientConn* c) { list.erase(std::remove(list.begin(), list.end(), c), list.end()); }

std::string Hex8(uint32_t v)
{
    // Eight digits and the terminating null. A value of 0x45 gives "00000045".
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Holds the realtime details' lock for a scope.
class TRealtimeLock {
public:
    explicit TRealtimeLock(TICDRealtimeDetails& rt) : rt_(rt) { rt_.Lock(); }
    ~TRealtimeLock() { rt_.Unlock(); }
    // A copy would unlock a second time in its destructor, so copying is ruled out.
    TRealtimeLock(const TRealtimeLock&) = delete;
    TRealtimeLock& operator=(const TRealtimeLock&) = delete;

private:
    TICDRealtimeDetails& rt_;
};

// Holds the routing lock for a scope. The phones' calls and messages that
// the snapshot reads are the routing thread's, changed under this lock; it
// is taken before the realtime and device broadcast list locks, as the
// routing thread takes them (re-entrant: a caller may hold it already).
class TRoutingHold {
public:
    // UpdateRealtimeSubscriptions and BroadcastDP take this hold and may then call
    // SendBLFDeviceObject, which takes it again on the same thread. The nested hold ends first,
    // and the lock stays with the outer one.
    explicit TRoutingHold(TICDEnvironment& router) : router_(router) { router_.LockRouter(); }
    ~TRoutingHold() { router_.UnlockRouter(); }
    TRoutingHold(const TRoutingHold&) = delete;
    TRoutingHold& operator=(const TRoutingHold&) = delete;

private:
    TICDEnvironment& router_;
};

}  // namespace

// Maps one broadcast flag to its live subscriber list. The argument must be a single bit from 0x01
// to 0x40: the default branch serves 0x40, and a combination such as 0x05 would end up there too.
// No lock is taken here.
TClientSubscriberList& TDeviceBroadcasts::Audience(int bit)
{
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    switch (bit) {
    case 0x01: return rt.InformationSubscribers;
    case 0x02: return rt.SupervisorStatusSubscribers;
    case 0x04: return rt.OperatorSubscribers;
    case 0x08: return rt.WallboardAgentSubscribers;
    case 0x10: return rt.WallboardSubscribers;
    case 0x20: return rt.SupervisorStatisticsSubscribers;
    default: return rt.AgentQueueStatisticsSubscribers;
    }
}

// --- the device status stream ------------------------------------------------------

void TDeviceBroadcasts::PrepareDeviceStatusInformation()
{
    // One run builds a single stream between a begin and an end marker. For each device it
    // collects cleared calls, changed calls, removed messages and new messages, puts the record
    // head in front of them, and adds the information record if that was flagged. Sending waits
    // until the list lock is released.
    TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
    // Tells the outer catch whether the list lock is still held, since an exception can arrive
    // before Lock or after Unlock.
    bool locked = false;
    try {
        const int32_t invoke = NextInvoke();
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginFullRecordType, static_cast<uint32_t>(invoke));
        // The length with only the begin marker in it, compared at the end to see whether a device
        // added something.
        const size_t empty = stream.size();
        list.Lock();
        locked = true;
        for (int i = 0; i < list.Count(); ++i) {
            TDeviceBroadcastItem* item = list.Items(i);
            TDeviceQueueItem* device = item != nullptr ? item->Device : nullptr;
            if (device == nullptr) continue;
            // A failure that the two inner handlers do not take, for instance while writing the
            // head, costs only this device's remaining output; the loop goes on with the next one.
            try {
                std::string entries;
                uint32_t calls = 0;
                bool stop = false;
                try {
                    // Cleared calls go out ahead of the current connections and count as call
                    // entries in the head. The list is emptied only after all were written, so an
                    // exception midway leaves it filled for the next run.
                    for (int32_t id : item->ClearedCalls) {
                        common::TDeviceStatusCall cleared;
                        cleared.CallId = id;
                        cleared.Cleared = true;
                        common::AppendDeviceStatusCall(entries, cleared);
                        ++calls;
                    }
                    item->ClearedCalls.clear();
                    // Each connection whose state changed since the last run.
                    std::map<int32_t, int32_t>& last = lastStates_[device->Number()];
                    // Built afresh and swapped in at the end, so calls that are gone drop out of
                    // the memory. With last = {5:2} and connections 5 in state 3 and 8 in state 2,
                    // both are sent and last becomes {5:3, 8:2}.
                    std::map<int32_t, int32_t> now;
                    TICDConnectionList& connections = *device->Connections;
                    for (int32_t k = 0; k < connections.Count(); ++k) {
                        TICDConnectionItem* c = connections.Item(k);
                        if (c == nullptr || c->Call == nullptr) continue;
                        const int32_t id = CallIndexOf(c->Call);
                        now[id] = c->State;
                        const auto was = last.find(id);
                        // The raw state is compared, not the mapped one, so a move between two raw
                        // states is sent even if both map to the same wire state.
                        if (was != last.end() && was->second == c->State) continue;
                        const size_t before = entries.size();
                        try {
                            common::AppendDeviceStatusCall(entries, CallEntry(device, c, StreamState(c->State)));
                        } catch (...) {
                            entries.resize(before);  // back to the last complete entry
                            // Leaves through the handler below and skips the swap of last. The
                            // next run compares with the old states again and repeats the entries
                            // already written.
                            throw;
                        }
                        ++calls;
                    }
                    // Only reached when all connections were handled, so a state counts as
                    // reported only after a complete pass.
                    last = std::move(now);
                } catch (...) {
                    // What was written is sent; the other devices wait for the next run.
                    Trace({"Broadcast.Device.Call.Exception", device->Number()});
                    // The device still gets its removed messages and its record below. New
                    // messages are skipped, and the loop ends after this device, leaving later
                    // devices' pending changes in place.
                    stop = true;
                }
                uint16_t messages = 0;
                // Runs even after a failed call pass: removals stand in the item's own list and do
                // not depend on the connections.
                for (const std::string& id : item->RemovedMessages) {
                    common::TDeviceStatusMessage m;
                    m.Id = id;
                    m.Removed = true;
                    common::AppendDeviceStatusMessage(entries, m);
                    ++messages;
                }
                item->RemovedMessages.clear();
                // Each shown message this phone has not carried yet (kept
                // per phone: a message on several phones goes to each).
                TSentMessages& sent = sentMessages_[device->Number()];
                // Takes over the marks of messages still shown and replaces sent afterwards. A
                // message no longer shown loses its mark, so it is sent afresh if it returns.
                TSentMessages still;
                // Marks the end of the last whole entry, so that a half-written message can be cut
                // off without losing those before it.
                size_t complete = entries.size();
                if (!stop) {
                    try {
                        ForEachShownMessage(device, [&](TMessageTransaction& t) {
                            const auto was = sent.find(t.Reference);
                            TSentMessage mark{&t, 0};
                            // The mark counts only for the same transaction object. A new object
                            // that reuses a reference keeps Invoke 0 and is sent as new.
                            if (was != sent.end() && was->second.Object == &t) mark = was->second;
                            // 0 means not carried yet. A message first seen in run 12 is sent and
                            // marked 12; in run 13 its mark is neither 0 nor 13, so it is passed
                            // over. The -1 set by the reset is passed over in the same way.
                            if (mark.Invoke == 0 || mark.Invoke == invoke) {
                                common::AppendDeviceStatusMessage(entries, MessageEntry(t));
                                complete = entries.size();
                                ++messages;
                                mark.Invoke = invoke;
                            }
                            // Messages passed over must be kept here too, or the next run would
                            // take them for new.
                            still[t.Reference] = mark;
                        });
                        // Swapped in only after the whole visit. If an entry throws, sent keeps
                        // its old marks and the messages written in this run go out again in the
                        // next.
                        sent = std::move(still);
                    } catch (...) {
                        // What was written is sent; the other devices wait for the next run.
                        Trace({"Broadcast.Device.Message.Exception", device->Number()});
                        entries.resize(complete);
                        stop = true;
                    }
                }
                // The counts and the length are final only here. A device without a number gets no
                // call and message record, but can still get its information record below.
                if (!entries.empty() && !device->Number().empty()) {
                    DeviceHead(stream, static_cast<uint32_t>(invoke), device, calls, messages, entries.size());
                    stream += entries;
                }
                if (item->InformationChanged != 0) {
                    stream += DeviceStatusRecord(device, invoke);
                    // Cleared only after the record was built, so a failure there leaves the flag
                    // set for the next run.
                    item->InformationChanged = 0;
                }
                // Checked last, so that what this device did produce is already in the stream.
                if (stop) break;
            } catch (...) {
                Trace({"Broadcast.Exception", "Broadcast.Status.Device.Object..."});
            }
        }
        // Set before Unlock so that a later exception, for instance while sending, does not make
        // the outer catch unlock again.
        locked = false;
        list.Unlock();
        if (stream.size() == empty) return;  // a run without changes sends nothing
        common::AppendStreamMarker(stream, common::StreamEndRecordType, static_cast<uint32_t>(invoke));
        SendToAudience(Audience(0x04), stream);
    } catch (...) {
        if (locked) list.Unlock();
        Trace({"PrepareDeviceStatusInformation", "Exception", "Unknown"});
    }
}

// Brings the memory of both kinds of change up to the present without sending: pending lists are
// emptied, and current call states and shown messages count as reported. The next delta run then
// starts from here and sends only what changed since.
void TDeviceBroadcasts::ResetDeviceStatusInformation()
{
    TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
    list.Lock();
    try {
        for (int i = 0; i < list.Count(); ++i) {
            TDeviceBroadcastItem* item = list.Items(i);
            if (item == nullptr) continue;
            item->ClearedCalls.clear();
            item->RemovedMessages.clear();
            item->InformationChanged = 0;
            if (TDeviceQueueItem* device = item->Device; device != nullptr) {
                std::map<int32_t, int32_t>& last = lastStates_[device->Number()];
                // Cleared before refilling, so that calls which ended in the meantime do not stay
                // behind as known.
                last.clear();
                TICDConnectionList& connections = *device->Connections;
                for (int32_t k = 0; k < connections.Count(); ++k) {
                    TICDConnectionItem* c = connections.Item(k);
                    if (c != nullptr && c->Call != nullptr) last[CallIndexOf(c->Call)] = c->State;
                }
                // Every shown message counts as carried.
                TSentMessages& sent = sentMessages_[device->Number()];
                sent.clear();
                // -1 stands for carried without having been sent in a run. The object pointer is
                // stored as well, because the delta run accepts a mark only for the same object.
                ForEachShownMessage(device, [&](TMessageTransaction& t) { sent[t.Reference] = {&t, -1}; });
            }
        }
    } catch (...) {
        Trace({"ResetDeviceStatusInformation", "Exception", "Unknown"});
    }
    // Reached on both paths, because the handler above swallows the exception.
    list.Unlock();
}

// Hands the same finished stream to each subscriber that is connected and logged in at that
// moment. Clients that fail the check are skipped but stay in the list.
void TDeviceBroadcasts::SendToAudience(const TClientSubscriberList& audience, const std::string& stream)
{
    for (TICDClientConn* c : audience) {
        if (c == nullptr) continue;
        TLockHold cHold(*c);
        const bool ok = c->Connected && c->LoginState == clfLoggedIn;
        // Released before the event fires, so the send handler does not run under this hold on the
        // client.
        cHold.Release();
        if (ok) common::FireEvent(Sends.ToClient, c, stream);
    }
}

// Sends one operator the full present picture: calls and shown messages where there are some, and
// the information record of each device. It neither reads nor changes lastStates_, sentMessages_
// or the items' pending lists, so the delta stream to the other operators is unaffected.
void TDeviceBroadcasts::SendBLFDeviceObject(TICDClientConn* client)
{
    if (client == nullptr || !IsConnected(client) || LoginStateOf(client) != clfLoggedIn) return;
    TRoutingHold routing(router_);
    TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
    bool locked = false;
    try {
        const int32_t invoke = NextInvoke();
        // The information records carry their own invoke number here, while the markers and the
        // call and message records share the first one. The delta run uses one number for all of
        // them.
        const int32_t infoInvoke = NextInvoke();
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginFullRecordType, static_cast<uint32_t>(invoke));
        list.Lock();
        locked = true;
        for (int i = 0; i < list.Count(); ++i) {
            TDeviceBroadcastItem* item = list.Items(i);
            TDeviceQueueItem* device = item != nullptr ? item->Device : nullptr;
            if (device == nullptr) continue;
            try {
                TICDConnectionList& connections = *device->Connections;
                // An idle phone needs no call and message record; it appears in the snapshot
                // through its information record alone.
                if (connections.Count() > 0 || device->Messages.Count() > 0) {
                    if (device->Number().empty()) continue;
                    std::string entries;
                    uint32_t calls = 0;
                    uint16_t messages = 0;
                    // An entry that cannot be written is cut back and left out.
                    const auto entry = [&entries](const auto& write) {
                        // Unlike in the delta run, a failing entry is dropped and the next one
                        // tried. The result tells the caller whether to count it, which keeps the
                        // counts in the head equal to the entries really present.
                        const size_t before = entries.size();
                        try {
                            write();
                            return true;
                        } catch (...) {
                            entries.resize(before);
                            return false;
                        }
                    };
                    for (int32_t k = 0; k < connections.Count(); ++k) {
                        TICDConnectionItem* c = connections.Item(k);
                        if (c == nullptr || c->Call == nullptr) continue;
                        const auto write = [&] {
                            // SnapshotState is used instead of StreamState, so state 14 reaches
                            // the operator as 14 and CallEntry sees it as unchanged.
                            common::AppendDeviceStatusCall(entries, CallEntry(device, c, SnapshotState(c->State)));
                        };
                        if (entry(write)) ++calls;
                    }
                    // Every shown message, carried before or not.
                    ForEachShownMessage(device, [&](TMessageTransaction& t) {
                        if (entry([&] { common::AppendDeviceStatusMessage(entries, MessageEntry(t)); })) ++messages;
                    });
                    // Connections without a call and messages that are not shown pass the outer
                    // test but yield no entry, so no head is written for them.
                    if (calls > 0 || messages > 0) {
                        DeviceHead(stream, static_cast<uint32_t>(invoke), device, calls, messages, entries.size());
                        stream += entries;
                        Trace({"Snapshot.Device", device->Number(), "DS:" + std::to_string(device->AgentICDStatus.load()),
                               "CC:" + std::to_string(calls), "MC:" + std::to_string(messages)});
                    }
                }
                // Sent regardless of InformationChanged, and the flag is left alone: it belongs to
                // the delta run, which still owes the change to operators already watching.
                stream += DeviceStatusRecord(device, infoInvoke);
            } catch (...) {
                Trace({"Broadcast.Information.Exception", "SendBLFDeviceObject", common::CurrentExceptionText()});
            }
        }
        locked = false;
        list.Unlock();
        common::AppendStreamMarker(stream, common::StreamEndRecordType, static_cast<uint32_t>(invoke));
        // The list lock is released by now, but the routing lock is held until the method returns.
        // The stream goes out even if no device added to it, as a begin and an end marker.
        common::FireEvent(Sends.ToClient, client, stream);
    } catch (...) {
        if (locked) list.Unlock();
        Trace({"DeviceBroadcastSnapshotInformation", "Exception", "Unknown"});
    }
}

// --- audiences ---------------------------------------------------------------------

void TDeviceBroadcasts::UpdateRealtimeSubscriptions(TICDClientConn* client)
{
    // Sets the client's place in the lists from its type and present login state. It can be called
    // repeatedly: Join and Leave change nothing when the client already is where it belongs.
    if (client == nullptr) return;
    TRoutingHold routing(router_);  // an operator that joins gets the snapshot
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    TRealtimeLock guard(rt);
    const bool on = IsConnected(client) && LoginStateOf(client) == clfLoggedIn;
    switch (client->ClientType) {
    case ctAgent: {
        bool create = false, remove = false, read = false, write = false;
        if (on) {
            const std::string group = server_.GetClientPermissionGroup(client);
            // Only the read right matters for the wallboard list; the other three results are not
            // used. Without a permission group read stays false and the agent is taken off the
            // list.
            if (!group.empty()) server_.GetFeaturePermissions(group, "SUP.Quarn.Online.WALL", create, remove, read, write);
        }
        if (on && read) Join(rt.WallboardAgentSubscribers, client);
        else Leave(rt.WallboardAgentSubscribers, client);
        break;
    }
    case ctSupervisor:
        if (on) {
            Join(rt.SupervisorStatusSubscribers, client);
            Join(rt.SupervisorStatisticsSubscribers, client);
        } else {
            Leave(rt.SupervisorStatusSubscribers, client);
            Leave(rt.SupervisorStatisticsSubscribers, client);
        }
        break;
    case ctWallboard:
        if (on) Join(rt.WallboardSubscribers, client);
        else Leave(rt.WallboardSubscribers, client);
        break;
    case ctOperator:
        // The snapshot depends on Join reporting a new entry, so a repeated call for an operator
        // already listed does not send it again.
        if (!on) Leave(rt.OperatorSubscribers, client);
        else if (Join(rt.OperatorSubscribers, client)) SendBLFDeviceObject(client);
        break;
    default: break;
    }
}

// Works only on the bits that differ from the client's stored flags. With old 0x05 and new 0x41,
// changed is 0x44: the client leaves the 0x04 audience, joins the 0x40 audience, and its 0x01
// membership is not touched.
void TDeviceBroadcasts::BroadcastDP(TICDClientConn* client, int32_t flags)
{
    if (client == nullptr) return;
    TRoutingHold routing(router_);  // the joins' pictures read the router's devices and queues
    TICDRealtimeDetails& rt = *thread_.RealtimeDetails;
    TRealtimeLock guard(rt);
    try {
        const uint32_t old = static_cast<uint32_t>(client->BroadcastFlags);
        const uint32_t changed = old ^ static_cast<uint32_t>(flags);
        // Covers the seven audience bits. Higher bits have no list here, but are stored with the
        // flags all the same.
        for (int bit = 0x01; bit <= 0x40; bit <<= 1) {
            if ((changed & static_cast<uint32_t>(bit)) == 0) continue;
            TClientSubscriberList& audience = Audience(bit);
            if ((old & static_cast<uint32_t>(bit)) != 0) {
                Leave(audience, client);
                continue;
            }
            // These are the same lists that UpdateRealtimeSubscriptions fills by client type. An
            // operator already listed that way can set 0x04 without getting a second snapshot.
            if (!Join(audience, client)) continue;
            // Three audiences give a new subscriber a first picture at once; for the other four,
            // joining is all that happens here.
            if (bit == 0x01) PrepareGeneralServerInformation(client);
            if (bit == 0x04) SendBLFDeviceObject(client);
            if (bit == 0x40) PrepareInitialRealtimeAgentQueueInformation(client);
        }
        // Stored only after the loop. If a step throws, the old flags remain and the same request
        // works through the same bits again.
        client->BroadcastFlags = flags;
        Trace({"BroadcastDP", IPA(client), IPP(client), "UFlags:0x" + Hex8(changed),
               "SFlags:0x" + Hex8(static_cast<uint32_t>(flags))});
    } catch (...) {
        Failed({"BroadcastDP", ",", "Exception"}, "10388", "0", common::CurrentExceptionText(),
               ", IPA: " + client->IPAddress.str() + ", IPP: " + std::to_string(client->Port));
    }
}

void TDeviceBroadcasts::ICDConsolidatedInformationRequest(TICDClientConn* client, int32_t invokeId,
                                                          std::string_view record)
{
    if (client == nullptr) return;
    try {
        // The flags are the four bytes at offset 8, so 8 + 4 = 12 bytes is the shortest usable
        // record. A shorter one is answered with an error and changes no audience.
        if (record.size() < 12) {
            Fail(client, invokeId, common::ICDEC_UNKNOWN);
            return;
        }
        BroadcastDP(client, static_cast<int32_t>(common::GetUInt32(record, 8)));
        // Comes after BroadcastDP has returned, so pictures for newly joined audiences are handed
        // over before the confirmation.
        Confirm(client, invokeId);
    } catch (...) {
        Failed({"ICDConsolidatedInformationRequest", "Exception"}, "10382", "0", common::CurrentExceptionText(),
               ", IPA: " + client->IPAddress.str() + ", IPP: " + std::to_string(client->Port));
    }
}

// Connects the main service's hooks to this object. The lambdas keep a bare this pointer, so the
// object must live for as long as the hooks can be called.
void TDeviceBroadcasts::InstallHooks(TMainServiceHooks& hooks)
{
    hooks.BroadcastDeviceStatusChanges = [this] { PrepareDeviceStatusInformation(); };
    hooks.ResetDeviceStatusInformation = [this] { ResetDeviceStatusInformation(); };
    hooks.PrepareSystemStatusBroadcast = [this] { PrepareSystemStatusBroadcast(); };
    hooks.SendStatusStatisticsBroadcast = [this] { BroadcastStatusStatistics(); };
    hooks.SendAgentWallboardBroadcast = [this] { BroadcastAgentWallboard(); };
    hooks.SendWallboardBroadcast = [this] { BroadcastFullWallboard(); };
    hooks.SendFullStatisticsBroadcast = [this] { BroadcastFullStatistics(); };
    hooks.SummaryRefresh = [this] { SummaryRefresh(); };
    // Hands out the address of the member list itself, not a copy, so the caller sees later
    // changes to it.
    hooks.CTLinkTappers = [this] { return &CTLinkTappingClients; };
}

}  // namespace server
