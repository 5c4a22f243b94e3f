// TDbServerConfigMgr: the manager of database-server configuration
// requests. It loads and saves the registry keys of the configuration and
// logging databases itself and passes connection tests and repairs to the
// offline database client.
//
// A stored password never leaves: a load shows kPasswordShown for a
// password that is set (empty for none), and a save scrambles a new one;
// a save without a "Password" value, or with kPasswordShown, keeps the
// stored one, and the request holds kPasswordShown afterwards.
//
// A save holds only the two database keys (matched by name in any letter
// case, in either order, on the local machine root, without sub-keys), and
// every "Password" value in them is a text that is scrambled by its key's
// name; anything else is refused as INVALID_REQUEST and nothing is written,
// so no other key is changed through this manager and no password reaches
// the registry in the clear. Password values are never logged.
//
// Around a repair the offline client raises its repair-state event: at
// state 1 the manager records which of the two services run and stops
// them, at state 3 it starts again those that ran and are not running now.
// A service that is not installed counts as not running.
// The service requests go through the server manager.
//
// Threads: the caller's for requests; the repair-state event arrives on
// the offline client's worker. No lock of its own.
#pragma once

#include "admin/framework/ManagerBases.h"
#include "admin/framework/TAPIClientBase.h"
#include "admin/framework/TRegistryClient.h"
#include "common/platform/TRegistry.h"

#include <functional>
#include <string>
#include <vector>

namespace admin {

class TDbServerConfigMgr : public TAPIMgrBase {
public:
    static constexpr const char* kConfigurationKey = "SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database";
    static constexpr const char* kLoggingKey = "SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database";
    // What a load shows of a password that is set.
    static constexpr const char* kPasswordShown = "****";

    // True once database settings were saved: either database key holds a
    // value. Until then a site may be set up before any login.
    static bool SettingsSaved()
    {
        for (const char* name : {kConfigurationKey, kLoggingKey}) {
            common::TRegistry registry;
            std::vector<std::string> values;
            if (registry.OpenKey(std::string("\\") + name, false) && registry.GetValueNames(values) &&
                !values.empty())
                return true;
        }
        return false;
    }

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDbServerConfigMgr"; }
    ReturnCodes ExecuteRequest(IRequest* request) override;
    using TAPIMgrBase::ExecuteRequest;

    int32_t DBServerConfigEvent(int32_t eventCode);
    int32_t ProcessLoadRegistryKeysRequest(IRequest* request);
    int32_t ProcessSaveRegistryKeysRequest(IRequest* request);
    // 0 after loading (a stored password to kPasswordShown), 1 before
    // saving (a new password to its stored form, kPasswordShown to the
    // stored one), 2 after saving (every password to kPasswordShown); a key
    // is matched by its name.
    int32_t ProcessPasswords(IRequest* request, uint8_t processType);
    int32_t ProcessDBRepairStateEvent();
    int32_t UpdateServerStatuses();
    int32_t StopServers();
    int32_t RestoreServerStatuses();

    // Not owned; set before InitializeObject. ServerMgr executes server
    // control requests (the server manager's slot).
    TAPIClientBase* DbServerClient = nullptr;
    std::function<ReturnCodes(IRequest*)> ServerMgr;

    com::ComPtr<TRegistryClient> RegistryClient;
    int32_t ServerStatus = 0;
    int32_t DirectoryServiceStatus = 0;

private:
    // The position of a database key in the key list, -1 for any other.
    static int KeyPosition(const std::string& name);
    // Whether a save request holds only the database keys (see above).
    bool ValidSave(IRequest* request, std::string& why);
    // A server control request of `action` for `serverType`, executed; its
    // errors become the manager's own when it fails. Answers the item's
    // service state (or -1 on failure).
    int32_t ControlService(int32_t action, int32_t serverType, int32_t step);
};

}  // namespace admin
