// TDeviceBroadcasts: the caller look-up of a new call instance, the device
// information record (93) of park and agent devices, and the removal of a
// client's taps.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include <algorithm>

#include "Server/Source/broadcasts/BroadcastHelpers.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/telephony/ctlink/CTRecordText.h"
#include "common/ExceptionText.h"
#include "common/platform/cti/ttapi.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace server {

using namespace sessions;

namespace {

// The packet kind under which ContactLookup files the four contact packets it sets on a call.
constexpr int32_t PacketKindServer = 0;

// Both flags are read under the client's own lock, so they belong to the same moment. The answer
// is a snapshot: the client may log out or drop as soon as the lock is released.
// EnumerateParkDevice calls this with the connection list locked, which fixes the order as list
// first, then client.
bool TakesEventsAndLoggedIn(TICDClientConn* client)
{
    TLockHold clientHold(*client);
    const bool ok = client->Connected && client->LoginState == clfLoggedIn;
    clientHold.Release();
    return ok;
}

}  // namespace

// --- caller look-up -----------------------------------------------------------------

std::string TDeviceBroadcasts::AgentNameOfDevice(const std::string& number, bool& found)
{
    // Cleared first, so a number that matches no device, or a device without a logged-on agent,
    // reports false. CINE goes by this flag and not by the returned text, so an agent whose name
    // is empty still counts as found.
    found = false;
    TDeviceQueueList& devices = router_.DeviceList();
    TLockHold devicesHold(devices);
    std::string name;
    TDeviceQueueItem* device = devices.SearchDevice(number.c_str());
    // The order of the tests matters: each pointer is checked before the next test reads through
    // it. An unmonitored device or one of another class gives no name even when a client is logged
    // on to it.
    if (device != nullptr && device->MonitorInd && device->DeviceClass == dcAgent && device->LogonClient != nullptr &&
        device->LogonClient->Agent != nullptr) {
        found = true;
        // The name is copied into the local string while the device list is still locked, so the
        // caller holds a value that no longer depends on the device or its agent.
        name = device->LogonClient->Agent->Full_Name.str();
    }
    devicesHold.Release();
    return name;
}

// Tags both numbers of a call, each from its number table or else from an agent's device, and then
// attaches the contact. The contact step runs whether or not a tag was found. A number that
// neither source knows leaves its tag and reference fields as they were. An exception ends here
// and is reported, so it does not reach the call tracker.
void TDeviceBroadcasts::CINE(TICDCallInformation* info)
{
    if (info == nullptr) return;
    try {
        Trace({"CINE", "RouterEvent", "CLI\\DDI Tags", "CI:" + std::to_string(info->CallIdentifier), info->CallPort,
               info->CallCLI, info->CallDDI});
        TICDStaticDetails& statics = *thread_.StaticDetails;
        // The number table first; the agent's name only for a number it does not hold.
        bool found = false;
        if (statics.CLINumbers) {
            std::string reference, tag, refData;
            // The results go to locals and are copied to the call only on a hit, so a miss cannot
            // leave the call's fields half changed.
            if (statics.CLINumbers->GetNumberDetails(ExtractDialDigits(info->CallCLI), reference, tag, refData)) {
                info->CLIUniqueRef = reference;
                info->CallCLIRefData = refData;
                info->CallCLITag = tag;
                found = true;
            }
        }
        if (!found) {
            const std::string name = AgentNameOfDevice(info->CallCLI, found);
            if (found) {
                // The reference and its data belong to an entry of the number table. They are
                // cleared here because the name comes from a device instead, and values left from
                // an earlier number would otherwise stand beside it.
                info->CLIUniqueRef.clear();
                info->CallCLIRefData.clear();
                info->CallCLITag = name;
            }
        }
        // The flag is shared by both halves. Without this reset, a caller found above would
        // suppress the agent look-up for the called number whenever the number table has no answer
        // for it.
        found = false;
        if (statics.DDINumbers) {
            std::string reference, tag;
            if (statics.DDINumbers->GetNumberDetails(ExtractDialDigits(info->CallDDI), reference, tag)) {
                info->DDIUniqueRef = reference;
                info->CallDDITag = tag;
                found = true;
            }
        }
        if (!found) {
            const std::string name = AgentNameOfDevice(info->CallDDI, found);
            if (found) {
                // The called number has no reference data, so only its reference needs clearing.
                info->DDIUniqueRef.clear();
                info->CallDDITag = name;
            }
        }
        // The start-up chose the source under the routing lock, which this runs under.
        if (statics.CfgDetails->ContactDBType == cdbtPerson) CINEPersonLookup(info);
        else CINEQUARNContactLookup(info);
    } catch (...) {
        Failed({"CallInstanceNotifyEvent", "Exception"}, "1064", "0", common::CurrentExceptionText(),
               info->CallPort + "," + info->CallCLI + "," + info->CallDDI);
    }
}

void TDeviceBroadcasts::CINEPersonLookup(TICDCallInformation* info) { ContactLookup(info, true); }

void TDeviceBroadcasts::CINEQUARNContactLookup(TICDCallInformation* info) { ContactLookup(info, false); }

// Common body of the two look-ups; the flag selects which source's answers are read from the cache
// and the names used in the trace and the error report. It only reads what PrefetchContacts
// stored, so its result depends on that having run for the same number.
void TDeviceBroadcasts::ContactLookup(TICDCallInformation* info, bool person)
{
    if (info == nullptr) return;
    try {
        // Inbound by the caller's number, outbound by the number called. A
        // number holding a letter reaches the look-up whole; the look-up
        // quotes it. The answer is the one the driver's thread filled for
        // the event that brought the number: no database on this thread.
        const std::string digits = ExtractDialDigits(info->CallType ? info->CallCLI : info->CallDDI);
        TContactLookupCache::TAnswer answer;
        // The key must be built from the same parts as in PrefetchContacts, with CallOrigin
        // standing where that method passes its by-extension flag. Changing one side alone would
        // make the look-ups miss.
        const std::string cacheKey = TContactLookupCache::KeyOf(person, info->CallOrigin, digits);
        // Two different things are told apart: answered means the cache holds a reply for the
        // number, while answer.Found means the reply names a contact. Empty digits are not looked
        // up, since PrefetchContacts stores nothing for them.
        const bool answered = !digits.empty() && contactAnswers_.Find(cacheKey, answer);
        if (!answered || !answer.Found) {
            // The contact is the number's as it is now: a call looked up again
            // because its number changed (the consultation call of a transfer
            // takes the caller's number) keeps none of the number it had, or
            // the operator who transferred it would be named as the caller.
            // Left as it is while the number's answer is not known.
            if (answered || digits.empty()) info->ForgetContact();
            return;
        }
        // These are references into the local answer, valid only until this method returns.
        const std::string& key = answer.Key;
        const std::string& first = answer.FirstName;
        const std::string& last = answer.LastName;
        const std::string& company = answer.Company;
        Trace({person ? "CINE.PersonLookup" : "CINE.QUARNContactLookup", "CI:" + std::to_string(info->CallIdentifier),
               info->CallPort, "CLI:" + info->CallCLI, "DDI:" + info->CallDDI, "PID:" + key,
               first + "," + last + "," + company});
        TICDCallDataPacketList& packets = info->Packets();
        packets.SetPacket(PacketKindServer, PacketLabelContactID, key);
        packets.SetPacket(PacketKindServer, PacketLabelFirstName, first);
        packets.SetPacket(PacketKindServer, PacketLabelLastName, last);
        packets.SetPacket(PacketKindServer, PacketLabelCompany, company);
    } catch (...) {
        Failed({person ? "CallInstancePersonLookup" : "CallInstanceQuarnLookup", "Exception"},
               person ? "1064" : "1066.1", "PL", common::CurrentExceptionText(),
               info->CallPort + "," + info->CallCLI + "," + info->CallDDI);
    }
}

// The database's summaries are refreshed before the held answers are dropped. In the opposite
// order, a prefetch running between the two steps could read the old summaries and store them
// again after the invalidation.
void TDeviceBroadcasts::ContactsChanged()
{
    if (TICDDatabases* db = thread_.Databases.get()) db->Lookups.ContactSummariesChanged();
    contactAnswers_.Invalidate();
}

// Fills the cache that ContactLookup reads, in three steps: collect the distinct questions the
// record raises, let the cache say which are wanted, then run those look-ups and store the
// results. The database work is done here so that the routing thread need not wait for it.
void TDeviceBroadcasts::PrefetchContacts(const TTAPILineEvent& record)
{
    // Declared outside the try so that the handler at the end can name the source whose look-up
    // was running.
    bool person = false;
    try {
        TICDDatabases* db = thread_.Databases.get();
        if (db == nullptr) return;
        // The start-up chooses the source under the routing lock, which this
        // thread never takes; the outside database is connected only when
        // it is the source.
        const bool personConnected = db->ContactConnection.load() != nullptr;
        // One time serves both the question to the cache and the storing, however long the
        // look-ups take.
        const auto now = TContactLookupCache::TClock::now();
        // The routing thread decides later whether the call is internal
        // (by extension) or not: both answers are filled.
        struct TAsk {
            std::string Digits;
            bool Person;
            bool ByExtension;
        };
        // The two vectors run in parallel: asks[i] holds the arguments for the look-up whose key
        // and answer are in fills[i]. They must be appended to together.
        std::vector<TAsk> asks;
        std::vector<TContactLookupCache::TFill> fills;
        for (const std::string& number : {RecordText(record.CLI, 64), RecordText(record.DDI, 64)}) {
            std::string digits = ExtractDialDigits(number);
            if (digits.empty()) continue;
            for (const bool source : {false, true}) {
                if (source && !personConnected) continue;
                for (const bool byExtension : {true, false}) {
                    // With caller 100, called number 200 and the person source connected, this
                    // yields 2 x 2 x 2 = 8 keys. If both numbers are 100 the second pass adds none
                    // and 4 remain; without the person source, two different numbers also give 4.
                    std::string key = TContactLookupCache::KeyOf(source, byExtension, digits);
                    // A caller's number that is also the number called is asked once.
                    if (std::any_of(fills.begin(), fills.end(), [&](const auto& f) { return f.Key == key; }))
                        continue;
                    fills.push_back({std::move(key), {}});
                    asks.push_back({digits, source, byExtension});
                }
            }
        }
        if (fills.empty()) return;
        // Marks the fills that need a look-up. The generation is taken before the database is read
        // and handed back with the answers, so the cache can tell whether the contacts changed in
        // the meantime.
        const uint64_t generation = contactAnswers_.Wanted(fills, now);
        // What was found before a look-up that throws is kept.
        try {
            for (size_t i = 0; i < fills.size(); ++i) {
                TContactLookupCache::TFill& fill = fills[i];
                if (!fill.Wanted) continue;
                const TAsk& ask = asks[i];
                // Set before the call, so that a look-up that throws is reported under its own
                // source.
                person = ask.Person;
                TContactLookupCache::TAnswer& a = fill.Answer;
                const TLookupOutcome outcome =
                    person ? db->Lookups.PersonLookup(ask.Digits, ask.ByExtension, a.Key, a.FirstName, a.LastName,
                                                      a.Company)
                           : db->Lookups.ContactSummaryLookup(ask.Digits, ask.ByExtension, a.Key, a.FirstName,
                                                              a.LastName, a.Company);
                // A look-up that could not run says nothing about the caller:
                // nothing is held for it, an answer held from before stays, and
                // the next event asks again.
                if (outcome == TLookupOutcome::Failed) continue;
                a.Found = outcome == TLookupOutcome::Found;
                // Set for a definite "not found" as well. Such an answer is stored with Found
                // false, and ContactLookup then forgets the call's old contact instead of leaving
                // it in place.
                fill.Got = true;
            }
        } catch (...) {
            // Only fills marked as got carry an answer; the one that threw and those after it are
            // not marked. The exception is passed on so that the outer handler reports it.
            contactAnswers_.StoreGot(fills, now, generation);
            throw;
        }
        contactAnswers_.StoreGot(fills, now, generation);
    } catch (...) {
        Failed({person ? "CallInstancePersonLookup" : "CallInstanceQuarnLookup", "Exception"},
               person ? "1064" : "1066.1", "PL", common::CurrentExceptionText(),
               RecordText(record.Device) + "," + RecordText(record.CLI, 64) + "," + RecordText(record.DDI, 64));
    }
}

// --- device information ---------------------------------------------------------------

std::string TDeviceBroadcasts::DeviceStatusRecord(TDeviceQueueItem* device, int32_t invokeId)
{
    // The header is written after the fill, so the first eight bytes hold the record number, the
    // data code and the invoke identifier whatever the fill put there.
    std::string record;
    TClientSessions::FillDeviceStatus(record, device);
    common::PutUInt16(record, 0, 93);
    common::PutUInt16(record, 2, common::rscData);
    common::PutUInt32(record, 4, static_cast<uint32_t>(invokeId));
    return record;
}

// Sends one park device's state to the logged-in agents and operators. The record is built once,
// before the list is locked, so the recipients share the same bytes and invoke identifier.
void TDeviceBroadcasts::EnumerateParkDevice(TDeviceQueueItem* device)
{
    if (device == nullptr) return;
    TICDClientConnList& list = *thread_.RealtimeDetails->ClientConnections;
    try {
        const std::string record = DeviceStatusRecord(device, NextInvoke());
        // Held across the sends, so the list cannot change under the index while the clients are
        // walked.
        TLockHold listHold(list);
        for (int i = 0; i < list.Count(); ++i) {
            TICDClientConn* c = list.Items(i);
            // The client type is tested before TakesEventsAndLoggedIn, so clients of other types
            // are passed over without taking their lock.
            if (c == nullptr || !IsAgentOrOperator(c->ClientType) || !TakesEventsAndLoggedIn(c)) continue;
            common::FireEvent(Sends.ToClient, c, record);
        }
    } catch (...) {
        Failed({"EnumerateParkDevice", "Exception"}, "10802", "1", common::CurrentExceptionText(), device->Number());
    }
}

// The counterpart of EnumerateParkDevice: one client receives the state of the whole park pool,
// joined into a single message.
void TDeviceBroadcasts::EnumerateParkDevices(TICDClientConn* client)
{
    if (client == nullptr || !TakesEventsAndLoggedIn(client)) return;
    TDeviceDistributionList& pool = router_.ResourcePool().Pool(TResourcePool::Park);
    try {
        // One invoke identifier for every record of the message.
        const int32_t invoke = NextInvoke();
        std::string stream;
        {
            // The pool is locked only while the records are built; the send comes after the
            // release. An empty pool leaves the stream empty and nothing is sent.
            TLockHold poolHold(pool);
            for (int32_t i = 0; i < pool.Count(); ++i) stream += DeviceStatusRecord(pool.Item(i), invoke);
        }
        if (!stream.empty()) common::FireEvent(Sends.ToClient, client, stream);
    } catch (...) {
        Failed({"EnumerateParkDevices", "Exception"}, "10802", "2", common::CurrentExceptionText(), "");
    }
}

// Offers one record to three audiences: the client, those tapping its agent, and the general
// broadcast. A client that is not logged in stops all three.
void TDeviceBroadcasts::PostDeviceFeatureInformation(TICDClientConn* client, TDeviceQueueItem* device)
{
    if (client == nullptr || LoginStateOf(client) != clfLoggedIn) return;
    try {
        const std::string record = DeviceStatusRecord(device, NextInvoke());
        // Being connected matters only for the direct send. A client that is logged in but not
        // connected is skipped here, while the tappers and the general broadcast still get the
        // record.
        if (IsConnected(client)) common::FireEvent(Sends.ToClient, client, record);
        if (client->Agent != nullptr && client->Agent->TappingConnections.Count() > 0)
            common::FireEvent(Sends.Tappers, client->Agent->TappingConnections, record);
        common::FireEvent(Sends.GeneralBroadcast, record);
    } catch (...) {
        Failed({"PostDeviceFeatureInformation", "Exception"}, "10801", "0", common::CurrentExceptionText(),
               "D:" + (device != nullptr ? device->Number() : std::string()));
    }
}

// Marks the device's broadcast item as changed first and then sends the new state at once to those
// concerned.
void TDeviceBroadcasts::DeviceFeatureNE(TDeviceQueueItem* device, common::TDateTime)
{
    if (device == nullptr) return;
    try {
        Trace({"DeviceFeatureNE", "RouterEvent", device->Number() + "\"\""});
        {
            // The block limits the broadcast list's lock to setting the flag, so it is not held
            // during the sends below, which take other locks.
            TDeviceBroadcastList& list = *thread_.RealtimeDetails->DeviceBroadcasts;
            TLockHold listHold(list);
            if (device->BroadcastItem != nullptr) device->BroadcastItem->InformationChanged = 1;
        }
        // Read once, so the null test and the call below use the same pointer.
        TICDClientConn* client = device->LogonClient;
        if (device->DeviceClass == dcAgent && client != nullptr) PostDeviceFeatureInformation(client, device);
        // This test is independent of the agent test above: a device that is both an agent's and a
        // park device is sent by both routes.
        if ((device->DeviceKinds & dtPark) != 0) EnumerateParkDevice(device);
    } catch (...) {
        Failed({"DeviceFeatureNotifyEvent", "Exception"}, "1080", "0", common::CurrentExceptionText(),
               device->Number());
    }
}

// --- removal of a client's taps ----------------------------------------------------------

bool TDeviceBroadcasts::RemoveAllTappedDeviceLinksFromClient(TICDClientConn* client)
{
    // No client means nothing to remove, which is not a failure: the result is true only when an
    // exception broke off the walk.
    if (client == nullptr) return false;
    TGenericObjectList<void>& tapped = client->TappedObjects;
    try {
        Trace({"RemoveTappedDevices", IPA(client), IPP(client)});
        {
            TLockHold tappedHold(tapped);
            // Walked from the end because entries are deleted on the way. With three entries,
            // deleting index 1 moves the last one down to 1, but that one has already been
            // visited; a forward walk would skip it.
            for (int i = tapped.Count() - 1; i >= 0; --i) {
                const std::string key = tapped.KeyAt(i);
                void* object = tapped.GetObjectAt(i);
                // The link tap is an entry with a fixed key and the router as its object. Both
                // must match before it is taken as one, as the key alone could not prove what the
                // untyped pointer refers to.
                if (key == CTLinkTapKey && object == static_cast<void*>(&router_)) {
                    tapped.DeleteAt(i);
                    CTLinkTappingClients.RemovePointer(client);
                    Trace({"RemoveTappedDevices", IPA(client), IPP(client), CTLinkTapKey});
                    continue;
                }
                // A device entry is the router's device of that number.
                TDeviceQueueItem* device = router_.DeviceList().FindDevice(key.c_str());
                // The list also holds agents and queues, under keys that might equal a device
                // number. Comparing the pointers settles which kind the entry is; others stay for
                // the agent and queue walks.
                if (device == nullptr || static_cast<void*>(device) != object) continue;
                tapped.DeleteAt(i);
                // A tap is recorded on both sides, so the client is also taken out of the device's
                // own list of tappers; otherwise the device would keep a pointer to it.
                broadcasts::RemoveTapper(device->TappingClients, client);
                Trace({"RemoveTappedDevices", IPA(client), IPP(client), key});
            }
        }
        return false;
    } catch (...) {
        Trace({"RemoveAllTappedDeviceLinksFromClient", ",", "Exception", common::CurrentExceptionText()});
        return true;
    }
}

bool TDeviceBroadcasts::RemoveAllTappedAgentLinksFromClient(TICDClientConn* client)
{
    if (client == nullptr) return false;
    TGenericObjectList<void>& tapped = client->TappedObjects;
    TICDAgentList* agents = thread_.StaticDetails->AgentList.get();
    // Without an agent list no entry can be recognised as an agent, so the taps are left
    // untouched.
    if (agents == nullptr) return false;
    try {
        Trace({"RemoveAllTappedAgentLinksFromClient", IPA(client), IPP(client)});
        {
            TLockHold tappedHold(tapped);
            for (int i = tapped.Count() - 1; i >= 0; --i) {
                const std::string key = tapped.KeyAt(i);
                TICDAgentDetails* agent = agents->FindAgent(key);
                // As in the device walk, the key only finds a candidate; the entry is an agent's
                // tap only if the stored pointer is that same agent.
                if (agent == nullptr || static_cast<void*>(agent) != tapped.GetObjectAt(i)) continue;
                // A client absent from the agent's list means the two sides disagreed. That is
                // traced, and the client's entry is still deleted below.
                if (!agent->TappingConnections.RemovePointer(client))
                    Trace({"RemoveAllTappedAgentLinksFromClient", "Error", "AUR:" + key,
                           "AT:" + agent->Login_Type.str()});
                tapped.DeleteAt(i);
            }
        }
        return false;
    } catch (...) {
        Trace({"RemoveAllTappedAgentLinksFromClient", ",", "Exception", common::CurrentExceptionText()});
        return true;
    }
}

// Must follow the device and agent walks, because it ends by emptying the whole list. Run earlier,
// it would discard entries those walks need to find the devices and agents that still list this
// client.
bool TDeviceBroadcasts::RemoveAllTappedQueueLinksFromClient(TICDClientConn* client)
{
    if (client == nullptr) return false;
    TGenericObjectList<void>& tapped = client->TappedObjects;
    TICDQueueList* queues = thread_.StaticDetails->QueueList.get();
    try {
        Trace({"RemoveAllTappedQueueLinksFromClient", IPA(client), IPP(client)});
        {
            TLockHold tappedHold(tapped);
            // Nothing is deleted inside the loop, so a forward walk visits each entry. Without a
            // queue list the loop is skipped, but the list is still cleared.
            for (int i = 0; queues != nullptr && i < tapped.Count(); ++i) {
                const std::string key = tapped.KeyAt(i);
                TICDQueueDetails* queue = queues->FindQueue(key);
                if (queue == nullptr || static_cast<void*>(queue) != tapped.GetObjectAt(i)) continue;
                if (!queue->TappingConnections.RemovePointer(client))
                    Trace({"RemoveAllTappedQueueLinksFromClient", "Error", "QUR:" + key,
                           "QName:" + queue->Queue_Name.str()});
            }
            // The last walk: the client taps nothing afterwards.
            tapped.ClearObjects();
        }
        return false;
    } catch (...) {
        Trace({"RemoveAllTappedQueueLinksFromClient", ",", "Exception", common::CurrentExceptionText()});
        return true;
    }
}

}  // namespace server
