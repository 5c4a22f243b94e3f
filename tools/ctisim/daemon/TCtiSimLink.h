// The simulated PBX's CTI link: one session per connection of the daemon,
// the dispatch of their request lines (driver requests after a login, control
// commands from any connection), monitoring, invoke identifiers and
// confirmations, the faults that tests inject, and the timers of delayed
// confirmations. It owns the switching model (TCtiSimPbx) and fans the
// model's events out to the sessions that monitor a device. Single-threaded:
// the daemon's loop calls every method; output goes through IConnectionOutput.
#pragma once

#include "tools/ctisim/daemon/TCtiSimPbx.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace ctisim {

class IConnectionOutput {
public:
    virtual ~IConnectionOutput() = default;
    virtual void Send(int connection, const std::string& text) = 0;
    // Closes the connection after the current request; Closed() follows.
    virtual void Close(int connection) = 0;
    virtual void Log(const std::string& text) = 0;
};

class TCtiSimLink : private IPbxListener {
public:
    using TClock = std::chrono::steady_clock;

    TCtiSimLink(const TCtiSimConfig& config, IConnectionOutput& output);

    void Opened(int connection);
    void Closed(int connection);
    // One request line of a connection (without its newline).
    void HandleLine(int connection, std::string_view text);
    // Runs the timers that are due.
    void RunTimers(TClock::time_point now);
    // When the next timer is due, or time_point::max().
    TClock::time_point NextTimer() const;

    // The state dump of the "state" command.
    std::string StateText() const;
    // The switching model, for reading (tests check its invariants).
    const TCtiSimPbx& Pbx() const { return fPbx; }

private:
    struct TSession {
        bool LoggedIn = false;
        std::string User;
        std::string Application;
        std::map<std::string, int32_t> Monitors;  // device -> monitor type
        int32_t LastInvoke = 0;
        // The invoke identifier the driver chose for the request at hand (an
        // asynchronous driver numbers its requests itself); 0: the next one.
        int32_t ChosenInvoke = 0;
        TTAPIEnvironmentProperty Property{};
    };

    enum class TFaultKind { Fail, Confirm, Repeat };
    enum class TConfirmMode { Fail, Drop, Delay };
    struct TFault {
        TFaultKind Kind = TFaultKind::Fail;
        int Connection = 0;  // 0: the next request of any connection
        int32_t Code = ACTE_FAILURE;
        TConfirmMode Mode = TConfirmMode::Fail;
        int32_t Status = ACTE_CTFAILURE;
        int32_t Error = 0;
        int32_t DelayMs = 0;
    };

    // A request that answers an invoke identifier: checks itself with
    // perform false, does its work with perform true.
    using TOperation = std::function<int32_t(bool perform)>;

    // IPbxListener
    void PbxLineEvent(const TTAPILineEvent& event) override;
    void PbxDeviceEvent(const TSimDevice& device, int32_t code) override;
    void PbxMediaEvent(const TTAPIMediaEvent& event) override;
    void PbxTimer(int32_t ms, std::function<void()> task) override;
    void PbxPause(int32_t ms) override;

    // Every event and confirmation goes out through here, so that a pause
    // of the PBX holds back what follows it, in order.
    void Out(int connection, const std::string& text);
    // Sends what is held back once the pause is over (until the next pause).
    void ReleaseHeld(TClock::time_point now);
    // An event line for every session that monitors the device.
    void ToMonitors(const std::string& device, const std::string& text);

    void Reply(int connection, const std::string& seq, int32_t rc, const TCtiSimLineWriter* fields = nullptr);
    void SendEnvironment(int connection, int32_t cls, int32_t code, const std::string& device, int32_t status);
    void ToLoggedIn(const std::string& text);
    TSession* Session(int connection);
    bool TakeFault(TFaultKind kind, int connection, TFault& fault);

    void DriverRequest(int connection, TSession& session, const std::string& seq, const std::string& command,
                       const TCtiSimLine& line);
    void Login(int connection, TSession& session, const std::string& seq, const TCtiSimLine& line);
    void StartMonitor(int connection, TSession& session, const std::string& seq, const TCtiSimLine& line);
    void StopMonitor(int connection, TSession& session, const std::string& seq, const std::string& device);
    void Accept(int connection, TSession& session, const std::string& seq, TOperation operation);
    void Complete(int connection, int32_t invoke, const TOperation& operation);
    void SendConfirmation(int connection, int32_t invoke, int32_t status, int32_t error);

    // Driver requests about calls beyond the basic ones: transfers,
    // conference, redirections, camp-on, codes, digits, tones, host requests.
    bool CallFeatureRequest(int connection, TSession& session, const std::string& seq, const std::string& command,
                            const TCtiSimLine& line);
    bool ControlCommand(int connection, const std::string& seq, const std::string& command, const TCtiSimLine& line);
    bool CallFeatureCommand(int connection, const std::string& seq, const std::string& command,
                            const TCtiSimLine& line);
    int32_t Fault(const TCtiSimLine& line, std::string& error);
    void SetLink(bool up);

    TCtiSimConfig fConfig;
    IConnectionOutput& fOutput;
    TCtiSimPbx fPbx;
    std::map<int, TSession> fSessions;
    std::deque<TFault> fFaults;
    std::multimap<TClock::time_point, std::function<void()>> fTimers;
    // Held-back output while the PBX pauses: (connection, text); a connection
    // of -1 marks a further pause of the text's milliseconds.
    std::deque<std::pair<int, std::string>> fHeld;
    bool fPaused = false;
    TClock::time_point fPausedUntil{};
    bool fLinkUp = true;
};

}  // namespace ctisim
