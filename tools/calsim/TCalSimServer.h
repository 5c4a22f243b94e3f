// TCalSimServer: the simulated calendar server. It listens for calendar
// clients on a loopback TCP port and answers them by the calendar server
// protocol (Server/Source/calendar/VexaRecords.h) from its profiles, meetings
// and profile-meeting links; beside it a Unix control socket takes one
// command per line in the simulated PBX's line syntax
// (tools/ctisim/protocol/TCtiSimLine.h): "<seq> <command> key=value ...",
// answered "@ <seq> <rc> key=value ...".
//
// Commands: change, keepalive, unregister, fault, state (README.md).
//
// Everything runs on the message loop of the thread that created the server.
#pragma once

#include "Server/Source/calendar/VexaRecords.h"
#include "common/platform/TMessageLoop.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace calsim {

struct TCalSimConfig {
    uint16_t Port = 0;        // 0: the system picks one
    std::string DataPath;     // the calendar data file, "" for none
    std::string SocketPath;   // the control socket
    bool Confirm = false;     // a 505 before each configuration answer
    bool Verbose = false;
};

// The calendar data: keyed by reference; links by (profile, meeting).
struct TCalSimData {
    std::map<std::string, server::calendar::TVexaProfileInfo> Profiles;
    std::map<std::string, server::calendar::TVexaMeetingInfo> Meetings;
    std::map<std::pair<std::string, std::string>, server::calendar::TVexaProfileMeeting> Links;
};

// Reads a data file: one "profile", "meeting" or "link" line per object
// (README.md); "#" lines and empty lines are skipped. False with the line
// number on an error.
bool LoadCalSimData(const std::string& path, TCalSimData& data, std::string& error);
// Reads the fields of one object line or change command into the record's
// object; false with a reason.
bool ReadCalSimObject(const ctisim::TCtiSimLine& line, uint16_t type, server::calendar::TVexaRecord& r,
                      std::string& error);

class TCalSimServer {
public:
    TCalSimServer(common::TMessageLoop& loop, TCalSimConfig config);
    ~TCalSimServer();
    TCalSimServer(const TCalSimServer&) = delete;
    TCalSimServer& operator=(const TCalSimServer&) = delete;

    // Loads the data and binds both sockets; false with a reason.
    bool Listen(std::string& error);
    uint16_t CalendarPort() const { return calPort_; }

    int32_t Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);

private:
    enum TFrameMode { fmNormal, fmSplit, fmUnknown, fmShort, fmLying511 };
    struct TConnection {
        int Fd = -1;
        common::TWatchId Watch = 0;
        bool Calendar = false;
        bool Registered = false;
        std::string In;
        std::string Out;
        bool Holding = false;
        std::string Held;
        bool Closing = false;
    };

    void AcceptOn(int listenFd, bool calendar);
    void OnReady(int id, unsigned events);
    void Drop(int id);
    void CloseClient(int id);
    void Flush(TConnection& c);
    void Write(int id, const std::string& bytes);
    void CalendarInput(int id, TConnection& c);
    void ControlInput(int id, TConnection& c);
    // The answer of one request, as one payload (empty: nothing).
    std::vector<uint8_t> Answer(TConnection& c, const server::calendar::TVexaRecord& request);
    void SendPayload(int id, std::vector<uint8_t> payload);
    void SendFrames(int id, std::vector<std::string> frames);
    // Sends the payload to every registered client; their number.
    int32_t Broadcast(const std::vector<uint8_t>& payload);
    int32_t Change(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);
    void Log(const std::string& text);
    std::string StateText() const;

    common::TMessageLoop& loop_;
    TCalSimConfig config_;
    int calFd_ = -1;
    int controlFd_ = -1;
    common::TWatchId calWatch_ = 0;
    common::TWatchId controlWatch_ = 0;
    uint16_t calPort_ = 0;
    int nextId_ = 1;
    std::map<int, TConnection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    TCalSimData data_;
    int32_t keepAliveId_ = 0;
    std::map<int32_t, int32_t> requests_;  // type -> count
    std::string applicationName_;

    // Faults.
    bool silentKeepAlive_ = false;
    bool silentConfig_ = false;
    std::map<int32_t, int32_t> failRequest_;  // request code -> reason
    TFrameMode frameMode_ = fmNormal;
};

}  // namespace calsim
