// Test support: ctisimd, an environment whose driver wrapper is the real one
// (the driver copied into a program folder), and the CT link; the test runs
// the routing thread's steps a pass at a time.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "common/protocol/Security.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

namespace server::testing {

inline constexpr const char* kDevices =
    "user name=CTSUSER password=pw%201\n"
    "environment service1=7 service2=3\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2010 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n"
    "device number=4000 kind=voiceport\n";

// ctisimd, an environment whose driver wrapper is the real one, and the CT
// link; configured devices: gateways 2000 and 2010 (global gateway pool),
// agent 2001, voice port 4000; 2002 and 9000 carry no class.
class TLinkRig {
public:
    // `programFolder`: the routing thread makes its own driver wrapper, which
    // finds the driver in the program folder (BRENVO_HOME).
    explicit TLinkRig(const std::function<void(TICDCfgDetails&)>& configure = {}, bool programFolder = false)
    {
        daemon_ = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, kDevices);
        std::string error;
        if (!daemon_->Start(error)) throw std::runtime_error(error);
        ::setenv("CTISIM_SOCKET", daemon_->SocketPath().c_str(), 1);
        if (!Control.Connect(daemon_->SocketPath(), error)) throw std::runtime_error(error);
        const std::string folder = daemon_->Folder() + "/program/";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(KTTAPI2X_PATH, folder + "libkttapi2x.so");

        TICDCfgDetails& cfg = *Details.CfgDetails;
        cfg.CTDriverName = std::string(TTSAPI::kDriver2xName);
        cfg.CTUserName = "CTSUSER";
        cfg.CTUserPassword = common::EncodeText("pw 1", common::kPasswordScrambleKey);
        if (configure) configure(cfg);

        TEnvironmentOptions options;
        options.Clock = &Clock;
        options.StartRoutingThread = false;
        if (programFolder) ::setenv("BRENVO_HOME", folder.c_str(), 1);
        else options.CreateTTSAPI = [folder] { return std::make_unique<TTSAPI>(folder); };
        home_ = programFolder;
        Env = std::make_unique<TICDEnvironment>(&Details, options);
        Handlers.Wire(*Env);
        Link = std::make_unique<TICDCTLink>(*Env);
        Configure("2000", dcGateway, dtGateway);
        Configure("2010", dcGateway, dtGateway);
        Configure("2001", dcAgent, 0);
        Configure("4000", dcVoice, dtVoice);
    }

    ~TLinkRig()
    {
        Link.reset();
        Env.reset();
        if (home_) ::unsetenv("BRENVO_HOME");
    }

    TDeviceQueueItem* Configure(const char* number, TDeviceClass cls, uint8_t kinds)
    {
        TDeviceQueueItem* d = Env->DeviceList().GetDevice(number);
        d->DeviceClass = cls;
        d->DeviceKinds = kinds;
        if (cls == dcGateway) Env->ResourcePool().Pool(TResourcePool::Gateway).AddDevice(d);
        return d;
    }
    TDeviceQueueItem* Device(const char* number) { return Env->DeviceList().FindDevice(number); }

    void Initialize() { Env->RouteThread()->Initialize(); }
    void Pass() { Env->RouteThread()->RunPass(false); }
    // Runs passes until the condition holds (the driver's events arrive on
    // its own thread); false after a generous deadline.
    bool PassUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(120))
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            Pass();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool Monitored(std::initializer_list<const char*> numbers)
    {
        for (const char* n : numbers)
            if (!Device(n) || !Device(n)->MonitorInd || !Device(n)->ServiceInd) return false;
        return true;
    }
    // Logged in, settings sent, every configured device monitored and in service.
    bool Up()
    {
        Initialize();
        return PassUntil([&] { return Monitored({"2000", "2010", "2001", "4000"}); });
    }
    int32_t Command(std::vector<std::string> words) { return Control.Command(words).Rc; }
    bool Traced(const std::string& text) const
    {
        for (const auto& line : Handlers.Trace())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    bool Raised(std::pair<bool, int32_t> status) const
    {
        for (const auto& s : Handlers.ServerStatus())
            if (s == status) return true;
        return false;
    }
    std::string State() { return Control.State(); }

    ctisim::TCtiSimClient Control;
    TManualClock Clock;
    TICDStaticDetails Details;
    TRecordingHandlers Handlers;
    std::unique_ptr<TICDEnvironment> Env;
    std::unique_ptr<TICDCTLink> Link;

private:
    std::unique_ptr<ctisim::TCtiSimDaemon> daemon_;
    bool home_ = false;
};

}  // namespace server::testing
