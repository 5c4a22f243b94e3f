#include "Server/Source/service/ServicePortGuard.h"

#include "Server/Source/service/TConfiguration.h"
#include "common/platform/TRegistry.h"

#include <unistd.h>

#include <cctype>

namespace server {

namespace {

const common::TPeerAccessNames& ServicePortNames()
{
    static const common::TPeerAccessNames names{"Service Port Admin Group", "Service Port Allowed Hosts"};
    return names;
}

}  // namespace

TServicePortAccess ReadServicePortAccess(std::vector<std::string>& Warnings)
{
    TServicePortAccess access;
    access.ServiceUser = ::geteuid();
    common::TRegistry reg;
    std::string hosts;
    if (reg.OpenKey(kServerDefaultsKey, false)) {
        reg.ReadString("Service Port Admin Group", access.AdminGroup);
        reg.ReadString("Service Port Allowed Hosts", hosts);
    }
    std::vector<std::string> rejected;
    access.AllowedHosts = ParseAllowedHosts(hosts, rejected);
    for (const std::string& entry : rejected)
        Warnings.push_back(common::RejectedHostWarning(ServicePortNames().AllowedHosts, entry));
    return access;
}

TPeerVerdict JudgeServicePortPeer(const TServicePortAccess& Access, uint32_t PeerAddress,
                                  std::optional<uid_t> PeerUser,
                                  const std::function<bool(uid_t, const std::string&)>& InGroup)
{
    return common::JudgePeer(Access, ServicePortNames(), PeerAddress, PeerUser, InGroup);
}

TPeerVerdict JudgeServicePortSocket(const TServicePortAccess& Access, int Socket)
{
    return common::JudgePeerSocket(Access, ServicePortNames(), Socket);
}

bool IsDriverPathValue(std::string_view ValueName, std::string_view Text)
{
    static constexpr std::string_view driver = "driver";
    if (ValueName.size() != driver.size()) return false;
    for (size_t i = 0; i < driver.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ValueName[i])) != driver[i]) return false;
    return Text.find_first_of("/\\") != std::string_view::npos;
}

}  // namespace server
