/*
 * Holds the clients in a vector and finds them by comparing connection pointers, one after
 * another, under the list's lock. A connection has at most one entry, and removing the entry frees
 * the client.
 */
#include "Server/Source/service/TClientConnList.h"

namespace server {

void TClientConnList::AddClient(std::unique_ptr<TClientConn> Client)
{
    if (!Client) return;
    std::scoped_lock lock(lock_);
    // For a connection already listed the first entry stays and the new client is freed on return.
    for (const auto& c : clients_)
        if (c.get() == Client.get() || c->Connection == Client->Connection) return;
    clients_.push_back(std::move(Client));
}

void TClientConnList::RemoveClient(const TServiceConnection* Connection)
{
    // Declared outside the locked block, so the client is destroyed only after the lock is
    // released.
    std::unique_ptr<TClientConn> gone;
    {
        std::scoped_lock lock(lock_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if ((*it)->Connection == Connection) {
                gone = std::move(*it);
                clients_.erase(it);
                break;
            }
    }
}

TClientConn* TClientConnList::FindClient(const TServiceConnection* Connection)
{
    std::scoped_lock lock(lock_);
    for (const auto& c : clients_)
        if (c->Connection == Connection) return c.get();
    return nullptr;
}

void TClientConnList::ForEach(const std::function<void(TClientConn&)>& Visit)
{
    std::scoped_lock lock(lock_);
    // Visit runs inside the loop with the lock held, so it must not add or remove clients.
    for (const auto& c : clients_) Visit(*c);
}

size_t TClientConnList::Count() const
{
    std::scoped_lock lock(lock_);
    return clients_.size();
}

void TClientConnList::Clear()
{
    std::scoped_lock lock(lock_);
    clients_.clear();
}

}  // namespace server
