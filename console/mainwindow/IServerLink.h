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

class IServerLink {
public:
    virtual ~IServerLink() = default;
    virtual bool Connected() const = 0;
    virtual bool LoggedIn() const = 0;
    // Sends the logout request; 0 when sent, with its invoke id.
    virtual int ICDAgentLogout(uint32_t& invokeId) = 0;
    virtual void ICDDisconnect() = 0;
};

// Creates the server link; nullptr (or a throw) when it cannot be created.
using TServerLinkFactory = std::function<std::unique_ptr<IServerLink>()>;

}  // namespace console
