// Test support: the presence manager against the real routing engine
// (recording CTI driver, the CT link's redirect request) with a recording
// presence provider and recording database seams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/presence/TPresenceManager.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server::presencetest {

using server::testing::TRoutingFixture;

// What the server called on the provider, one line per call.
class TRecordingProvider : public IPresenceProvider {
public:
    // The calls go to the caller's vector, which must outlive this object; connects is what
    // SetProviderState reports as connected.
    explicit TRecordingProvider(std::vector<std::string>& calls, bool connects = true) : calls_(calls), connects_(connects)
    {
    }
    int32_t UpdateStatusReason(const TPresenceStatusReason& r) override
    {
        return Call("UpdateStatusReason(" + r.Presence_Status_Ref + "," + r.Presence_Status_Type + "," + r.DND + "," +
                    r.Allow_FFT + ")");
    }
    int32_t RemoveStatusReason(const std::string& ref) override { return Call("RemoveStatusReason(" + ref + ")"); }
    int32_t UpdateContactStatus(const TPresenceContactStatus& s) override
    {
        // Contact C1 at 2001 with status PS2 and its own number 2500 gives
        // "UpdateContactStatus(C1,2001,FirstC1,PS2,2500)". Other fields are not recorded, so a
        // test cannot check them here.
        return Call("UpdateContactStatus(" + s.ContactRef + "," + s.ContactDN + "," + s.ContactFirstName + "," +
                    s.StatusRef + "," + s.DefaultContactNo + ")");
    }
    int32_t RemoveContactStatus(const std::string& ref) override { return Call("RemoveContactStatus(" + ref + ")"); }
    int32_t SetProviderState(int32_t state, bool& connected) override
    {
        // The result is 0 either way: a refused connection shows only in the flag.
        connected = connects_;
        return Call("SetProviderState(" + std::to_string(state) + ")");
    }
    int32_t SetConfigurationProperty(int32_t property, const std::string& value) override
    {
        return Call("SetConfigurationProperty(" + std::to_string(property) + "," + value + ")");
    }
    // Raises no events, so a test calls the manager's OnSetContactStatus or OnGetContactStatus
    // itself.
    void Dispatch() override {}

private:
    int32_t Call(const std::string& text)
    {
        calls_.push_back(text);
        return 0;
    }
    std::vector<std::string>& calls_;
    bool connects_;
};

// Points the manager's outgoing calls at recorders, except redirects, which go through the real
// link and router to the recording driver. A test may replace any of the callbacks after
// construction.
struct TPresenceRig {
    TPresenceRig()
    {
        f.Initialize();
        link = std::make_unique<TICDCTLink>(*f.Env);
        f.Env->CTLinkUp.store(true);
        manager = std::make_unique<TPresenceManager>(f.Details, f.Env.get());
        // Trace lines can come from any thread that calls the manager, so this recorder takes the
        // lock; the other recorders do not and expect one thread at a time.
        manager->OnTrace = [this](const std::string& line) {
            std::scoped_lock guard(lock);
            trace.push_back(line);
        };
        manager->OnRunError = [this](const std::string& code, const std::string& sub, const std::string& description,
                                     const std::string&) { errors.push_back(code + "/" + sub + "/" + description); };
        manager->RuntimeAutoRedirect = [this](TDeviceQueueItem* device, bool on, const std::string& destination) {
            link->RuntimeAutoRedirect(device, on, destination);
        };
        // Events are kept, not run: a test passes the item's PresenceRequest to
        // ProcessPresenceEvent when it wants the event handled.
        manager->PostRuntimeEvent = [this](std::unique_ptr<TRuntimeTimerEventItem> item) { posted.push_back(std::move(item)); };
        manager->BroadcastServiceStatus = [this](bool up) { broadcasts.push_back(up); };
        // Each start gets a new provider, but all of them append to providerCalls, so the calls of
        // a restart follow those of the start before it.
        manager->CreateProvider = [this]() -> std::unique_ptr<IPresenceProvider> {
            if (!providerLoads) return nullptr;
            return std::make_unique<TRecordingProvider>(providerCalls);
        };
        manager->WriteContactStatus = [this](std::unique_ptr<TContactStatusUpdates> row) {
            // For example "insert CS101 PS1 2500". The row is recorded before the result is given,
            // so a write made to fail still shows up in rows.
            rows.push_back(std::string(row->UpdateType == dbInsert ? "insert " : row->UpdateType == dbUpdate ? "update " : "delete ") +
                           row->Contact_Status_Ref.str() + " " + row->Presence_Status_Ref.str() + " " +
                           row->Default_Contact_No.str());
            return writes;
        };
        // Counts up before use, so the first reference is "CS101"; with references off the empty
        // string says that none can be had.
        manager->NextContactStatusReference = [this] { return references ? "CS" + std::to_string(++nextReference) : std::string(); };
        manager->ContactStatusChanged = [this](const std::string& ref, const std::string& contact, uint16_t kind) {
            notices.push_back(ref + "/" + contact + "/" + std::to_string(kind));
        };
        manager->Now = [this] { return now; };
        // The last resort of a redirect: 8000 applies when the status has no usable number of its
        // own and the region has no voicemail.
        f.Details.Voice_Mail_FWD_Dest = "8000";
        f.Details.External_Prefix = "9";
    }
    ~TPresenceRig()
    {
        // The recorders write to members declared after manager, which would be destroyed before
        // it; resetting the manager first keeps them alive for whatever it still reports, and the
        // link outlives its last redirect.
        manager.reset();
        link.reset();
    }

    TPresenceStatus* Definition(const std::string& ref, const std::string& autoRedirect, const std::string& type = "USER")
    {
        auto p = std::make_unique<TPresenceStatus>();
        p->Presence_Status_Ref = ref;
        p->Presence_Status_Type = type;
        p->Auto_Redirect = autoRedirect;
        // Taken before the move: the list owns the definition from then on, and the caller only
        // borrows it.
        TPresenceStatus* raw = p.get();
        f.Details.PresenceStatusList->AddOrReplaceObject(ref, std::move(p));
        return raw;
    }
    // A directory entry of the contact at the extension, with a monitored
    // router device.
    TExtensionDirectoryNode* Entry(const std::string& contact, const std::string& extension, const std::string& region = "")
    {
        auto node = std::make_unique<TExtensionDirectoryNode>(contact);
        node->Extension = extension;
        // This property is the contact's first name, so C1 becomes "FirstC1" in the provider's
        // calls.
        node->Properties[0].Property_Data = "First" + contact;
        // Must equal the ref given to Region() for that region's voicemail to be found; empty
        // means no region.
        node->PropertyPair("CPN000043")->Property_Data = region;
        TExtensionDirectoryNode* raw = node.get();
        f.Details.ExtensionDirectory->AddNode(std::move(node), true);
        f.Device(extension)->MonitorInd = true;
        return raw;
    }
    // Sets the status up directly in memory, not through OnSetContactStatus, so no row or notice
    // is recorded for it. The definition and entry must already exist.
    TContactStatus* Status(const std::string& ref, TExtensionDirectoryNode* entry, TPresenceStatus* definition,
                           const std::string& defaultNumber = "")
    {
        auto s = std::make_unique<TContactStatus>();
        s->Contact_Status_Ref = ref;
        s->Contact_Unique_Ref = entry->Contact_Unique_Ref;
        s->Presence_Status_Ref = definition->Presence_Status_Ref.str();
        s->Default_Contact_No = defaultNumber;
        s->PresenceStatus = definition;
        TContactStatus* raw = s.get();
        // The definition's list gets the bare pointer while ContactStatusList takes ownership
        // below; moving the unique_ptr leaves the object where it is, so both links stay valid.
        definition->ContactStatuses.AddOrReplaceObject(ref, raw);
        raw->LinkDirectoryEntry(entry);
        f.Details.ContactStatusList->AddOrReplaceObject(ref, std::move(s));
        return raw;
    }
    // This voicemail comes before the site's 8000 when a status has no number of its own.
    void Region(const std::string& ref, const std::string& voicemail)
    {
        auto r = std::make_unique<TDirectoryRegion>();
        r->Dir_Region_Ref = ref;
        r->Voicemail_Dest = voicemail;
        f.Details.DirectoryRegionList->AddOrReplaceObject(ref, std::move(r));
    }
    // The forwarding requests the driver received since the last call.
    std::vector<std::string> Forwards()
    {
        // Redirects are only posted to the router, so it needs a pass before the driver's calls
        // are read.
        f.Pass();
        std::vector<std::string> result;
        const auto calls = f.Driver->Calls();
        for (size_t i = seen; i < calls.size(); ++i)
            if (calls[i].rfind("SetForward", 0) == 0) result.push_back(calls[i]);
        // Moves past every call, not just the forwards: with 7 seen and 10 recorded, entries 7 to
        // 9 are searched and the next search starts at 10.
        seen = calls.size();
        return result;
    }
    bool Traced(const std::string& text)
    {
        std::scoped_lock guard(lock);
        // Matches any part of a line, over everything traced since the rig was made.
        return std::any_of(trace.begin(), trace.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Declared first and so destroyed last: the link and the manager refer to its environment and
    // details.
    TRoutingFixture f;
    std::unique_ptr<TICDCTLink> link;
    std::unique_ptr<TPresenceManager> manager;
    std::mutex lock;
    std::vector<std::string> trace, errors, providerCalls;
    std::vector<std::unique_ptr<TRuntimeTimerEventItem>> posted;
    std::vector<bool> broadcasts;
    std::vector<std::string> rows, notices;
    // Set to false to make the row write fail or leave no reference to be had.
    bool writes = true, references = true;
    int nextReference = 100;
    double now = 46000.5;  // noon
    bool providerLoads = true;
    size_t seen = 0;
};

}  // namespace server::presencetest
