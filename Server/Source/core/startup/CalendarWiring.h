// The start-up's part of the calendar client: the calendar hooks of the main
// service thread (start and stop on the application thread, the "|CL|"
// trace switch, a changed calendar server setting, a contact's mailbox
// address amended or deleted), the calendar changes sent to the clients as
// record changes, and the answer to the clients' calendar fetches (request
// 60, kinds 51 to 54).
//
// The hooks object is made once, by whichever thread needs it first (the
// application thread's start, or a client's read thread amending a contact
// before it), and lives as long as this object; other threads see it
// through Hooks().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDClientConn;
class TICDMainServiceThread;
class TICDServer;
struct TMainServiceHooks;

namespace calendar {
class TVexaCalendarHooks;
}

class TCalendarWiring {
public:
    TCalendarWiring();
    ~TCalendarWiring();
    TCalendarWiring(const TCalendarWiring&) = delete;
    TCalendarWiring& operator=(const TCalendarWiring&) = delete;

    // Fills the calendar hooks; the calendar trace switch goes in front of
    // the hook's previous work.
    void Install(TMainServiceHooks& hooks);
    // Where the calendar changes go to the clients (first and second
    // reference, kind 1 new / 2 update / 3 delete, element type 51 to 53);
    // set before the calendar client starts.
    using TRecordChangeBroadcast =
        std::function<void(const std::string& first, const std::string& second, int32_t kind, int32_t element)>;
    void SetRecordChangeBroadcast(TRecordChangeBroadcast broadcast);
    // The calendar server's name or port changed (the service port's
    // registry commit, on the thread that wrote them): the client takes
    // them and starts, stops or reconnects.
    void ServerChanged();
    // The fetch of one client: confirmation and stream, or a failure.
    // The reference is the server's current primary reference (the
    // dispatcher calls on the read thread right after parsing).
    void Request(TICDServer& server, TICDClientConn* connection, int32_t invokeId, std::string_view fixedPart);
    // Null until the hooks object is made.
    calendar::TVexaCalendarHooks* Hooks() const { return published_.load(); }
    // The calendar client has its download and runs; any thread.
    bool Running() const;

private:
    // Makes the hooks object unless it exists; null when the thread has no
    // application loop or configuration to give it.
    calendar::TVexaCalendarHooks* Create(TICDMainServiceThread& thread);
    // Copies the server's name and port from the configuration; the calendar
    // threads read the copy, never the configuration's text that the
    // service port rewrites. Under createLock_.
    void TakeServerSetting();

    TRankedMutex<TLockRank::CalendarCreate> createLock_;
    TICDMainServiceThread* thread_ = nullptr;
    std::shared_ptr<calendar::TVexaCalendarHooks> hooks_;
    std::atomic<calendar::TVexaCalendarHooks*> published_{nullptr};
    std::atomic<bool> logOn_{false};
    TRecordChangeBroadcast recordChange_;
    mutable std::mutex settingsLock_;  // never held while another is taken
    std::string serverName_;
    uint16_t serverPort_ = 0;
};

}  // namespace server
