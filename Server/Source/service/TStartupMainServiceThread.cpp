/*
 * Runs the server's start-up on a thread of its own and holds the loaded configuration until told
 * to stop. Execute reports ssStarting, loads through the databases, then sleeps in the ssRunning
 * state until Terminate wakes it, and reports ssStopping and ssStopped. A failed start goes
 * straight to ssStopped with reason 5.
 */
#include "Server/Source/service/TStartupMainServiceThread.h"

#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/ServiceLog.h"
#include "common/platform/FireEvent.h"

#include <cstdio>

namespace server {

TStartupMainServiceThread::TStartupMainServiceThread(TSystemStatusEvent OnStatus)
    : onStatus_(std::move(OnStatus)), configuration_(std::make_unique<TICDStaticDetails>())
{
    // Started in the body, when all members exist; Execute may be running before Create returns.
    thread_ = std::thread([this] { Execute(); });
}

TStartupMainServiceThread::~TStartupMainServiceThread()
{
    Terminate();
    WaitFor();
}

std::unique_ptr<IMainServiceThread> TStartupMainServiceThread::Create(TSystemStatusEvent OnStatus)
{
    return std::make_unique<TStartupMainServiceThread>(std::move(OnStatus));
}

void TStartupMainServiceThread::Terminate()
{
    {
        // Setting the flag under the lock keeps the wake-up from falling between Execute's test of
        // it and its sleep.
        std::scoped_lock lock(lock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TStartupMainServiceThread::WaitFor()
{
    if (thread_.joinable()) thread_.join();
}

TICDCfgDetails* TStartupMainServiceThread::CfgDetails()
{
    return loaded_ ? configuration_->CfgDetails.get() : nullptr;
}

void TStartupMainServiceThread::Execute()
{
    common::FireEvent(onStatus_, this, int32_t{ssStarting}, int32_t{0});
    int32_t reason = 0;
    try {
        const TStartupReport report = [](const std::string& line) {
            WriteServiceLog(line);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
        WriteRegistryDefaults(report);
        TICDDatabases databases;
        ReadDatabaseSettings(databases);
        if (StartConfiguration(databases, *configuration_, report) != 0) {
            reason = 5;
        } else {
            // Set before ssRunning is reported and cleared only after ssStopping, so CfgDetails
            // gives the details to handlers of both.
            loaded_ = true;
            common::FireEvent(onStatus_, this, int32_t{ssRunning}, int32_t{0});
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return terminated_; });
            // Released first, so that a status handler may call Terminate without blocking on this
            // lock.
            lock.unlock();
            common::FireEvent(onStatus_, this, int32_t{ssStopping}, int32_t{0});
            loaded_ = false;
        }
        databases.DisconnectDatabases(false);
    } catch (...) {
        LogServiceException("7000", 0);
        reason = 5;
    }
    common::FireEvent(onStatus_, this, int32_t{ssStopped}, reason);
}

}  // namespace server
