// The rights of every request a client may send: one row per record type of
// the client catalogue, stating the login state the request needs, the
// client types allowed to send it and the element permission it needs. The
// receive walk of TICDServer consults it for every record before any check
// or handler of that record runs, and the request dispatcher refuses a
// request number without a row: what the table does not list is refused.
//
// A connection without an identity (neither a logon nor a service
// registration puts it in the logged-in state) may only keep alive, log on,
// register, ping, and ask the server's information or its module version.
//
// Client types 9 and 10 (a registered service and its companion) count only
// for a connection whose service registration was accepted: the type alone
// never makes a connection administrative.
//
// The element permission of most requests depends on the record's content
// (the reference of the agent, queue or group it changes, whether it adds or
// changes): those rows name the permission and say that the handler checks
// it, with the permission group's rights. The rows of requests that act only
// on the sender's own agent say so.
//
// Pure data and functions; the only lock taken is a sender's own, to read
// its state.
#pragma once

#include <cstdint>
#include <vector>
#include "common/model/ClientTypes.h"

namespace server {

class TICDClientConn;

// The login state a request needs.
enum class TLoginRule : uint8_t {
    Anyone,            // no identity needed
    LoggedIn,          // a logon or a service registration
    LoggedInOrTidyUp,  // also while the agent's logout is being tidied up
    NotLoggedIn,       // the logon itself: refused while logged in
    NotLoggedOut,      // call control: logged in or tidying up
};

// Bits of the client types (TICDClientConn::ClientType) allowed.
using TClientTypeMask = uint16_t;
constexpr TClientTypeMask ClientTypeBit(uint16_t type) { return static_cast<TClientTypeMask>(1u << type); }
// Agents 0, supervisors 1, wallboards 2, applications 3, operators 4,
// gateway modules 5, registration companions 9, registered services 10 (the
// administration library and the directory service once registered).
// kAnyClientType admits every client type, also one the logon record
// named that the server has no name for.
inline constexpr TClientTypeMask kAnyClientType = 0xFFFF;
// The clients that administer the configuration: supervisors, applications,
// registered services and other clients.
inline constexpr TClientTypeMask kAdministrativeClientTypes =
    ClientTypeBit(common::ctSupervisor) | ClientTypeBit(common::ctApplication) | ClientTypeBit(common::ctService) |
    ClientTypeBit(common::ctOther);
inline constexpr TClientTypeMask kGatewayClientType = ClientTypeBit(common::ctGatewayModule);
// A registered service alone.
inline constexpr TClientTypeMask kRegisteredServiceType =
    ClientTypeBit(common::ctService) | ClientTypeBit(common::ctOther);
// The clients that handle calls at a device or in the queues they monitor:
// agents, supervisors, applications, operators and registered services.
inline constexpr TClientTypeMask kCallHandlingClientTypes =
    ClientTypeBit(common::ctAgent) | ClientTypeBit(common::ctSupervisor) | ClientTypeBit(common::ctApplication) |
    ClientTypeBit(common::ctOperator) | kRegisteredServiceType;
// The clients that build data calls: applications, gateway modules and
// registered services.
inline constexpr TClientTypeMask kDataCallClientTypes = ClientTypeBit(3) | kGatewayClientType | kRegisteredServiceType;

// The element permission a request needs.
enum class TElementAccess : uint8_t {
    None,       // none beyond the login state and client type
    OwnAgent,   // acts on the sender's own agent only
    Read,       // read right on the instance named by the record
    Write,      // write right on the instance named by the record
    CreateOrWrite,  // create right on the element for a new instance, else write right on it
    DeleteAndWrite, // delete right on the element and write right on the instance
};

struct TElementRight {
    TElementAccess Access = TElementAccess::None;
    // The community element type ("USR", "QUE", ...), or what decides it.
    const char* Element = "";
    // Checked by the request's handler (it needs the record's content).
    bool InHandler = false;
};

struct TRequestRight {
    uint16_t Type = 0;
    TLoginRule Login = TLoginRule::LoggedIn;
    TClientTypeMask ClientTypes = kAnyClientType;
    TElementRight Element;
};

// The row of a record type, or nullptr: such a request is refused.
const TRequestRight* FindRequestRight(uint16_t type);
// Every row, ascending by type.
const std::vector<TRequestRight>& RequestRights();

// What the table says to a request of `type` from a connection in
// `loginState` (TICDClientLoginState) with `clientType`, `registered` when
// its service registration was accepted: 0 when it may go on to its checks
// and handler, else the failure code to answer (ICDEC_NOTLOGGEDIN,
// ICDEC_ALREADYLOGGEDIN or ICDEC_NOPRIVILEGE).
uint16_t RequestRefusal(uint16_t type, uint8_t loginState, uint16_t clientType, bool registered = false);

// The same for a sender (none: logged out, client type 0), whose login state,
// client type and registration are read under its lock; with what was read,
// for traces.
struct TSenderRefusal {
    uint8_t LoginState = 0;
    uint16_t ClientType = 0;
    bool Registered = false;
    uint16_t Refusal = 0;
};
TSenderRefusal RequestRefusal(uint16_t type, TICDClientConn* sender);

// The largest message a connection without identity has cause to send: each
// record the table admits without identity (the logon among them) once, at
// its largest size. The client port refuses a larger frame before a logon.
uint32_t LargestMessageWithoutIdentity();

}  // namespace server
