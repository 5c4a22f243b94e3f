// Benchmark support: the real CTI driver against a started ctisimd, copied
// into a program folder of the daemon's, logging on as the CT user that the
// benchmarks' device files name (CTSUSER, password "pw"). Reads
// KTTAPI2X_PATH from the generated paths header of ctisim_benchmark.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "common/protocol/Security.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"

#include "BrenvoTestPaths.h"

namespace benchsupport {

// Sets the configuration's driver and CT user; the folder to make the
// driver wrapper with.
inline std::string UseSimulatedDriver(ctisim::TCtiSimDaemon& daemon, server::TICDCfgDetails& cfg)
{
    ::setenv("CTISIM_SOCKET", daemon.SocketPath().c_str(), 1);
    const std::string folder = daemon.Folder() + "/program/";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(KTTAPI2X_PATH, folder + "libkttapi2x.so");
    cfg.CTDriverName = std::string(server::TTSAPI::kDriver2xName);
    cfg.CTUserName = "CTSUSER";
    cfg.CTUserPassword = common::EncodeText("pw", common::kPasswordScrambleKey);
    return folder;
}

}  // namespace benchsupport
