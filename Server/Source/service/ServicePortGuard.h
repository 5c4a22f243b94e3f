// Who may use the service port. The port starts and stops the server and
// writes its registry, so a connection is served only by the administration
// ports' peer rule (common/PeerAccess.h) with the server's own settings:
// "Service Port Admin Group" and "Service Port Allowed Hosts" (empty: none;
// the hosts matter only when "Service Port Address" opens the port beyond
// loopback).
#pragma once

#include "common/PeerAccess.h"

#include <string>
#include <string_view>
#include <vector>

namespace server {

using common::IsUserInGroup;
using common::LocalPeerUid;
using common::ParseAllowedHosts;
using common::THostRange;
using common::TPeerVerdict;
using TServicePortAccess = common::TPeerAccess;

// "Service Port Admin Group" and "Service Port Allowed Hosts" under
// Server\Defaults, with the service's own user (the effective one). Lines
// for the entries of the allowed hosts that are ignored go to Warnings.
TServicePortAccess ReadServicePortAccess(std::vector<std::string>& Warnings);

// The peer rule with the service port's setting names in its reasons.
TPeerVerdict JudgeServicePortPeer(const TServicePortAccess& Access, uint32_t PeerAddress,
                                  std::optional<uid_t> PeerUser,
                                  const std::function<bool(uid_t, const std::string&)>& InGroup);

// The judgement of a connected socket of the service port.
TPeerVerdict JudgeServicePortSocket(const TServicePortAccess& Access, int Socket);

// True for a registry write that names an ODBC driver by a file path: such a
// value makes the database layer load that file as a library.
bool IsDriverPathValue(std::string_view ValueName, std::string_view Text);

// Why the server's "Logging File Name" may not be `Text`: where the runtime
// log would go (RuntimeLogPlacement) the trace writer refuses the name
// (common TRuntimeTraceLogging::Refusal: an existing file that is not a
// trace file, one of the program's own files, a path through a symbolic
// link). Empty when it may, and for a name that gives no log.
std::string RuntimeLogNameRefusal(const std::string& Text);
// True when `Key` and `ValueName` name the server's "Logging File Name"
// (Server\Runtime Logging), in any letter case.
bool IsRuntimeLogNameValue(std::string_view Key, std::string_view ValueName);

}  // namespace server
