/*
 * Ties the calendar client to the main service thread and answers the clients' calendar fetches.
 * The first hook that needs the client object makes it under createLock_, with callbacks into the
 * thread's configuration, traces and databases, and then publishes its pointer. Stopping, fetching
 * and the status query go by the published pointer alone, so they never make the object.
 * createLock_ also covers the trace switch and setting changes, while settingsLock_ covers just
 * the copied server name and port and is taken inside createLock_ or alone.
 */
#include "Server/Source/core/startup/CalendarWiring.h"

#include "Server/Source/calendar/TVexaCalendarHooks.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TMainServiceHooks.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/ExceptionText.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>
#include <string>

namespace server {

namespace {

// Reads four bytes at the offset, lowest byte first: 34 12 00 00 (hex) gives 0x1234. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher bits. The caller
// must make sure that at + 4 bytes exist, as the index is not checked.
uint32_t U32(std::string_view s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

}  // namespace

TCalendarWiring::TCalendarWiring() = default;
TCalendarWiring::~TCalendarWiring() = default;

void TCalendarWiring::Install(TMainServiceHooks& hooks)
{
    hooks.StartCalendarClient = [this](TICDMainServiceThread& thread) {
        if (calendar::TVexaCalendarHooks* h = Create(thread)) h->StartVexaCalendarClient();
    };
    hooks.StopCalendarClient = [this](TICDMainServiceThread&) {
        // Asks Hooks() rather than Create(), so a stop without an earlier start does nothing
        // instead of making the client.
        if (calendar::TVexaCalendarHooks* h = Hooks()) h->StopVexaCalendarClient();
    };
    // Copied before the hook is replaced, and captured by value, so the earlier handler stays in
    // the chain.
    auto previous = hooks.SwitchComponentLog;
    hooks.SwitchComponentLog = [this, previous](TLogCategory category, bool connect) {
        if (category == TLogCategory::Calendar) {
            std::scoped_lock guard(createLock_);
            // Kept even when there is no client object yet; Create() reads it to turn the trace on
            // from the beginning.
            logOn_ = connect;
            if (hooks_ && thread_) {
                TICDMainServiceThread* thread = thread_;
                hooks_->SetCalendarTrace(connect ? std::function<void(const std::string&)>(
                                                       [thread](const std::string& text) { thread->WriteRuntimeLine(text); })
                                                 : nullptr);
            }
        }
        // Runs for every category, calendar included, and after createLock_ has been released.
        if (previous) previous(category, connect);
    };
    // A contact's mailbox address: the contact handlers give the contact's
    // header record (54), whose reference is the ten characters at 8.
    hooks.AmendCalendarMailbox = [this](TICDMainServiceThread& thread, const std::string& contactRecord,
                                        const std::string& address) {
        // 18 is the offset 8 plus the ten characters; a shorter record gives an empty reference
        // instead of an exception from substr. The next line cuts at the first NUL, so "AB12"
        // padded with NULs becomes "AB12".
        std::string reference = contactRecord.size() >= 18 ? contactRecord.substr(8, 10) : std::string();
        reference.erase(std::find(reference.begin(), reference.end(), '\0'), reference.end());
        if (calendar::TVexaCalendarHooks* h = Create(thread)) h->VexaAmmendContactWithProfile(reference, address);
    };
    hooks.DeleteCalendarMailbox = [this](TICDMainServiceThread& thread, const std::string& address) {
        if (calendar::TVexaCalendarHooks* h = Create(thread)) h->VexaDeleteContactWithProfile(address);
    };
}

void TCalendarWiring::SetRecordChangeBroadcast(TRecordChangeBroadcast broadcast)
{
    std::scoped_lock guard(createLock_);
    recordChange_ = std::move(broadcast);
}

void TCalendarWiring::ServerChanged()
{
    {
        std::scoped_lock guard(createLock_);
        if (!hooks_) return;  // the start reads the settings itself
        TakeServerSetting();
    }
    // Called after createLock_ is released, so the client's restart work does not run under it.
    // The new name and port are already copied by then.
    if (calendar::TVexaCalendarHooks* h = Hooks()) h->CalendarServerChanged();
}

void TCalendarWiring::TakeServerSetting()
{
    const TICDCfgDetails* cfg = thread_ && thread_->StaticDetails ? thread_->StaticDetails->CfgDetails.get() : nullptr;
    // Without a configuration the name and port copied earlier stay in force.
    if (!cfg) return;
    std::scoped_lock guard(settingsLock_);
    // "???" is what the registry load gives a missing name.
    serverName_ = cfg->CalendarServerName == "???" ? std::string() : cfg->CalendarServerName;
    serverPort_ = cfg->CalendarServerPortNo;
}

calendar::TVexaCalendarHooks* TCalendarWiring::Create(TICDMainServiceThread& thread)
{
    std::scoped_lock guard(createLock_);
    // Later callers get the same object, and the thread they pass is not looked at.
    if (hooks_) return hooks_.get();
    // Nothing has been stored at this point, so a later call can try again once the loop and
    // configuration exist.
    if (!thread.ApplicationLoop() || !thread.StaticDetails) return nullptr;
    thread_ = &thread;
    TICDStaticDetails* details = thread.StaticDetails.get();
    TakeServerSetting();
    calendar::TVexaCalendarHooks::TSeams seams;
    // Name and port come from the locked copy; the retry counts and intervals are read from the
    // configuration at each call.
    seams.Settings = [this, details] {
        calendar::TVexaSettings s;
        {
            std::scoped_lock guard(settingsLock_);
            s.ServerName = serverName_;
            s.ServerPort = serverPort_;
        }
        if (const TICDCfgDetails* cfg = details->CfgDetails.get()) {
            s.KeepAliveRetries = cfg->CalendarKeepAliveRetries;
            s.KeepAliveInterval = cfg->CalendarKeepAliveInterval;
            s.ConnectionRetries = cfg->CalendarConnectionRetries;
            s.ConnectionInterval = cfg->CalendarConnectionInterval;
        }
        return s;
    };
    TICDMainServiceThread* t = &thread;
    seams.BroadcastServiceStatus = [t](const std::string& service, int32_t status) {
        if (t->Hooks.BroadcastServiceStatus) t->Hooks.BroadcastServiceStatus(service, status);
    };
    seams.MainTrace = [t](const std::string& text) {
        if (t->MainTrace.load()) t->TraceMain(text);
    };
    seams.RunError = [](const std::string& code, const std::string& sub, const std::string& desc,
                        const std::string& info) { WriteRunErrorLog(code, sub, desc, info); };
    seams.ContactMailboxes = [t](const std::string& reference,
                                 std::vector<std::pair<std::string, std::string>>& pairs) {
        // False means that the lookup could not be done, while a contact without mailboxes gives
        // true and adds no pairs. The rows are found by the keys "1" up to the count, and a row
        // with fewer than two slots is skipped.
        if (!t->Databases) return false;
        TRowObjectList rows;
        if (!t->Databases->Lookups.FetchContactMailboxAddresses(reference, &rows)) return false;
        for (int i = 1; i <= rows.Count(); ++i)
            if (const TGenericObject* row = rows.FindObject(std::to_string(i)); row && row->Slots.size() >= 2)
                pairs.emplace_back(row->Slots[0], row->Slots[1]);
        return true;
    };
    // Taken over once, here: a broadcast set after the object is made does not reach it.
    if (recordChange_) seams.BroadcastRecordChange = recordChange_;
    hooks_ = std::make_shared<calendar::TVexaCalendarHooks>(*thread.ApplicationLoop(),
                                                            details->MailboxAddressList.get(), std::move(seams));
    if (logOn_)
        hooks_->SetCalendarTrace([t](const std::string& text) { t->WriteRuntimeLine(text); });
    // Published last, so a thread that sees the pointer through Hooks() also sees a finished
    // object and thread_ set.
    published_ = hooks_.get();
    return hooks_.get();
}

void TCalendarWiring::Request(TICDServer& server, TICDClientConn* connection, int32_t invokeId,
                              std::string_view fixedPart)
{
    // Marks how far the request got; on an exception the number goes into the trace and the error
    // log.
    int step = 10;
    try {
        if (!connection) return;
        step = 20;
        calendar::TVexaFetchRequest request;
        request.Invoke = invokeId;
        // The fetch kind is at byte 8 and the record count at byte 12, so the fixed part must hold
        // at least 16 bytes.
        request.ConfigType = static_cast<int32_t>(U32(fixedPart, 8));
        request.Records = static_cast<int32_t>(U32(fixedPart, 12));
        request.Reference = server.CurrentPrimaryReference;
        step = 30;
        std::string stream;
        calendar::TVexaCalendarHooks* hooks = Hooks();
        step = 40;
        const int32_t result = hooks ? hooks->ConfigurationRequest(request, stream) : common::IDEC_NOCALENDARSERVER;
        step = 50;
        // The stream decides the outcome, not the result code: when it is empty the code goes out
        // as the failure reason, which also covers the case without a client object.
        if (stream.empty()) {
            server.FailRequest(connection, invokeId, static_cast<uint16_t>(result));
            return;
        }
        step = 60;
        // The confirmation goes out ahead of the stream, under the same invoke id as the request.
        server.ConfirmRequest(connection, invokeId);
        step = 70;
        server.SendToClient(connection, stream.data(), static_cast<uint32_t>(stream.size()));
        step = 100;
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        // The thread is set before the hooks are published.
        if (Hooks() && thread_->MainTrace.load())
            thread_->TraceFields({"ICDClientVexaConfigurationRequestEvent", "DC: " + std::to_string(step), "Exception",
                                  message});
        WriteRunErrorLog("1120", std::to_string(step), message,
                         connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : "");
        // The client still gets its one answer.
        if (connection) server.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
    }
}

bool TCalendarWiring::Running() const
{
    const calendar::TVexaCalendarHooks* hooks = Hooks();
    // False until the client object exists, and afterwards in every state but running.
    return hooks != nullptr && hooks->CalendarClientStatus() == calendar::ccsRunning;
}

}  // namespace server
