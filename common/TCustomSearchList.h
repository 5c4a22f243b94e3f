// Sorted search lists: objects kept in ascending order of a key stored beside
// each of them, found by binary search. Entries with equal keys are allowed
// and keep the order in which they were added.
//
//   TCustomSearchList<T, O>         text key, upper-cased (a-z only), ordinal byte order
//   TCustomIntSearchList<T, O>      signed 32-bit key
//   TCustomDateTimeSearchList<T, O> date-time key, equal only when exactly equal
//
// O chooses ownership (TOwnership.h): a referring list (the default) never
// frees its objects; an owning one frees an object when its entry is deleted
// or cleared, and Extract hands one back without freeing it.
//
// Index results follow one convention throughout: -1 means "not found" for
// IndexOf and FindNearest, and "at the end" for FindInsertPos and AddObject.
//
// Not thread-safe: the owner of a list guards it with its own lock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/TOwnership.h"
#include "common/platform/TDateTime.h"

namespace common {

// Upper-cases the letters a to z only; every other byte stays as it is.
std::string UpperCaseAscii(std::string_view text);

// Ordinal comparison of two texts byte by byte (bytes as unsigned); a text
// that is a prefix of another sorts first. Negative, zero or positive.
int CompareOrdinal(std::string_view a, std::string_view b);

// Text key: stored and compared upper-cased.
struct TUpperTextKey {
    using TKey = std::string;
    using TArg = std::string_view;
    static TKey Make(TArg key) { return UpperCaseAscii(key); }
    static int Compare(const TKey& a, const TKey& b) { return CompareOrdinal(a, b); }
};

// Text key compared exactly, case-sensitively, in ordinal byte order.
struct TExactTextKey {
    using TKey = std::string;
    using TArg = std::string_view;
    static TKey Make(TArg key) { return TKey(key); }
    static int Compare(const TKey& a, const TKey& b) { return CompareOrdinal(a, b); }
};

struct TIntKey {
    using TKey = int32_t;
    using TArg = int32_t;
    static TKey Make(TArg key) { return key; }
    static int Compare(TKey a, TKey b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

// Date-time key. A NaN (only ever from a damaged record) sorts after every
// number and equals only another NaN, so it cannot break the order.
struct TDateTimeKey {
    using TKey = TDateTime;
    using TArg = TDateTime;
    static TKey Make(TArg key) { return key; }
    static int Compare(TKey a, TKey b)
    {
        const bool an = std::isnan(a.Value), bn = std::isnan(b.Value);
        if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
        return a.Value < b.Value ? -1 : (a.Value > b.Value ? 1 : 0);
    }
};

// Key of an object's address, for lists ordered by reference.
struct TAddressKey {
    using TKey = uintptr_t;
    using TArg = const void*;
    static TKey Make(TArg p) { return reinterpret_cast<uintptr_t>(p); }
    static int Compare(TKey a, TKey b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

// One entry: the key as stored and the object (owned or referred to).
template <class K, class T, TOwnership O>
struct TKeyedEntry {
    K Key;
    THolder<T, O> Item;
    T* Object() const { return HeldObject(Item); }
};

template <class Traits, class T, TOwnership O = TOwnership::Refers>
class TSortedSearchList {
public:
    using TKey = typename Traits::TKey;
    using TArg = typename Traits::TArg;
    using THeld = THolder<T, O>;
    using TEntry = TKeyedEntry<TKey, T, O>;
    static constexpr bool OwnsObjects = O == TOwnership::Owns;

    TSortedSearchList() = default;
    TSortedSearchList(const TSortedSearchList&) = delete;
    TSortedSearchList& operator=(const TSortedSearchList&) = delete;
    ~TSortedSearchList() { Clear(); }

    int Count() const { return static_cast<int>(entries_.size()); }
    bool IsEmpty() const { return entries_.empty(); }

    // The object at an index; nullptr when the index is out of range.
    T* Items(int index) const { return InRange(index) ? entries_[index].Object() : nullptr; }
    // The key (as stored) at an index; the index must be in range.
    const TKey& Keys(int index) const { return entries_.at(static_cast<size_t>(index)).Key; }

    // Inserts after every entry with an equal key. Returns the index of the
    // new entry, or -1 when it was appended at the end.
    int AddObject(TArg key, THeld object)
    {
        const TKey k = Traits::Make(key);
        const int pos = InsertPos(k);
        if (pos < 0) {
            entries_.push_back(TEntry{k, std::move(object)});
        } else {
            entries_.insert(entries_.begin() + pos, TEntry{k, std::move(object)});
        }
        return pos;
    }

    // Adds every pair, with the same order as adding them one by one in the
    // order given (each after every equal key before it), in one sort and one
    // merge instead of moving the entries after each insert.
    void AddObjects(std::vector<std::pair<TArg, THeld>> items)
    {
        const auto less = [](const TEntry& a, const TEntry& b) { return Traits::Compare(a.Key, b.Key) < 0; };
        const size_t before = entries_.size();
        entries_.reserve(before + items.size());
        for (auto& [key, object] : items) entries_.push_back(TEntry{Traits::Make(key), std::move(object)});
        // Both are stable: equal keys keep the order they were given in,
        // after those already listed.
        std::stable_sort(entries_.begin() + static_cast<std::ptrdiff_t>(before), entries_.end(), less);
        std::inplace_merge(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(before), entries_.end(),
                           less);
    }

    // Index of an entry with exactly this key, or -1. With several equal keys
    // it is the one the halving meets first.
    int IndexOf(TArg key) const { return IndexOfKey(Traits::Make(key)); }

    // Index of the entry with the smallest key not below `key`, or -1 when
    // every key is smaller or the list is empty.
    int FindNearest(TArg key) const { return NearestOfKey(Traits::Make(key)); }

    // Where a new entry with `key` goes: after every equal key; -1 = at the end.
    int FindInsertPos(TArg key) const { return InsertPos(Traits::Make(key)); }

    // Removes the entry at an index (freeing the object only when the list
    // owns it). An index out of range changes nothing.
    void Delete(int index)
    {
        if (InRange(index)) entries_.erase(entries_.begin() + index);
    }

    // Removes the entry at an index and hands its object back without freeing
    // it; an empty holder when the index is out of range.
    THeld Extract(int index)
    {
        if (!InRange(index)) return THeld{};
        THeld held = std::move(entries_[index].Item);
        entries_.erase(entries_.begin() + index);
        return held;
    }

    void Clear() { entries_.clear(); }

    // Iteration in key order: each entry has `Key` and `Object()`.
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

protected:
    bool InRange(int index) const { return index >= 0 && index < Count(); }

    // Entry access for derived lists that keep further rules (unique keys).
    void InsertAt(int index, TKey key, THeld object)
    {
        if (index < 0 || index >= Count()) {
            entries_.push_back(TEntry{std::move(key), std::move(object)});
        } else {
            entries_.insert(entries_.begin() + index, TEntry{std::move(key), std::move(object)});
        }
    }
    TEntry& EntryAt(int index) { return entries_[static_cast<size_t>(index)]; }
    const TEntry& EntryAt(int index) const { return entries_[static_cast<size_t>(index)]; }

    // The exact-match search on an already-made key.
    int IndexOfKey(const TKey& k) const
    {
        const TProbe p = Probe(k);
        return p.Mid >= 0 && p.Cmp == 0 ? p.Mid : -1;
    }
    int NearestOfKey(const TKey& k) const { return Nearest(Probe(k)); }

private:
    // The last index probed by the halving and how the key compared with the
    // key there (Mid -1 for an empty list).
    struct TProbe {
        int Mid = -1;
        int Cmp = 0;
    };

    TProbe Probe(const TKey& k) const
    {
        TProbe p;
        int lo = 0, hi = Count() - 1;
        while (lo <= hi) {
            p.Mid = lo + (hi - lo) / 2;
            p.Cmp = Traits::Compare(k, entries_[p.Mid].Key);
            if (p.Cmp > 0) {
                lo = p.Mid + 1;
            } else if (p.Cmp < 0) {
                hi = p.Mid - 1;
            } else {
                break;
            }
        }
        return p;
    }

    int Nearest(const TProbe& p) const
    {
        if (p.Mid < 0) return -1;
        if (p.Cmp <= 0) return p.Mid;
        return p.Mid == Count() - 1 ? -1 : p.Mid + 1;
    }

    int InsertPos(const TKey& k) const
    {
        const TProbe p = Probe(k);
        if (p.Mid < 0 || p.Cmp != 0) return Nearest(p);
        const int n = Count();
        int i = p.Mid + 1;
        while (i < n && Traits::Compare(entries_[i].Key, k) <= 0) ++i;
        return i >= n ? -1 : i;
    }

    std::vector<TEntry> entries_;
};

template <class T, TOwnership O = TOwnership::Refers>
using TCustomSearchList = TSortedSearchList<TUpperTextKey, T, O>;
template <class T, TOwnership O = TOwnership::Refers>
using TCustomIntSearchList = TSortedSearchList<TIntKey, T, O>;
template <class T, TOwnership O = TOwnership::Refers>
using TCustomDateTimeSearchList = TSortedSearchList<TDateTimeKey, T, O>;

}  // namespace common
