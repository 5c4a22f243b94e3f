// TVexaCalendarHooks: the main service thread's side of the calendar client.
// It creates, starts, stops and frees the calendar client, reports its state
// to the clients as the "EXCHANGE" service, links the contacts' mailbox
// addresses (the configuration's mailbox list) to the calendar profiles,
// passes calendar changes on to the clients, keeps the mailbox list in step
// with amended and deleted contact items, and answers the clients' calendar
// fetches.
//
// A mailbox object refers to a small profile record (the model's
// TVexaProfileInfo: reference and address) that this object owns per
// profile; the mailbox objects and those records change only under the
// calendar data lock held exclusively, and a fetch reads them under it held
// shared. Every mailbox object that refers to a profile is released before
// the profile goes.
#pragma once

#include "Server/Source/calendar/TVexaClientEX.h"
#include "Server/Source/calendar/VexaFetches.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "Server/Source/model/TVexaProfileInfo.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include "Server/Source/model/TRankedMutex.h"

namespace server::calendar {

using TMailboxList = TGenericObjectList<TMailboxAddressObject, TOwnership::Owns>;

// Calendar client status of the main service thread.
enum TCalendarClientStatus : uint8_t { ccsNone, ccsInitialising, ccsRunning, ccsStopping, ccsStopped };

class TVexaCalendarHooks {
public:
    struct TSeams {
        std::function<TVexaSettings()> Settings;
        // The service status record to every logged-on client.
        std::function<void(const std::string& service, int32_t status)> BroadcastServiceStatus;
        // The record change record (first and second reference, kind 1 new /
        // 2 update / 3 delete, element type) to every permitted client.
        std::function<void(const std::string& first, const std::string& second, int32_t kind, int32_t element)>
            BroadcastRecordChange;
        // The main trace; empty while main logging is off.
        std::function<void(const std::string& text)> MainTrace;
        // The error file (code, sub-code, description, information).
        std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> RunError;
        // Fetch 51's contact addresses.
        std::function<bool(const std::string& reference, std::vector<std::pair<std::string, std::string>>& pairs)>
            ContactMailboxes;
    };

    TVexaCalendarHooks(common::IMessageLoop& appLoop, TMailboxList* mailboxes, TSeams seams, bool startThread = true);
    ~TVexaCalendarHooks();
    TVexaCalendarHooks(const TVexaCalendarHooks&) = delete;
    TVexaCalendarHooks& operator=(const TVexaCalendarHooks&) = delete;

    // Application thread.
    void StartVexaCalendarClient();
    void StopVexaCalendarClient();
    // The calendar trace writer ("|CL|" lines); empty unwires it. Any thread.
    void SetCalendarTrace(std::function<void(const std::string& text)> writer);
    // A calendar server setting changed (the service port's commit).
    void CalendarServerChanged();

    // The clients' calendar fetch: 0 with the stream to send after the
    // confirmation, or the failure code (112 while not running).
    int32_t ConfigurationRequest(const TVexaFetchRequest& request, std::string& stream);

    // Contact items of the mailbox property (addresses lower-cased and
    // trimmed by the caller); any thread.
    void VexaAmmendContactWithProfile(const std::string& contactRef, const std::string& address);
    void VexaDeleteContactWithProfile(const std::string& address);

    TCalendarClientStatus CalendarClientStatus() const { return status_.load(); }
    // Reads the client's counts under its data lock; false while there is none.
    template <class F>
    bool WithClient(F&& f)
    {
        std::shared_lock guard(clientLock_);
        if (!client_) return false;
        f(*client_);
        return true;
    }

private:
    void StatusNotify(TVexaServiceStatus status);
    void ConfigEvent(TVexaConfigType type, TVexaConfigSubType sub, const std::shared_ptr<void>& data);
    void ChangeEvent(TVexaConfigType type, TVexaConfigSubType sub, const std::shared_ptr<void>& data);
    // Under the data lock held exclusively.
    bool LinkMailbox(const TVexaProfileInfoEx& profile);
    bool UnlinkProfile(const std::string& profileRef);
    void UnlinkAll();
    void Trace(std::initializer_list<std::string> fields);
    void CalendarTrace(const std::string& text);
    void Error(const std::string& code, const std::string& sub, const std::string& desc, const std::string& info);

    common::IMessageLoop& appLoop_;
    TMailboxList* mailboxes_;
    TSeams seams_;
    bool startThread_;
    std::atomic<TCalendarClientStatus> status_{ccsNone};

    // Guards the pointer: start and stop change it, the hooks and fetches of
    // other threads use it. Taken before the client's own locks.
    mutable server::TRankedSharedMutex<server::TLockRank::CalendarHooks> clientLock_;
    std::unique_ptr<TVexaClientEX> client_;
    // The profile records the mailbox objects refer to, by profile reference.
    std::map<std::string, std::unique_ptr<server::TVexaProfileInfo>> seeds_;
    TRankedMutex<TLockRank::SharedOnly> traceLock_;  // the trace writer runs under it
    std::function<void(const std::string& text)> calendarTrace_;
};

}  // namespace server::calendar
