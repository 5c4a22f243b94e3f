// TVoiceSimServer: the simulated voice server. It listens for voice clients
// on a loopback TCP port and answers their requests by the voice server
// protocol (Server/Source/telephony/voice/VoiceRecords.h) with a list of
// voice ports; beside it a Unix control socket takes one command per line in
// the simulated PBX's line syntax (tools/ctisim/protocol/TCtiSimLine.h):
// "<seq> <command> key=value ...", answered "@ <seq> <rc> key=value ...".
//
// Commands: event, script, fault, state (README.md of this folder).
//
// Everything runs on the message loop of the thread that created the server;
// nothing is shared with another thread.
#pragma once

#include "Server/Source/telephony/voice/VoiceRecords.h"
#include "common/platform/TMessageLoop.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace voicesim {

struct TVoiceSimConfig {
    uint16_t Port = 0;               // 0: the system picks one
    std::vector<std::string> Ports;  // the voice ports
    std::string SocketPath;          // the control socket
    bool Verbose = false;
};

class TVoiceSimServer {
public:
    TVoiceSimServer(common::TMessageLoop& loop, TVoiceSimConfig config);
    ~TVoiceSimServer();
    TVoiceSimServer(const TVoiceSimServer&) = delete;
    TVoiceSimServer& operator=(const TVoiceSimServer&) = delete;

    // Binds both sockets; false with a reason.
    bool Listen(std::string& error);
    // The TCP port the voice clients connect to.
    uint16_t VoicePort() const { return voicePort_; }

    // Runs one control command and answers rc and fields (a test may call
    // it directly).
    int32_t Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);

private:
    enum TFrameMode { fmNormal, fmSplit, fmJoined, fmUnknown, fmLying };
    struct TConnection {
        int Fd = -1;
        common::TWatchId Watch = 0;
        bool Voice = false;
        std::string In;
        std::string Out;
        // While a split frame waits for its second half, later output waits
        // behind it, so that frames never interleave.
        bool Holding = false;
        std::string Held;
        // Closed toward the peer; input is dropped until the peer closes.
        bool Closing = false;
    };
    struct TScript {
        bool Set = false;
        int32_t OutCome = 4;
        std::string Destination;
        std::vector<std::pair<std::string, std::string>> Pairs;
    };

    void AcceptOn(int listenFd, bool voice);
    void OnReady(int id, unsigned events);
    void Drop(int id);
    void CloseVoice(int id);
    void Flush(TConnection& c);
    void Write(int id, const std::string& bytes);
    void VoiceInput(int id, TConnection& c);
    void ControlInput(int id, TConnection& c);
    // The answer of one request: its reply and the events that follow.
    std::vector<server::TVoiceRecord> Answer(const server::TVoiceRecord& request);
    void SendRecords(int id, const std::vector<server::TVoiceRecord>& records);
    void SendFrames(int id, std::vector<std::string> frames);
    void Log(const std::string& text);
    std::string StateText() const;

    common::TMessageLoop& loop_;
    TVoiceSimConfig config_;
    int voiceFd_ = -1;
    int controlFd_ = -1;
    common::TWatchId voiceWatch_ = 0;
    common::TWatchId controlWatch_ = 0;
    uint16_t voicePort_ = 0;
    int nextId_ = 1;
    std::map<int, TConnection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // The voice server's state.
    std::map<std::string, std::string> portState_;  // port -> "free" / "allocated"
    bool registered_ = false;
    int32_t session_ = 0;
    std::string applicationName_;
    std::map<int32_t, int32_t> requests_;  // type -> count
    int32_t requestTotal_ = 0;
    TScript script_;

    // Faults.
    bool refuse_ = false;
    int32_t refuseReason_ = 1;
    int32_t refuseType_ = -1;  // -1: every request
    bool silent_ = false;
    uint32_t delayMs_ = 0;
    TFrameMode frameMode_ = fmNormal;
};

}  // namespace voicesim
