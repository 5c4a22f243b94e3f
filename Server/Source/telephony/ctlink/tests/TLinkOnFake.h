// Test support: the CT link attached to a routing environment whose driver
// is the recording fake, logged in, with no routing thread running (the test
// runs the passes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server::testing {

struct TLinkOnFake {
    TLinkOnFake()
    {
        f.Initialize();
        link = std::make_unique<TICDCTLink>(*f.Env);
        f.Env->CTLinkUp.store(true);
    }
    ~TLinkOnFake() { link.reset(); }

    bool Traced(const std::string& text) const
    {
        for (const auto& line : f.Handlers.Trace())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // What the driver was asked after the login.
    std::vector<std::string> DriverCallsAfterLogin() const
    {
        auto calls = f.Driver->Calls();
        calls.erase(calls.begin());
        return calls;
    }

    TRoutingFixture f;
    std::unique_ptr<TICDCTLink> link;
};

}  // namespace server::testing
