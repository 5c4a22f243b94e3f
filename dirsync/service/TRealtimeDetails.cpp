/*
 * Holds the administration clients' connection records in a vector sorted by object address, and
 * creates the statistics blocks of the sources. A record moves through admission, log-on, log-off
 * and disconnection under its own lock, while the list guards its membership with a separate one.
 * Adding and removing both rest on the same binary search, which takes no lock itself and so must
 * be called with the list's lock held.
 */
#include "dirsync/service/TRealtimeDetails.h"

#include <cstdint>

namespace dirsync {

namespace {

// The order is taken on integers because the built-in < on pointers to separately allocated
// objects has no defined result.
uintptr_t AddressOf(const TLDAPClientConn* record) { return reinterpret_cast<uintptr_t>(record); }

}  // namespace

TLDAPClientConn::TLDAPClientConn(common::TConnectionNode* connection)
    : Connection(connection), LogonTime(common::Now())
{
}

void TLDAPClientConn::Admit(const std::string& address, const std::string& hostName, uint16_t port)
{
    std::scoped_lock lock(mutex_);
    Connected = true;
    ClientAddress = address.substr(0, 16);
    ClientHostName = hostName.substr(0, 50);
    ClientPort = port;
}

void TLDAPClientConn::Logon(const std::string& applicationName)
{
    std::scoped_lock lock(mutex_);
    ClientType = kMasterClient;
    ApplicationName = applicationName;
    LogonState = 1;
    LogonTime = common::Now();
}

void TLDAPClientConn::Logoff()
{
    std::scoped_lock lock(mutex_);
    LogonState = 0;
    LogoffTime = common::Now();
}

bool TLDAPClientConn::Disconnect()
{
    std::scoped_lock lock(mutex_);
    if (LogonState == 1) LogonState = 0;
    Connected = false;
    return IsIdle();
}

// With records at 0x10, 0x20 and 0x40, a search for 0x30 looks at index 1, then at 2, and returns
// 2 with found false: the place where an insertion keeps the order.
int TLDAPClientConnList::Find(const TLDAPClientConn* record, bool& found) const
{
    found = false;
    int low = 0;
    int high = static_cast<int>(records_.size()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const uintptr_t at = AddressOf(records_[static_cast<size_t>(middle)].get());
        if (at < AddressOf(record)) {
            low = middle + 1;
        } else if (at > AddressOf(record)) {
            high = middle - 1;
        } else {
            found = true;
            return middle;
        }
    }
    return low;
}

void TLDAPClientConnList::AddClientConn(std::unique_ptr<TLDAPClientConn> record)
{
    if (!record) return;
    std::scoped_lock lock(mutex_);
    bool found = false;
    const int at = Find(record.get(), found);
    // Letting the argument run out as a normal unique_ptr would free an object that records_ still
    // owns.
    if (found) {
        // Already held: the list keeps its own holder.
        (void)record.release();
        return;
    }
    records_.insert(records_.begin() + at, std::move(record));
}

void TLDAPClientConnList::RemoveClientConn(TLDAPClientConn* record)
{
    if (record == nullptr) return;
    // Declared outside the inner block so that the record is destroyed after the list's lock has
    // been let go.
    std::unique_ptr<TLDAPClientConn> taken;
    {
        std::scoped_lock lock(mutex_);
        bool found = false;
        const int at = Find(record, found);
        if (found) {
            taken = std::move(records_[static_cast<size_t>(at)]);
            records_.erase(records_.begin() + at);
        }
    }
}

void TLDAPClientConnList::Clear()
{
    std::scoped_lock lock(mutex_);
    records_.clear();
}

int TLDAPClientConnList::Count() const
{
    std::scoped_lock lock(mutex_);
    return static_cast<int>(records_.size());
}

std::vector<TLDAPClientConn*> TLDAPClientConnList::Records() const
{
    std::scoped_lock lock(mutex_);
    std::vector<TLDAPClientConn*> out;
    for (const auto& r : records_) out.push_back(r.get());
    return out;
}

std::vector<int32_t> TRealtimeSourceStats::Counters() const
{
    return {SynchronisationsStarted.load(), LinkFailures.load(),  DatabaseFailures.load(),
            LinkSuccesses.load(),           DatabaseSuccesses.load(), RecordsAdded.load(),
            RecordsUpdated.load(),          RecordsDeleted.load(), NotifiedRecords.load()};
}

TRealtimeSourceStats* TRealtimeSourceList::CreateSourceStats(const std::string& key, TExternalSource* source)
{
    auto block = std::make_unique<TRealtimeSourceStats>();
    block->Source = source;
    TRealtimeSourceStats* made = block.get();
    Lock();
    // Lookup and insertion share one hold of the lock, so two callers with the same key cannot
    // both find it free. When the key is taken, the new block dies with this call, hence nullptr
    // and not its address.
    const bool taken = FindObject(key) != nullptr;
    if (!taken) AddOrReplaceObject(key, std::move(block));
    Unlock();
    return taken ? nullptr : made;
}

}  // namespace dirsync
