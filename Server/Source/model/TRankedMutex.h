// The server's lock order, as ranks of the generic ranked lock
// (common/RankedLock.h): a thread takes locks of a lower rank before locks of
// a higher rank, never the reverse; debug builds abort, naming both locks,
// when a blocking lock is taken against the order.
#pragma once

#include "common/RankedLock.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace server {

// The server's lock order, outermost first. A queue's agent or operator
// list comes after the realtime lock: the statistics runs read it inside the
// realtime lock, so nothing that holds it may raise an event whose handler
// takes the realtime lock (the routing thread lets the list go before it
// gives a call to an agent). The extension directory is taken inside the
// routing lock and looks devices up inside its own; its change and request
// handlers take none of the ranked locks (the presence manager defers its
// routing-lock work to its own queue). The client connection locks come
// after a queue's agent list (a queue's clients are collected under the
// list) and before the pools: the handle of the connection list (a running
// deferred destroy), then the list, then one connection. Nothing that holds
// them takes the routing, realtime or an agent list's lock: a broadcast to
// the realtime details' subscribers waits until the list is let go.
//
// Three passes come before all of them: the service thread's pass over one
// service event (a start, a report, a client's request of the service
// port), the main service thread's pass over one runtime event, and the
// reports' gate, which a report holds while it reads the routing objects.
// The calendar's locks (its creation, the hooks' holder of the client, the
// engine, the data) come after the agent lists: the engine tells the
// clients of a change under its lock. The server's link table comes after
// a client connection: a send to a client reads it. The locks ranked after
// the device list are taken inside the routing lock and take only the ones
// after them. A client's tapped objects list is held while the tappers'
// lists of what it taps are changed and while the engine's device list is
// read; a tappers list while the tapping broadcast goes out (the link
// table). The static configuration lists come late: they are read inside
// the directory's, a pool's, a client list's or the routing lock, and while
// held they take only their records' link lists (a record freed takes itself
// out of the records it links to) and locks that take no other (a freed
// community's items index). A lock of the last rank takes none of the server's,
// only the shared code's own (the registry file, the trace and log files, a
// socket's) or a library's. Every other mutex of the server is never held
// while another is taken and says so where it is declared.
enum class TLockRank : int {
    ServiceThread = 2,  // the service thread's pass over one service event
    MainLoop = 4,       // the main service thread's pass over one runtime event
    ReportGate = 6,     // the reports' gate (shared by the reports)
    ClientMaking = 8,   // the client server's making of client objects (a report asks for it)
    LogonLogout = 10,  // the main service thread's logon/logout lock
    Routing = 20,      // the routing lock, held by each routing pass
    Queue = 30,        // a queue's own lock
    Realtime = 40,     // the realtime details (subscribers, statistics)
    AgentList = 50,    // a queue's agent or operator list
    CalendarCreate = 51,    // the calendar wiring's creation of the hooks
    CalendarHooks = 52,     // the calendar hooks' holder of the client
    CalendarEngine = 53,    // the calendar client's engine
    CalendarData = 54,      // the calendar client's mailboxes and sources
    CallListLog = 55,       // a device's call list log
    ClientHandle = 56,      // the client connection list's destroy handle
    ClientList = 57,        // the client connection list
    GatewayStore = 58,      // the gateway's transaction store
    ClientConnection = 59,  // one client connection
    TappedList = 60,        // a client's list of what it taps
    TapperList = 61,        // the clients tapping a device, agent, queue or the CT link
    ServerLinks = 62,       // the client server's link table
    Pool = 65,         // a pool of devices the engine allocates from
    Directory = 66,    // the extension directory
    BroadcastList = 67,     // the devices whose status is broadcast
    DeviceList = 70,   // the engine's device list
    FilterGroups = 72,      // the call filter groups
    DataFilterGroups = 73,  // the data filter groups
    PagingBinding = 74,     // the paging library's current binding
    PagingHandler = 75,     // the paging library's handlers
    LinePrefetch = 76,      // the CT gateway's line prefetch
    LookupSummary = 77,     // the database lookups' summary copy
    UpdateWriter = 78,      // the database update writer
    RecordThread = 80,      // the recording thread's pass
    RecordNode = 81,        // a recording node's own lock
    ConfigList = 82,        // a list of the static configuration records
    RecordLinks = 83,       // a configuration record's own list of linked records
    SharedOnly = 90,        // takes only the shared code's or a library's locks
};

inline const char* LockRankName(TLockRank rank) noexcept
{
    switch (rank) {
    case TLockRank::ServiceThread: return "the service thread's lock";
    case TLockRank::MainLoop: return "the main loop's runtime event lock";
    case TLockRank::ReportGate: return "the report gate";
    case TLockRank::ClientMaking: return "the client server's making lock";
    case TLockRank::LogonLogout: return "the logon/logout lock";
    case TLockRank::Routing: return "the routing lock";
    case TLockRank::Queue: return "a queue's lock";
    case TLockRank::Realtime: return "the realtime details' lock";
    case TLockRank::AgentList: return "a queue's agent list lock";
    case TLockRank::CalendarCreate: return "the calendar wiring's creation lock";
    case TLockRank::CalendarHooks: return "the calendar hooks' client lock";
    case TLockRank::CalendarEngine: return "the calendar engine lock";
    case TLockRank::CalendarData: return "the calendar data lock";
    case TLockRank::CallListLog: return "a call list log's lock";
    case TLockRank::ClientHandle: return "the client list's handle lock";
    case TLockRank::ClientList: return "the client list's lock";
    case TLockRank::GatewayStore: return "the gateway transaction store's lock";
    case TLockRank::ClientConnection: return "a client connection's lock";
    case TLockRank::TappedList: return "a client's tapped objects list lock";
    case TLockRank::TapperList: return "a tapping clients list lock";
    case TLockRank::ConfigList: return "a static configuration list's lock";
    case TLockRank::RecordLinks: return "a configuration record's link list lock";
    case TLockRank::ServerLinks: return "the client server's link table lock";
    case TLockRank::Pool: return "a device pool's lock";
    case TLockRank::Directory: return "the extension directory's lock";
    case TLockRank::BroadcastList: return "the broadcast device list's lock";
    case TLockRank::DeviceList: return "the device list's lock";
    case TLockRank::FilterGroups: return "the filter groups' lock";
    case TLockRank::DataFilterGroups: return "the data filter groups' lock";
    case TLockRank::PagingBinding: return "the paging binding's lock";
    case TLockRank::PagingHandler: return "the paging handlers' lock";
    case TLockRank::LinePrefetch: return "the line prefetch lock";
    case TLockRank::LookupSummary: return "the lookups' summary lock";
    case TLockRank::UpdateWriter: return "the update writer's lock";
    case TLockRank::RecordThread: return "the recording thread's lock";
    case TLockRank::RecordNode: return "a recording node's lock";
    case TLockRank::SharedOnly: return "a lock that takes only the shared code's";
    }
    return "an unranked lock";
}

// The generic check, seen from the server's code under its own names.
namespace lockorder {
using common::lockorder::kChecked;
using common::lockorder::Refused;
using THeld = common::lockorder::THeld<TLockRank>;

inline common::lockorder::THeldBook<TLockRank>& HeldByThisThread() noexcept
{
    return common::lockorder::HeldByThisThread<TLockRank>();
}
inline bool HoldsRank(TLockRank rank) noexcept { return common::lockorder::HoldsRank(rank); }
}  // namespace lockorder

template <class TMutex, TLockRank Rank, bool Recursive>
using TRankedLock = common::TRankedLock<TMutex, Rank, Recursive>;
template <TLockRank Rank>
using TRankedMutex = common::TRankedMutex<Rank>;
template <TLockRank Rank>
using TRankedRecursiveMutex = common::TRankedRecursiveMutex<Rank>;
template <TLockRank Rank>
using TRankedSharedMutex = common::TRankedSharedLock<std::shared_mutex, Rank, false>;

// A list of the shared list types whose built-in lock takes its place in
// the server's order.
template <class TList, TLockRank Rank>
class TRankedList : public TList {
public:
    template <class... TArgs>
    explicit TRankedList(TArgs&&... args) : TList(std::forward<TArgs>(args)...)
    {
        this->template RankAs<Rank>();
    }
};

// The ranked locks of the server, by what they guard.
using TLogonLogoutMutex = TRankedRecursiveMutex<TLockRank::LogonLogout>;
using TRoutingMutex = TRankedRecursiveMutex<TLockRank::Routing>;
using TQueueMutex = TRankedRecursiveMutex<TLockRank::Queue>;
using TRealtimeMutex = TRankedRecursiveMutex<TLockRank::Realtime>;
using TAgentListMutex = TRankedRecursiveMutex<TLockRank::AgentList>;
using TClientHandleMutex = TRankedMutex<TLockRank::ClientHandle>;
using TClientListMutex = TRankedMutex<TLockRank::ClientList>;
using TClientConnectionMutex = TRankedMutex<TLockRank::ClientConnection>;
using TPoolMutex = TRankedRecursiveMutex<TLockRank::Pool>;
using TDirectoryMutex = TRankedRecursiveMutex<TLockRank::Directory>;
using TDeviceListMutex = TRankedRecursiveMutex<TLockRank::DeviceList>;
using TReportGate = TRankedSharedMutex<TLockRank::ReportGate>;
using TCalendarEngineMutex = TRankedRecursiveMutex<TLockRank::CalendarEngine>;
using TCalendarDataMutex = TRankedSharedMutex<TLockRank::CalendarData>;
using TReportGateLock = std::shared_lock<TReportGate>;

}  // namespace server
