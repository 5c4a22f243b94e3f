// TRecSimServer: the simulated call recording server. It listens on a
// loopback TCP port for the recording link (4-digit length framing, the text
// commands of Server/Source/telephony/recording/RecordingCodec.h) and on a
// Unix control socket for the recsim tool (the ctisim line syntax: requests
// "SEQ COMMAND key=value ...", answers "@ SEQ RC key=value ...").
//
// Everything runs on one message loop (the caller's thread): accepts, reads,
// writes, the delayed replies. A fault set on the control socket shapes how
// the following record commands are answered; see README.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Server/Source/telephony/recording/RecordingCodec.h"
#include "common/platform/IMessageLoop.h"

namespace recsim {

class TRecSimServer {
public:
    TRecSimServer(common::IMessageLoop& loop, bool verbose);
    ~TRecSimServer();
    TRecSimServer(const TRecSimServer&) = delete;
    TRecSimServer& operator=(const TRecSimServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port) and on the control
    // socket; false with a reason when either fails.
    bool Listen(uint16_t port, const std::string& controlPath, std::string& error);
    uint16_t Port() const { return port_; }

private:
    struct TConnection {
        int Fd = -1;
        common::TWatchId Watch = 0;
        bool Control = false;
        std::string In;
        std::string Out;
    };
    struct TFault {
        std::string Kind = "none";
        std::string Code;
        std::string Device;
        std::string Mode;
        int32_t Ms = 0;
    };

    bool ListenRecording(std::string& error);
    void StopListeningRecording();
    void Accept(int listenFd, bool control);
    void OnReady(int id, unsigned events);
    void Close(int id);
    void CloseRecordingConnections();
    void Queue(int id, const std::string& bytes);
    void Flush(int id);
    void HandleRecordingInput(int id);
    void HandleRecordCommand(int id, const std::string& text);
    void SendReply(int id, const std::string& reply);
    void HandleControlInput(int id);
    // Runs one control request; the answer's result code and fields.
    using TFields = std::vector<std::pair<std::string, std::string>>;
    int32_t Control(const std::vector<std::string>& words, const TFields& fields, TFields& answer);
    void Log(const std::string& text) const;

    common::IMessageLoop& loop_;
    const bool verbose_;
    uint16_t port_ = 0;
    std::string controlPath_;
    int recordingListenFd_ = -1;
    common::TWatchId recordingListenWatch_ = 0;
    int controlListenFd_ = -1;
    common::TWatchId controlListenWatch_ = 0;
    int nextId_ = 1;
    std::map<int, TConnection> connections_;
    TFault fault_;
    // Framed bytes of a reply held back by "frame mode=joined".
    int heldFor_ = 0;
    std::string held_;
    std::vector<server::recording::TRecordCommand> received_;
};

}  // namespace recsim
