// TCustomSearchList<T>: the console's sorted list of key/object pairs, the
// base of most console collections. Keys are texts kept unchanged and
// compared with a selectable comparison (AnsiCompareText by default; "String
// Search" selects GP_String_AnsiCompareText). Equal keys are allowed: a new
// pair goes after the pairs with an equal key, so they keep their order of
// insertion. The list owns its pairs, never the objects: deleting a pair or
// clearing the list leaves the objects alive.
//
// Positions are 0-based; -1 means "none" for IndexOf, FindNearest and
// IndexOfObject, and "appended at the end" for FindInsertPos and AddObject.
//
// No lock of its own: each list is used on one thread, or under its owner's
// lock (the owner says which).
#pragma once

#include "console/model/base/ConsoleText.h"
#include "console/model/base/LocaleCompare.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace console {

inline constexpr std::string_view SearchTypeString = "String Search";

// The comparison a search type selects.
inline TCompareFunc CompareForSearchType(std::string_view searchType)
{
    return searchType == SearchTypeString ? &GP_String_AnsiCompareText : &AnsiCompareText;
}

template <class T>
class TCustomSearchList {
public:
    struct TCustomSearchValue {
        std::string Key;
        T* Obj = nullptr;
    };

    TCustomSearchList() = default;
    virtual ~TCustomSearchList() = default;
    TCustomSearchList(const TCustomSearchList&) = delete;
    TCustomSearchList& operator=(const TCustomSearchList&) = delete;

    void SetSearchType(std::string_view searchType) { compare_ = CompareForSearchType(searchType); }
    void SetCompare(TCompareFunc compare) { compare_ = compare; }
    TCompareFunc Compare() const { return compare_; }

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& GetKey(int index) const { return items_.at(static_cast<size_t>(index)).Key; }
    T* GetObject(int index) const { return items_.at(static_cast<size_t>(index)).Obj; }
    void PutObject(int index, T* obj) { items_.at(static_cast<size_t>(index)).Obj = obj; }
    // Removes the pair (never its object).
    virtual void Delete(int index) { items_.erase(items_.begin() + CheckedIndex(index)); }
    void Clear()
    {
        for (int i = Count() - 1; i >= 0; --i) Delete(i);
    }

    // Where a new pair with this key goes (after equal keys); -1 = at the end.
    int FindInsertPos(std::string_view key) const
    {
        const int pos = UpperBound(key);
        return pos >= Count() ? -1 : pos;
    }

    // Inserts a pair; returns its position, or -1 when it was appended.
    int AddObject(std::string_view key, T* obj)
    {
        const int pos = FindInsertPos(key);
        TCustomSearchValue value{std::string(key), obj};
        if (pos < 0) {
            items_.push_back(std::move(value));
        } else {
            items_.insert(items_.begin() + pos, std::move(value));
        }
        return pos;
    }

    // The first pair whose key compares equal, or -1.
    int IndexOf(std::string_view key) const
    {
        const int pos = LowerBound(key, {});
        if (pos < Count() && compare_(key, items_[static_cast<size_t>(pos)].Key) == 0) return pos;
        return -1;
    }

    // Incremental search: the first pair at or after the key; a key after
    // every stored key gives the last pair; -1 only for an empty list.
    int FindNearest(std::string_view key) const { return Nearest(key, {}); }
    // As FindNearest, with each stored key first stripped of `characters`.
    int FindNearestStripped(std::string_view key, std::string_view characters) const
    {
        return Nearest(key, characters);
    }

    int IndexOfObject(const T* obj) const
    {
        for (int i = 0; i < Count(); ++i) {
            if (items_[static_cast<size_t>(i)].Obj == obj) return i;
        }
        return -1;
    }

private:
    size_t CheckedIndex(int index) const
    {
        if (index < 0 || index >= Count()) throw std::out_of_range("TCustomSearchList index");
        return static_cast<size_t>(index);
    }

    int StoredCompare(std::string_view key, int index, std::string_view strip) const
    {
        const std::string& stored = items_[static_cast<size_t>(index)].Key;
        if (strip.empty()) return compare_(key, stored);
        return compare_(key, GP_RemoveChars(stored, strip));
    }

    // First position whose key is not below the search key.
    int LowerBound(std::string_view key, std::string_view strip) const
    {
        int low = 0;
        int high = Count() - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            if (StoredCompare(key, mid, strip) <= 0) {
                high = mid - 1;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }

    // First position whose key is above the search key.
    int UpperBound(std::string_view key) const
    {
        int low = 0;
        int high = Count() - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            if (StoredCompare(key, mid, {}) < 0) {
                high = mid - 1;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }

    int Nearest(std::string_view key, std::string_view strip) const
    {
        if (items_.empty()) return -1;
        const int pos = LowerBound(key, strip);
        return pos >= Count() ? Count() - 1 : pos;
    }

    std::vector<TCustomSearchValue> items_;
    TCompareFunc compare_ = &AnsiCompareText;
};

}  // namespace console
