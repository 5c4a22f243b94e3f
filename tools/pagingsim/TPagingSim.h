// TPagingSim: the simulated paging library behind the exports of
// common/platform/paging/paging.h. Startup parses the configuration document,
// starts a thread of its own with a message loop, fires the status events 1
// and 2 from it and serves a Unix control socket there (the simulated PBX's
// line syntax, tools/ctisim/protocol/TCtiSimLine.h); Shutdown fires status 4
// and stops the thread. Sends get references "T" and eight digits and are
// confirmed (302) from the thread after a set delay.
//
// One instance per loaded library (Instance()). The exports run on the
// caller's thread, the control commands and timers on the library's own;
// the state is guarded by one mutex, never held while a callback runs.
#pragma once

#include <chrono>
#include <future>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/paging/PagingEventRecord.h"
#include "common/platform/paging/paging.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

namespace common {
class TMessageLoop;
}

namespace pagingsim {

class TPagingSim {
public:
    static TPagingSim& Instance();
    ~TPagingSim();

    // ---- exports
    int32_t Startup(const char* configuration);
    int32_t Shutdown();
    enum TSendKind { skPage = 0, skStandard = 1, skQueued = 2 };
    struct TSend {
        TSendKind Kind = skPage;
        std::string SenderName, SenderExtension, Message, CallIndex, Destination, Group, QueueName, Summary;
        int32_t Urgent = 0, Priority = 0, Timeout = 0;
    };
    int32_t Send(const char* exportName, TSend send, char** reference);
    int32_t Clear(const char* reference);
    int32_t Refresh(const char* number, int32_t kind);
    int32_t UpdatePhone(const char* number, const char* mac, const char* display, const char* location);
    int32_t CancelPhone(const char* number);
    int32_t AddGroup(const char* group, const char* name, const char* location);
    int32_t DeleteGroup(const char* group);
    int32_t GroupDevice(const char* exportName, const char* group, const char* number, bool add);
    int32_t AddReply(int32_t sequence, const char* display, const char* reply);
    int32_t DeleteReply(const char* display);
    int32_t Unused(const char* exportName);
    void SetCallback(int which, TPagingCallback callback);  // 0 event, 1 logging, 2 exception

    // ---- control commands (the library's thread; tests may call it)
    int32_t Command(const ctisim::TCtiSimLine& line, ctisim::TCtiSimLineWriter& out);

private:
    TPagingSim() = default;
    struct TPhone {
        std::string Mac, Display, Location;
        bool Capable = true, Service = true;
    };
    struct TGroup {
        std::string Name, Location;
        std::set<std::string> Members;
    };
    struct TReply {
        int32_t Sequence = 0;
        std::string Text;
    };
    struct TMessage {
        TSend Send;
    };

    // A fault of the export's next call, if one is set (consumed). Lock held.
    bool TakeFault(const std::string& exportName, int32_t& result);
    void Count(const std::string& exportName);  // lock held
    void Fire(const common::TPagingEventRecord& record);
    void Log(const std::string& text);
    void Run(std::shared_ptr<std::promise<bool>> ready);
    bool Listen(std::string& error);
    void Accept();
    void Input(int fd);
    void DropClient(int fd);
    void Confirm(const std::string& reference);
    std::string StateText();
    std::string Field(const std::string& key) const;

    std::mutex mutex_;
    TPagingCallback event_ = nullptr;
    TPagingCallback logging_ = nullptr;
    TPagingCallback exception_ = nullptr;
    bool started_ = false;
    int32_t startups_ = 0;
    uint32_t nextReference_ = 0;
    std::vector<std::pair<std::string, std::string>> config_;
    std::map<std::string, TPhone> phones_;
    std::map<std::string, TGroup> groups_;
    std::map<std::string, TReply> replies_;
    std::map<std::string, TMessage> messages_;
    std::map<std::string, int32_t> calls_;
    std::vector<std::string> cleared_;
    std::vector<std::pair<std::string, int32_t>> refreshed_;
    // Faults.
    std::map<std::string, int32_t> nextResult_;
    bool noConfirm_ = false, syncConfirm_ = false, badReference_ = false, unterminated_ = false, refuse_ = false;
    std::chrono::milliseconds confirmDelay_{50};

    // The thread and what lives on it.
    std::thread thread_;
    common::TMessageLoop* loop_ = nullptr;  // set while the thread runs
    int listenFd_ = -1;
    std::map<int, std::string> clients_;  // fd -> unread input
    std::map<int, uint64_t> watches_;
    std::string socketPath_;
};

}  // namespace pagingsim
