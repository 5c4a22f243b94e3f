// A thread-safe object list (a TGenericObjectList made with its lock on)
// that exists only from the first time something is stored in it or it is
// handed out whole: until then it costs one pointer and its reads answer as
// an empty list does. A client connection holds two such lists that most
// connections never fill. Reads and stores take the list's own lock as the
// list does; making it is safe on any thread (the first one made is kept).
//
//   TListMadeOnUse<TGenericObjectList<void>> tapped;
//   tapped.Count();                            // 0, nothing made
//   tapped.AddOrReplaceObject(key, object);    // makes the list
//   TGenericObjectList<void>& list = tapped;   // makes it too
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

namespace server {

template <class L>
class TListMadeOnUse {
public:
    TListMadeOnUse() = default;
    TListMadeOnUse(const TListMadeOnUse&) = delete;
    TListMadeOnUse& operator=(const TListMadeOnUse&) = delete;
    ~TListMadeOnUse() { delete made_.load(); }

    // The list, made now when it is not yet.
    L& List()
    {
        L* list = made_.load(std::memory_order_acquire);
        if (list != nullptr) return *list;
        auto fresh = std::make_unique<L>();
        if (made_.compare_exchange_strong(list, fresh.get(), std::memory_order_acq_rel)) list = fresh.release();
        return *list;
    }
    operator L&() { return List(); }
    // The list when it has been made, else nullptr.
    L* IfMade() const { return made_.load(std::memory_order_acquire); }

    int Count() const
    {
        const L* list = IfMade();
        return list != nullptr ? list->Count() : 0;
    }
    auto FindObject(std::string_view key) const -> decltype(std::declval<const L&>().FindObject(key))
    {
        const L* list = IfMade();
        return list != nullptr ? list->FindObject(key) : nullptr;
    }
    template <class M = L>
    auto FindItem(std::string_view key) const -> decltype(std::declval<const M&>().FindItem(key))
    {
        const M* list = IfMade();
        return list != nullptr ? list->FindItem(key) : nullptr;
    }
    auto GetObjectAt(int index) const -> decltype(std::declval<const L&>().GetObjectAt(index))
    {
        const L* list = IfMade();
        return list != nullptr ? list->GetObjectAt(index) : nullptr;
    }
    template <class H>
    bool AddOrReplaceObject(std::string_view key, H&& object)
    {
        return List().AddOrReplaceObject(key, std::forward<H>(object));
    }
    bool DeleteObject(std::string_view key)
    {
        L* list = IfMade();
        return list != nullptr && list->DeleteObject(key);
    }
    void ClearObjects() noexcept
    {
        if (L* list = IfMade()) list->ClearObjects();
    }

private:
    std::atomic<L*> made_{nullptr};
};

}  // namespace server
