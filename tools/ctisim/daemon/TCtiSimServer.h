// The daemon's I/O: a listening Unix socket, any number of connections, one
// poll() loop that reads request lines, hands them to the CTI link
// (TCtiSimLink), writes what the link sends and runs its timers. Runs on the
// thread that calls Run(); nothing here is shared with another thread.
#pragma once

#include "tools/ctisim/daemon/TCtiSimLink.h"

#include <map>
#include <string>

namespace ctisim {

class TCtiSimServer : private IConnectionOutput {
public:
    TCtiSimServer(const TCtiSimConfig& config, std::string socketPath, bool verbose);
    ~TCtiSimServer() override;
    TCtiSimServer(const TCtiSimServer&) = delete;
    TCtiSimServer& operator=(const TCtiSimServer&) = delete;

    // Binds the socket (mode 0600). A stale socket file is replaced; a live
    // daemon on the same path is an error.
    bool Listen(std::string& error);
    // Serves until stopFd becomes readable.
    void Run(int stopFd);

private:
    struct TConnection {
        int Fd = -1;
        std::string In;
        std::string Out;
        size_t OutPos = 0;
        bool Closing = false;
    };

    void Send(int connection, const std::string& text) override;
    void Close(int connection) override;
    void Log(const std::string& text) override;

    void Accept();
    void Read(int id, TConnection& c);
    void Flush(TConnection& c);
    void Drop(int id);

    TCtiSimLink fLink;
    std::string fPath;
    bool fVerbose;
    int fListenFd = -1;
    int fNextId = 1;
    std::map<int, TConnection> fConnections;
};

}  // namespace ctisim
