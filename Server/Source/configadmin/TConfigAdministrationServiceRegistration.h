// TServiceRegistrationAdministration: record 627, a service program's
// registration of its connection (and its unregistration), held by its own
// logon throttle, and the companion record each registered connection acts
// for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"
#include "common/TLogonThrottle.h"
#include "common/platform/TDateTime.h"

namespace common {
struct TServiceRegistrationRequest;
}  // namespace common

namespace server {

class TServiceRegistrationAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // The service client's account: name and password (scrambled as the
    // database passwords are), read at each request so that a changed
    // setting counts. Unset: the directory service's defaults.
    struct TServiceClientAccount {
        std::string Name;
        std::string ScrambledPassword;
    };
    std::function<TServiceClientAccount()> ServiceClientAccount;
    // "System" and "System": what the directory service sends by default,
    // and what an unset setting gives. No registration is accepted while
    // the password is this one (or empty).
    static TServiceClientAccount DefaultServiceClientAccount();
    // The clock the registration throttle counts failures by (nullptr: the
    // system's); the held registrations wait in real time.
    common::IClock* RegistrationClock = nullptr;

    // Record 627: a service program registers its connection (logged on
    // without operator, acting for a companion record of type 9, so that it
    // hears of every change) or unregisters it.
    void ClientServiceRegistration(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // The connection is going: its companion is unlinked and freed (no-op
    // without one). Any thread; takes the client connection list's lock.
    void ReleaseServiceCompanion(TICDClientConn* connection);

private:
    // Record 627 once its throttle lets it through: the account checked,
    // the connection registered or unregistered. `held`: on the throttle's
    // thread, answering the client directly.
    void RegisterService(TICDClientConn* connection, int32_t invokeId,
                         const common::TServiceRegistrationRequest& request, bool held);
    std::chrono::steady_clock::time_point RegistrationNow() const;
    // Under the list's lock: keeps an unlinked companion until it is unused,
    // and hands back (in `freed`) those no longer used, to be freed once the
    // lock is left.
    void RetireCompanionLocked(std::shared_ptr<TICDClientConn> companion,
                               std::vector<std::shared_ptr<TICDClientConn>>& freed);

    // The service companions by their connection; changed under the client
    // connection list's lock. (shared_ptr: freed where this header alone is
    // seen, the record's type incomplete.)
    std::map<TICDClientConn*, std::shared_ptr<TICDClientConn>> serviceCompanions_;
    // Companions unlinked but still in use by a thread that took them
    // through PartnerUse(): freed by a later release once unused (same lock).
    std::vector<std::shared_ptr<TICDClientConn>> retiredCompanions_;

    // Wrong service names and passwords of record 627 by the name sent (and
    // its address), as the client port's logons are counted. Declared last:
    // its timer thread runs held registrations through the members above,
    // so it goes first.
    common::TLogonThrottle registrationThrottle_{[this] { return RegistrationNow(); }};
};

}  // namespace server
