// TCustomIntSearchList<T>: the integer-key twin of TCustomSearchList: pairs
// in ascending key order (plain signed comparison), equal keys allowed, a new
// pair after the equal ones; the list owns its pairs, never the objects.
// IndexOf gives the first probe of the binary search that hits an equal key,
// not necessarily the first of several equal keys (on 5, 5, 5 it gives 1).
// No lock of its own: each list is used on one thread or under its owner's.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace console {

template <class T>
class TCustomIntSearchList {
public:
    struct TCustomIntSearchValue {
        int32_t Key = 0;
        T* Obj = nullptr;
    };

    TCustomIntSearchList() = default;
    virtual ~TCustomIntSearchList() = default;
    TCustomIntSearchList(const TCustomIntSearchList&) = delete;
    TCustomIntSearchList& operator=(const TCustomIntSearchList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    int32_t GetKey(int index) const { return items_.at(static_cast<size_t>(index)).Key; }
    T* GetObject(int index) const { return items_.at(static_cast<size_t>(index)).Obj; }
    void PutObject(int index, T* obj) { items_.at(static_cast<size_t>(index)).Obj = obj; }
    virtual void Delete(int index)
    {
        if (index < 0 || index >= Count()) throw std::out_of_range("TCustomIntSearchList index");
        items_.erase(items_.begin() + index);
    }
    void Clear()
    {
        for (int i = Count() - 1; i >= 0; --i) Delete(i);
    }

    // Where a new pair goes (after equal keys); -1 = at the end.
    int FindInsertPos(int32_t key) const
    {
        if (items_.empty()) return -1;
        int low = 0;
        int high = Count() - 1;
        int mid = 0;
        while (low <= high) {
            mid = (low + high) / 2;
            const int32_t stored = items_[static_cast<size_t>(mid)].Key;
            if (stored == key) {
                int pos = mid + 1;
                while (pos < Count() && items_[static_cast<size_t>(pos)].Key <= key) ++pos;
                return pos >= Count() ? -1 : pos;
            }
            if (key < stored) {
                high = mid - 1;
            } else {
                low = mid + 1;
            }
        }
        if (key < items_[static_cast<size_t>(mid)].Key) return mid;
        return mid + 1 >= Count() ? -1 : mid + 1;
    }

    int AddObject(int32_t key, T* obj)
    {
        const int pos = FindInsertPos(key);
        if (pos < 0) {
            items_.push_back({key, obj});
        } else {
            items_.insert(items_.begin() + pos, TCustomIntSearchValue{key, obj});
        }
        return pos;
    }

    int IndexOf(int32_t key) const
    {
        int low = 0;
        int high = Count() - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            const int32_t stored = items_[static_cast<size_t>(mid)].Key;
            if (stored == key) return mid;
            if (key < stored) {
                high = mid - 1;
            } else {
                low = mid + 1;
            }
        }
        return -1;
    }

    int IndexOfObject(const T* obj) const
    {
        for (int i = 0; i < Count(); ++i) {
            if (items_[static_cast<size_t>(i)].Obj == obj) return i;
        }
        return -1;
    }

private:
    std::vector<TCustomIntSearchValue> items_;
};

}  // namespace console
