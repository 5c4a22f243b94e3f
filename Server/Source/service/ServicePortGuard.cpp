/*
 * Gathers the access settings of the service port from the registry and passes them, with the
 * port's setting names, to the common peer rule, which gives the verdict on an address and user or
 * on a connected socket. The remaining checks look at single registry values and recognise a
 * driver given as a path and the runtime log's file name. They compare names without regard to
 * letter case and change nothing themselves.
 */
#include "Server/Source/service/ServicePortGuard.h"

#include "Server/Source/core/RegistryConfiguration.h"
#include "Server/Source/core/RuntimeLogPlacement.h"
#include "Server/Source/service/TConfiguration.h"
#include "common/TRuntimeTraceLogging.h"
#include "common/platform/TRegistry.h"

#include <unistd.h>

#include <cctype>

namespace server {

namespace {

// Equal but for the letter case.
bool SameText(std::string_view a, std::string_view b)
{
    // Equal lengths are needed before the loop, which indexes both texts with one counter.
    if (a.size() != b.size()) return false;
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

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
    // When the key cannot be opened both settings stay empty, and the parsing below runs on an
    // empty list.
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
    // "Driver" with "/opt/x.so" gives true; "Driver" with a plain name such as "mydriver" gives
    // false, as it holds no slash of either kind.
    return SameText(ValueName, "driver") && Text.find_first_of("/\\") != std::string_view::npos;
}

std::string RuntimeLogNameRefusal(const std::string& Text)
{
    const TRuntimeLogPlacement placement = RuntimeLogPlacement(Text);
    if (Text.empty() || placement.FileName.empty()) return {};
    return common::TRuntimeTraceLogging::Refusal(placement.Folder, placement.FileName);
}

bool IsRuntimeLogNameValue(std::string_view Key, std::string_view ValueName)
{
    std::string_view key = Key;
    std::string_view own = kRuntimeLoggingKey;
    // A leading backslash in the caller's key is optional. The constant loses its first character
    // unconditionally, so it has to begin with a backslash.
    if (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    own.remove_prefix(1);
    return SameText(key, own) && SameText(ValueName, "Logging File Name");
}

}  // namespace server
