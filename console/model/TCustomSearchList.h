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

#include <algorithm>
#include <iterator>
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

    int Count() const { return count_; }
    const std::string& GetKey(int index) const { return At(CheckedIndex(index)).Key; }
    T* GetObject(int index) const { return At(CheckedIndex(index)).Obj; }
    void PutObject(int index, T* obj) { At(CheckedIndex(index)).Obj = obj; }
    // Replaces a key in place; the caller keeps the order (a re-sort).
    void PutKey(int index, std::string key) { At(CheckedIndex(index)).Key = std::move(key); }
    // Removes the pair (never its object).
    virtual void Delete(int index) { Erase(CheckedIndex(index)); }
    void Clear()
    {
        for (int i = Count() - 1; i >= 0; --i) Delete(i);
    }

    // Where a new pair with this key goes (after equal keys); -1 = at the end.
    int FindInsertPos(std::string_view key) const
    {
        // Keys often come in order (a download sorted by reference): one
        // comparison with the last key finds the end.
        if (count_ > 0 && compare_(key, At(static_cast<size_t>(count_ - 1)).Key) >= 0) return -1;
        const int pos = UpperBound(key);
        return pos >= Count() ? -1 : pos;
    }

    // Inserts a pair; returns its position, or -1 when it was appended.
    int AddObject(std::string_view key, T* obj)
    {
        const int pos = FindInsertPos(key);
        Insert(pos < 0 ? static_cast<size_t>(count_) : static_cast<size_t>(pos), {std::string(key), obj});
        return pos;
    }

    // Replaces the pairs with these, already in the list's order (equal
    // keys in the order they are to keep).
    void Fill(std::vector<TCustomSearchValue> values)
    {
        blocks_.clear();
        count_ = static_cast<int>(values.size());
        for (size_t at = 0; at < values.size(); at += BlockSize) {
            const auto first = values.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last = values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), at + BlockSize));
            blocks_.emplace_back(std::make_move_iterator(first), std::make_move_iterator(last));
        }
        Renumber(0);
    }

    // The first pair whose key compares equal, or -1.
    int IndexOf(std::string_view key) const
    {
        const int pos = LowerBound(key, {});
        if (pos < Count() && compare_(key, At(static_cast<size_t>(pos)).Key) == 0) return pos;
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

    // The pair of this object filed under this key (among the pairs with an
    // equal key); when the key is out of step, found the slow way.
    int IndexOfKeyedObject(std::string_view key, const T* obj) const
    {
        const int at = IndexUnderKey(key, obj);
        return at >= 0 ? at : IndexOfObject(obj);
    }
    // The pair of this object among the pairs with an equal key, or -1
    // (without the slow way).
    int IndexUnderKey(std::string_view key, const T* obj) const
    {
        for (int i = IndexOf(key); i >= 0 && i < Count(); ++i) {
            if (At(static_cast<size_t>(i)).Obj == obj) return i;
            if (compare_(At(static_cast<size_t>(i)).Key, key) != 0) break;
        }
        return -1;
    }

    int IndexOfObject(const T* obj) const
    {
        int index = 0;
        for (const auto& block : blocks_) {
            for (const auto& value : block) {
                if (value.Obj == obj) return index;
                ++index;
            }
        }
        return -1;
    }

private:
    size_t CheckedIndex(int index) const
    {
        if (index < 0 || index >= count_) throw std::out_of_range("TCustomSearchList index");
        return static_cast<size_t>(index);
    }

    int StoredCompare(std::string_view key, int index, std::string_view strip) const
    {
        const std::string& stored = At(static_cast<size_t>(index)).Key;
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
        if (count_ == 0) return -1;
        const int pos = LowerBound(key, strip);
        return pos >= Count() ? Count() - 1 : pos;
    }

    // The pairs are kept in blocks of at most 2 * BlockSize, so that an
    // insertion into a long list moves a block, not the whole list; starts_
    // holds the position of each block's first pair.
    static constexpr size_t BlockSize = 128;

    TCustomSearchValue& At(size_t index) const
    {
        const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
        return blocks_[b][index - starts_[b]];
    }

    void Renumber(size_t from)
    {
        starts_.resize(blocks_.size());
        size_t start = from == 0 ? 0 : starts_[from - 1] + blocks_[from - 1].size();
        for (size_t b = from; b < blocks_.size(); ++b) {
            starts_[b] = start;
            start += blocks_[b].size();
        }
    }

    void Insert(size_t index, TCustomSearchValue value)
    {
        if (blocks_.empty()) blocks_.emplace_back();
        size_t b = blocks_.size() - 1;
        size_t offset = blocks_[b].size();
        if (index < static_cast<size_t>(count_)) {
            b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
            offset = index - starts_[b];
        }
        auto& block = blocks_[b];
        block.insert(block.begin() + static_cast<std::ptrdiff_t>(offset), std::move(value));
        ++count_;
        if (block.size() > 2 * BlockSize) {
            std::vector<TCustomSearchValue> upper(std::make_move_iterator(block.begin() + BlockSize),
                                                  std::make_move_iterator(block.end()));
            block.resize(BlockSize);
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        }
        Shift(b, 1);
    }

    // The blocks after b moved by one pair; renumbered whole when blocks
    // came or went.
    void Shift(size_t b, int by)
    {
        if (starts_.size() != blocks_.size()) {
            Renumber(b);
            return;
        }
        for (size_t i = b + 1; i < starts_.size(); ++i) starts_[i] = static_cast<size_t>(static_cast<std::ptrdiff_t>(starts_[i]) + by);
    }

    void Erase(size_t index)
    {
        const size_t b =
            static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
        auto& block = blocks_[b];
        block.erase(block.begin() + static_cast<std::ptrdiff_t>(index - starts_[b]));
        --count_;
        if (block.empty()) {
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
            Renumber(b == 0 ? 0 : b - 1);
            return;
        }
        Shift(b, -1);
    }

    mutable std::vector<std::vector<TCustomSearchValue>> blocks_;
    std::vector<size_t> starts_;
    int count_ = 0;
    TCompareFunc compare_ = &AnsiCompareText;
};

}  // namespace console
