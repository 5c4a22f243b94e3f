// TPresenceSim: the simulated presence status manager behind the exports of
// common/platform/presence/pscm.h. It keeps what the server hands it
// (provider state, configuration properties, status definitions, contact
// statuses) and raises the events a test or a demo user asks for on a Unix
// control socket (the simulated PBX's line syntax,
// tools/ctisim/protocol/TCtiSimLine.h).
//
// One object at a time (Instance()). The control socket is served on a
// thread of the library's own while an object exists. A "set", "get" or
// "log" command queues its event and waits for the server's answer: the
// event is raised only inside Dispatch, on the server's thread that calls
// it; one not taken in time is withdrawn. The state is guarded by one mutex,
// never held while an event runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/presence/pscm.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

namespace presencesim {

class TPresenceSim {
public:
    static TPresenceSim& Instance();
    ~TPresenceSim();

    // ---- exports
    PSCMObject* Create();
    void Free(PSCMObject* object);
    void SetEvents(PSCMObject* object, const PSCMEvents* events, void* context);
    void Dispatch(PSCMObject* object);
    struct TReason {
        std::string Type, Name, DND, AllowFFT, ExpiryDate, ExpiryTime, DefaultContactNo;
        int32_t DisplaySeq = 0, Priority = 0;
    };
    int32_t UpdateStatusReason(PSCMObject* object, const std::string& ref, TReason reason);
    int32_t RemoveStatusReason(PSCMObject* object, const std::string& ref);
    struct TContact {
        std::string DN, DomainUser, FirstName, LastName, LocationRef, StatusRef, StatusInformation, DefaultContactNo;
        double EventTDS = 0, ExpiryTDS = 0;
    };
    int32_t UpdateContactStatus(PSCMObject* object, const std::string& ref, TContact contact);
    int32_t RemoveContactStatus(PSCMObject* object, const std::string& ref);
    int32_t SetProviderState(PSCMObject* object, int32_t state);
    int32_t SetConfigurationProperty(PSCMObject* object, int32_t property, const std::string& value);

    // ---- control commands (the library's thread; tests may call it)
    int32_t Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);

private:
    TPresenceSim() = default;

    // One queued event and, once raised, the server's answer.
    struct TEvent {
        enum TKind { ekSet, ekGet, ekLog } Kind = ekSet;
        std::string ContactRef, StatusRef, StatusInformation, DefaultContactNo, Text;
        double EventTDS = 0, ExpiryTDS = 0;
        int32_t Level = 0;
        bool Taken = false, Done = false;
        int32_t ReturnCode = 0;
        TContact Answer;  // ekGet
    };

    // The method's next result if a fault is set (consumed); lock held.
    bool Enter(PSCMObject* object, const char* method, int32_t& result);
    void Raise(TEvent& event);
    int32_t QueueAndWait(const std::shared_ptr<TEvent>& event, ctisim::TCtiSimLineWriter& out);
    std::string StateText();
    void Serve(int listenFd, int wakeFd);
    void StopThread();

    std::mutex mutex_;
    std::condition_variable answered_;
    PSCMObject* object_ = nullptr;
    PSCMEvents events_{};
    void* context_ = nullptr;
    int32_t creates_ = 0;
    int32_t providerState_ = -1;
    std::map<int32_t, std::string> config_;
    std::map<std::string, TReason> reasons_;
    std::map<std::string, TContact> contacts_;
    std::map<std::string, int32_t> calls_;
    std::deque<std::shared_ptr<TEvent>> queue_;
    // Faults.
    std::map<std::string, int32_t> nextResult_;
    bool noObject_ = false;
    std::chrono::milliseconds wait_{5000};

    std::thread thread_;
    int wakeWrite_ = -1;
    std::string socketPath_;
};

}  // namespace presencesim
