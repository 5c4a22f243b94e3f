/*
 * Drives the engine's work, while the lists and the actions belong to the owner. An item leaves
 * its list before the owner acts on it, so an action that throws is not tried again. Standard
 * exceptions stop at the pass, which reports them to the owner. A failed trigger pass ends the
 * loop; the other two passes let it go on.
 */
#include "Server/Source/calendar/TVexaOfflineEventsThread.h"

#include "common/platform/TDateTime.h"

#include <unistd.h>

#include <chrono>
#include <exception>

namespace server::calendar {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Stamp(common::TDateTime dt) { return VexaTraceTime(dt); }

}  // namespace

TVexaOfflineEventsThread::TVexaOfflineEventsThread(IVexaEngineOwner& owner, server::TCalendarEngineMutex& engineLock,
                                                   bool start)
    : owner_(owner), engineLock_(engineLock)
{
    if (!start) return;
    // Started in the body, when the flags that Execute uses are already constructed.
    thread_ = std::thread([this] { Execute(); });
    nativeHandle_ = static_cast<uint64_t>(thread_.native_handle());
}

TVexaOfflineEventsThread::~TVexaOfflineEventsThread() { Terminate(); }

void TVexaOfflineEventsThread::Terminate()
{
    terminated_ = true;
    // A thread cannot join itself, so a call from the events thread only sets the flag and the
    // loop ends at its next check.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TVexaOfflineEventsThread::TriggerPass()
{
    try {
        std::lock_guard guard(engineLock_);
        // Nothing to do still counts as success, because false would end the loop in Execute.
        if (owner_.RuntimeEventsList().Empty()) return true;
        TVexaTimerEventPtr trigger = owner_.RuntimeEventsList().PopDue(common::Now());
        if (trigger) owner_.ExecuteTrigger(*trigger);
        return true;
    } catch (const std::exception& e) {
        // The guard went out of scope with the try block, so both reports are made without this
        // pass's hold on the engine lock.
        owner_.EngineTrace(Quoted("Exception") + "," + Quoted("TVexaOfflineEventsThread.Execute") + "," +
                           Quoted(std::string("Error: ") + e.what()));
        owner_.EngineError("1577", "1800", "TVexaOfflineEventsThread.Execute", e.what());
        return false;
    }
}

bool TVexaOfflineEventsThread::TimeoutPass()
{
    try {
        std::lock_guard guard(engineLock_);
        if (owner_.VexaTransactionNodeList().Empty()) return true;
        TVexaTransactionNodePtr node = owner_.VexaTransactionNodeList().PopExpired(common::Now());
        if (!node) return true;
        // Traced before the owner acts, so KRetCnt is the count as it stood when the request
        // expired.
        owner_.EngineTrace(Quoted("TransactionTimeout") + "," + Quoted(TimerEventTypeName(node->Type)) + "," +
                           Quoted(TimerEventSubTypeName(node->SubJob)) + "," +
                           Quoted("TNNo:" + std::to_string(node->InvokeIdentifier)) + "," +
                           Quoted("TNAJ:" + std::to_string(node->Job)) + "," +
                           Quoted("TNASJob:" + std::to_string(node->SubJob)) + "," +
                           Quoted("TNTDS:" + Stamp(node->Deadline)) + "," + Quoted("TNCTDS:" + Stamp(node->Created)) +
                           "," + Quoted("KRetCnt:" + std::to_string(owner_.KeepAliveRetries())));
        owner_.ExecuteTimeout(*node);
        return true;
    } catch (const std::exception& e) {
        owner_.EngineError("1577", "1900", "ProcessTimeoutVexaTransactions", e.what());
        return false;
    }
}

void TVexaOfflineEventsThread::DeliveryPass()
{
    // The try surrounds the whole loop: an event that throws is already off the queue, and those
    // behind it wait for the next pass.
    try {
        while (TVexaTimerEventPtr event = owner_.OfflineEventQueue().Pop()) owner_.DeliverOfflineEvent(*event);
    } catch (const std::exception& e) {
        owner_.EngineTrace(Quoted("Exception") + "," + Quoted("ProcessOfflineEvents") + "," +
                           Quoted(std::string("Error: ") + e.what()));
        owner_.EngineError("1577", "2200", "ProcessOfflineEvents", e.what());
    }
}

void TVexaOfflineEventsThread::Execute()
{
    kernelThreadId_ = static_cast<uint32_t>(::gettid());
    running_ = true;
    using namespace std::chrono_literals;
    // Each round sleeps twice 50 ms and runs one trigger at most, so 30 triggers due together need
    // about 3 seconds.
    while (!terminated_) {
        if (!TriggerPass()) break;
        std::this_thread::sleep_for(50ms);
        // Checked again after the sleep so that a stop requested meanwhile runs no further
        // time-out or delivery.
        if (terminated_) break;
        TimeoutPass();
        std::this_thread::sleep_for(50ms);
        DeliveryPass();
    }
    running_ = false;
}

}  // namespace server::calendar
