// The start-up's part of the calendar client: the calendar hooks of the main
// service thread (start and stop on the application thread, the "|CL|"
// trace switch, a changed calendar server setting) and the answer to the
// clients' calendar fetches (request 60, kinds 51 to 54).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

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
    // The fetch of one client: confirmation and stream, or a failure.
    // The reference is the server's current primary reference (the
    // dispatcher calls on the read thread right after parsing).
    void Request(TICDServer& server, TICDClientConn* connection, int32_t invokeId, std::string_view fixedPart);
    calendar::TVexaCalendarHooks* Hooks() const { return hooks_.get(); }

private:
    void Create(TICDMainServiceThread& thread);

    TICDMainServiceThread* thread_ = nullptr;
    std::shared_ptr<calendar::TVexaCalendarHooks> hooks_;
    bool logOn_ = false;
};

}  // namespace server
