// IServerLink: what the main window's start and shut-down need of the
// console's server link (the agent object of the server session). The server
// link is built on its own; the main window gets it from a factory, so that
// a failure to create it can be shown, and tests give a recording fake.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace console {

class ISessionInfo;

inline constexpr int ctName = 1;
inline constexpr int ctAddress = 2;

class IServerLink {
public:
    virtual ~IServerLink() = default;
    virtual bool Connected() const = 0;
    virtual bool LoggedIn() const = 0;
    // Sends the logout request; 0 when sent, with its invoke id.
    virtual int ICDAgentLogout(uint32_t& invokeId) = 0;
    // 0 when the session was closed.
    virtual int ICDDisconnect() = 0;
    // Connects to the server by name (ctName) or dotted address (ctAddress);
    // 0 when under way, 1 connection failure, 2 server not found.
    virtual int ICDConnect(int how, const std::string& server, int32_t port) = 0;
    // Sends the ready request; 0 when sent, with its invoke id.
    virtual int ICDAgentReady(uint32_t& invokeId) = 0;
    // Where the link's error and debug texts go; an empty sink switches
    // that kind off.
    using TTextSink = std::function<void(const std::string& text)>;
    virtual void SetLogSinks(TTextSink error, TTextSink debug) = 0;
    // What the model reads of the session; nullptr when the link has none.
    virtual ISessionInfo* SessionInfo() = 0;
};

// Creates the server link; nullptr (or a throw) when it cannot be created.
using TServerLinkFactory = std::function<std::unique_ptr<IServerLink>()>;

}  // namespace console
