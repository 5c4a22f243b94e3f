// TDbServerClient: the administration library's own client of the two SQL
// databases the server works on (the configuration database and the
// logging database). It serves what must work while the server is down: an
// operator's logon checked against Agent_Details (offline agent login), a
// connection test of database settings before the front end stores them,
// and the repair of both databases. Every other sub-type comes back with
// REQUEST_SUBTYPE_NOT_SUPPORTED.
//
// Threads: the login and the connection test run on the caller's thread,
// one synchronous request at a time; the worker connects the databases at
// start and runs the repair. The client's write lock guards the current
// requests, the errors and the repair's state changes; it is never held
// across a statement or a wait (each connection has its own lock for its
// statements). RepairState is claimed atomically on the caller's thread:
// while it is not 0 every request is refused with REPAIR_IN_PROGRESS.
//
// The offline login is throttled as the server's logon is: after five
// failures in a minute for one login name (counted by every process of the
// library together, in a file beside the registry: TSharedLoginFailures.h)
// or through one client (the session of one request executor, in this
// process), every further attempt of that name or session waits, from one
// second doubling to thirty, before its password is looked at
// (common/TLogonThrottle.h).
//
// The repair-state event (OnDBServerConfigEvent, event code 1) is raised on
// the worker, without the client's lock, when the state becomes 1 (before
// single-user mode is asked for) and at state 3 once multi-user mode is
// back, so that its receiver can stop the services around the repair and
// start them again afterwards.
#pragma once

#include "admin/configpath/offline/TICDDatabasesEx.h"
#include "admin/framework/LockOrder.h"
#include "admin/framework/TAsyncClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace admin {

class TDbServerClient : public TAsyncClient {
public:
    // The receiver of repair-state events: the event code; its result is
    // only logged.
    using TDBServerConfigEvent = std::function<int32_t(int32_t eventCode)>;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDbServerClient"; }

    using TAsyncClient::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    ReturnCodes InitializeAPI() override;
    ReturnCodes ProcessAsyncRequest() override;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;
    HRESULT Execute() override;

    ReturnCodes ProcessAgentLoginRequest(IRequest* request);
    ReturnCodes ProcessConnectionTestRequest(IRequest* request);

    // The repair (worker thread, except ResetRepairData and the getters).
    ReturnCodes InitializeRepair();
    ReturnCodes FinalizeRepair();
    ReturnCodes ResetRepairData();
    ReturnCodes ExecuteRepair();
    ReturnCodes ProcessRepairState();
    int32_t RepairState() const { return repairState_.load(); }
    void SetOnDBServerConfigEvent(TDBServerConfigEvent handler);
    TDBServerConfigEvent GetOnDBServerConfigEvent();

    TICDDatabasesEx* Databases() const { return databases_.get(); }

    // The statements of the repair, by the dialect of the connection and the
    // database's name (quoted: a literal, or an identifier where the
    // statement needs one). Empty where the dialect has no such step.
    static std::string SingleUserSQL(common::TSQLDialectKind kind, const std::string& database, bool on);
    static std::string RepairSQL(common::TSQLDialectKind kind, const std::string& database);

private:
    ReturnCodes ProcessRepairRequest(TRequestBase& request);
    // Runs a repair statement on the connection under its lock; the error
    // code is 0 when it ran (on SQLite the integrity check must answer "ok").
    int32_t RunRepairStatement(common::TSQLDatabaseConnectionItem& connection, const std::string& sql,
                               bool repair, common::TDBErrorGroup& group);
    void RaiseRepairEvent(int32_t step, const char* routine);
    std::string RepairLine(const std::string& prefix, const std::string& sql, common::TDBErrorGroup group,
                           int32_t errorCode, int32_t result) const;
    void LoadDatabaseSettings(common::TSQLDatabaseItem& item, const std::string& prefix, int32_t& step);
    std::string ConnectionText(const common::TSQLDatabaseItem& item) const;

    std::unique_ptr<TICDDatabasesEx> databases_;
    // This client's key in the logon throttle.
    static std::string NewThrottleSession();
    const std::string throttleSession_ = NewThrottleSession();
    std::atomic<int32_t> repairState_{0};
    TLeafMutex eventLock_;  // guards onDBServerConfigEvent_
    TDBServerConfigEvent onDBServerConfigEvent_;
    TRankedMutex<TLockRank::SyncRequest> syncRequests_;  // one synchronous request at a time
    bool repairEventRaised_ = false;  // the worker's: the start event went out
};

}  // namespace admin
