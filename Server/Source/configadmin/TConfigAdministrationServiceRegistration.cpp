// The service client's registration (record 627), held by its own logon
// throttle, and its companion record.
#include <algorithm>

#include "Server/Source/clients/HeldRequest.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TConfigAdministrationServiceRegistration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TGenericObject.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TLockHold.h"
#include "common/ExceptionText.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

constexpr uint16_t InstigatorUser = 2;
// What the directory service sends when nothing else is set.
constexpr const char* DefaultServiceAccount = "System";

// Equal texts, in a time that depends only on the longer length.
bool SameText(std::string_view a, std::string_view b)
{
    const size_t n = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

}  // namespace

TServiceRegistrationAdministration::TServiceClientAccount TServiceRegistrationAdministration::DefaultServiceClientAccount()
{
    return {DefaultServiceAccount, common::EncodeText(DefaultServiceAccount, common::kPasswordScrambleKey)};
}

std::chrono::steady_clock::time_point TServiceRegistrationAdministration::RegistrationNow() const
{
    if (RegistrationClock == nullptr) return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(RegistrationClock->TickCountMs()));
}

void TServiceRegistrationAdministration::ClientServiceRegistration(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const char* tag = "ClientServiceRegistration";
    if (connection == nullptr) return;
    RunHandler("ICDClientServiceRegistration", "103121", connection, invokeId, [&] {
        TraceRequest(tag, connection, {});
        common::TServiceRegistrationRequest request;
        if (!common::DecodeServiceRegistrationRequest(record, request))
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // A service name that has failed again and again (or a failed one
        // from an address that has) is held before its password is looked
        // at, whatever the password: the right one is served then, a wrong
        // one waits as long.
        const std::string address = connection->IPAddress.str();
        const auto delay = registrationThrottle_.Delay(request.AccountName, address);
        if (delay.count() == 0) return RegisterService(connection, invokeId, request, false);
        Trace({tag, "Held(" + std::to_string(delay.count()) + ")", "IPA:" + address});
        HoldRequest(
            registrationThrottle_, delay, connection,
            [this, connection, invokeId, request] { RegisterService(connection, invokeId, request, true); },
            [this, connection, invokeId] {
                const std::string message = common::CurrentExceptionText();
                Trace({"ICDClientServiceRegistration", "Exception", message});
                RunError("103121", "0", message, Information(connection));
                server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
            });
    });
}

void TServiceRegistrationAdministration::RegisterService(TICDClientConn* connection, int32_t invokeId,
                                            const common::TServiceRegistrationRequest& request, bool held)
{
    const char* tag = "ClientServiceRegistration";
    // A held registration runs on the throttle's thread: it answers the
    // client itself, past the read thread's handler frame.
    const auto fail = [&](uint16_t code) {
        if (held)
            server_.FailRequest(connection, invokeId, code);
        else
            Fail(connection, invokeId, code);
    };
    const auto confirm = [&] {
        if (held)
            server_.ConfirmRequest(connection, invokeId);
        else
            Confirm(connection, invokeId);
    };
    const std::string address = connection->IPAddress.str();
    const TServiceClientAccount account = ServiceClientAccount ? ServiceClientAccount() : DefaultServiceClientAccount();
    // While the password is the built-in one (the setting unset), every
    // program that knows it could act for every client: no registration
    // is accepted until a password of the site's own is set.
    const std::string password = common::DecodeText(account.ScrambledPassword, common::kPasswordScrambleKey);
    if (password.empty() || password == DefaultServiceAccount) {
        Trace({tag, "Refused", "IPA:" + address, "Default Password"});
        return fail(common::ICDEC_INVALIDPASSWORD);
    }
    // Both compared every time, each in constant time. Only a wrong name or
    // password counts against the name sent (and its address).
    const bool nameMatches = SameText(request.AccountName, account.Name);
    const bool passwordMatches = SameText(request.Password, password);
    if (!nameMatches || !passwordMatches) {
        registrationThrottle_.NoteFailure(request.AccountName, address);
        return fail(nameMatches ? common::ICDEC_INVALIDPASSWORD : common::ICDEC_INVALIDLOGIN);
    }
    registrationThrottle_.NoteSuccess(request.AccountName, address);

    const auto underLogonLock = [this](const std::function<void()>& work) {
        if (Seams.UnderLogonLock)
            Seams.UnderLogonLock(work);
        else
            work();
    };
    if (request.Register != 0) {
        if (connection->LoggedInUnderLock()) return fail(common::ICDEC_ALREADYLOGGEDIN);
        underLogonLock([&] {
            connection->Lock();
            connection->ClientType = common::ctOther;
            connection->ServiceRegistered = true;
            connection->LoginState = clfLoggedIn;
            connection->Unlock();
            if (Seams.SendLogonEvent) Seams.SendLogonEvent(connection, InstigatorUser);
        });
        // The companion belongs to this object; its connection's release
        // (unregistration or disconnect) unlinks and frees it.
        auto companion = std::make_shared<TICDClientConn>(nullptr);
        companion->ClientType = common::ctService;
        companion->LoginState = clfLoggedIn;
        std::vector<std::shared_ptr<TICDClientConn>> freed;
        UnderConnectionsLock([&] {
            companion->PartnerConnection = connection;
            connection->PartnerConnection = companion.get();
            std::shared_ptr<TICDClientConn>& slot = serviceCompanions_[connection];
            std::shared_ptr<TICDClientConn> replaced = std::move(slot);
            slot = std::move(companion);
            if (replaced) RetireCompanionLocked(std::move(replaced), freed);
        });
        return confirm();
    }
    underLogonLock([&] {
        ReleaseServiceCompanion(connection);
        if (Seams.RemoveAllTappedDeviceLinksFromClient) Seams.RemoveAllTappedDeviceLinksFromClient(connection);
        if (Seams.RemoveAllTappedAgentLinksFromClient) Seams.RemoveAllTappedAgentLinksFromClient(connection);
        if (Seams.RemoveAllTappedQueueLinksFromClient) Seams.RemoveAllTappedQueueLinksFromClient(connection);
        connection->Lock();
        connection->LoginState = clfLoggedOut;
        connection->ServiceRegistered = false;
        connection->Unlock();
        if (Seams.SendLogoutEvent) Seams.SendLogoutEvent(connection, InstigatorUser);
        confirm();
    });
}

void TServiceRegistrationAdministration::ReleaseServiceCompanion(TICDClientConn* connection)
{
    if (connection == nullptr) return;
    std::vector<std::shared_ptr<TICDClientConn>> freed;
    UnderConnectionsLock([&] {
        const auto it = serviceCompanions_.find(connection);
        if (it == serviceCompanions_.end()) return;
        std::shared_ptr<TICDClientConn> companion = std::move(it->second);
        serviceCompanions_.erase(it);
        {
            TLockHold companionHold(*companion);
            companion->LoginState = clfLoggedOut;
        }
        if (connection->PartnerConnection == companion.get()) connection->PartnerConnection = nullptr;
        companion->PartnerConnection = nullptr;
        RetireCompanionLocked(std::move(companion), freed);
    });
    // Freed here, unlinked and unused: no thread can reach them any more.
}

void TServiceRegistrationAdministration::RetireCompanionLocked(std::shared_ptr<TICDClientConn> companion,
                                                  std::vector<std::shared_ptr<TICDClientConn>>& freed)
{
    // A use is taken only under the list's lock while the companion is
    // linked, so an unlinked companion found unused stays unused.
    if (companion) retiredCompanions_.push_back(std::move(companion));
    for (auto it = retiredCompanions_.begin(); it != retiredCompanions_.end();) {
        if ((*it)->UseCount() == 0) {
            freed.push_back(std::move(*it));
            it = retiredCompanions_.erase(it);
        } else {
            ++it;
        }
    }
}

void TServiceRegistrationAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 627, this, &TServiceRegistrationAdministration::ClientServiceRegistration);
}

}  // namespace server
