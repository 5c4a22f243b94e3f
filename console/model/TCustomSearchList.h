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
// A list of KeyedFrom pairs or more keeps the first bytes of each key's
// collation key beside it (made once, when the pair is stored, in the pair's
// own room) and compares those instead of collating the texts at most
// probes; a search makes its key's prefix once. The order and every answer
// are the same as comparing the texts. Prefixes made under one collation
// locale are made again by the next change after the locale changed; until
// then the list compares texts.
//
// No lock of its own: each list is used on one thread, or under its owner's
// lock (the owner says which).
#pragma once

#include "console/model/TListKey.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/LocaleCompare.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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
    // The bytes of a collation key prefix kept per pair: most references,
    // numbers and names fit whole (about a byte per letter or digit, and
    // three more).
    static constexpr int PrefixBytes = 14;
    static_assert(PrefixBytes > 0 && PrefixBytes < 255, "the prefix length and one more fit in a byte");

    struct TCustomSearchValue {
        using TObject = T;
        // Moved as bytes within the list (see TListKey).
        TListKey Key;
        T* Obj = nullptr;
        // The key holds a character the word sort sets aside ('-' or '\''),
        // noted once when the pair is stored instead of at every comparison.
        bool WordSortMarked = false;
        // While the list keeps them, the key's collation key prefix and the
        // length common::CollationKeyPrefix gave; 0: none, compare texts.
        uint8_t SortLength = 0;
        uint8_t SortPrefix[PrefixBytes] = {};
    };

    // Lists this long keep collation keys: in a shorter one the few
    // comparisons of a search cost less than making the keys.
    static constexpr int KeyedFrom = 64;

    TCustomSearchList() = default;
    virtual ~TCustomSearchList() = default;
    TCustomSearchList(const TCustomSearchList&) = delete;
    TCustomSearchList& operator=(const TCustomSearchList&) = delete;

    void SetSearchType(std::string_view searchType) { SetCompare(CompareForSearchType(searchType)); }
    // One of the two comparisons a search type selects (the list keeps
    // which one in its collation key kind, not as a pointer of its own: a
    // directory holds several lists per entry); any other is refused.
    void SetCompare(TCompareFunc compare)
    {
        const common::TCollationKeyKind kind = common::CollationKeyKindOf(compare);
        if (kind == common::TCollationKeyKind::None) {
            throw std::invalid_argument("a search list compares by the word sort or the string sort only");
        }
        keyKind_ = kind;
        RefreshKeys();
    }
    TCompareFunc Compare() const
    {
        return keyKind_ == common::TCollationKeyKind::String ? &GP_String_AnsiCompareText : &AnsiCompareText;
    }
    // Off: the list keeps no collation keys however long it grows (a list
    // that is only appended to and shown).
    void SetCollationKeys(bool wanted)
    {
        keysWanted_ = wanted;
        RefreshKeys();
    }
    // Whether the list compares collation keys now.
    bool Keyed() const { return UseKeys(); }

    int Count() const { return count_; }
    // Room for this many pairs while the list stands in one vector (a
    // short list that grows by a few pairs: one block made, not each size).
    void Reserve(size_t count)
    {
        if (!blocks_ && count <= FlatLimit) flat_.reserve(count);
    }
    // The vectors the pairs stand in (1 for a short list, 0 for an empty
    // one): with Count, how full the list keeps them.
    int BlockCount() const
    {
        if (blocks_) return static_cast<int>(blocks_->Blocks.size());
        return count_ == 0 ? 0 : 1;
    }
    std::string_view GetKey(int index) const { return At(CheckedIndex(index)).Key; }
    T* GetObject(int index) const { return At(CheckedIndex(index)).Obj; }
    void PutObject(int index, T* obj) { At(CheckedIndex(index)).Obj = obj; }
    // Replaces a key in place; the caller keeps the order (a re-sort).
    void PutKey(int index, std::string key)
    {
        KeepKeys();
        TCustomSearchValue& value = At(CheckedIndex(index));
        value.Key = std::move(key);
        value.WordSortMarked = common::HasWordSortIgnored(value.Key);
        value.SortLength = 0;
        if (keyed_) MakeSortKey(value);
        RefreshLastOf(static_cast<size_t>(index));
    }
    // Exchanges two pairs whole (a re-sort).
    void Swap(int a, int b)
    {
        if (a == b) return;
        std::swap(At(CheckedIndex(a)), At(CheckedIndex(b)));
        RefreshLastOf(static_cast<size_t>(a));
        RefreshLastOf(static_cast<size_t>(b));
    }
    // Removes the pair (never its object).
    virtual void Delete(int index) { Erase(CheckedIndex(index)); }
    void Clear()
    {
        for (int i = Count() - 1; i >= 0; --i) Delete(i);
    }

    // Where a new pair with this key goes (after equal keys); -1 = at the end.
    int FindInsertPos(std::string_view key) const
    {
        return InsertPos(MakeProbe(key, common::HasWordSortIgnored(key), UseKeys()));
    }

    // Inserts a pair; returns its position, or -1 when it was appended.
    // The key is copied once, into the pair's own key.
    int AddObject(std::string_view key, T* obj) { return AddPair(key, obj, false); }
    // As AddObject, unless a pair with an equal key is there already: then
    // nothing is inserted and the answer is KeyPresent. One search serves
    // both (the equal keys stand just before where a new one would go).
    static constexpr int KeyPresent = -2;
    int AddObjectUnlessPresent(std::string_view key, T* obj) { return AddPair(key, obj, true); }

    // Inserts pairs (their keys and objects) at once: each ends where
    // AddObject would have put it, had they been added one by one in this
    // order (after the equal keys stored, and after the equal ones before
    // it here). Each key's collation key prefix is made once; the pairs are
    // sorted among themselves, then merged into the list in one walk that
    // fills each block they reach once and numbers the blocks once.
    // The vector is left empty (its room kept for the next). A few pairs
    // across a long list are filed one by one instead, as scattered keys
    // each land in a block of their own; `runs` says the keys come in runs
    // of neighbours (a number index's references and digits), which are
    // merged together however long the list.
    void AddObjects(std::vector<TCustomSearchValue>& values, bool runs = false)
    {
        if (values.empty()) return;
        AddSorted(values, runs, nullptr);
        values.clear();
    }
    // As above, and `places` is given each new pair's position once all are
    // in, rising (the order in which a view inserting them one by one, each
    // at its place, would insert them).
    void AddObjects(std::vector<TCustomSearchValue>& values, std::vector<int>& places)
    {
        places.clear();
        if (values.empty()) return;
        places.resize(values.size());
        AddSorted(values, false, &places);
        values.clear();
    }

private:
    int AddPair(std::string_view key, T* obj, bool unlessPresent)
    {
        KeepKeys();
        const TProbe probe = MakeProbe(key, common::HasWordSortIgnored(key), keyed_);
        const int pos = InsertPos(probe);
        const size_t at = pos < 0 ? static_cast<size_t>(count_) : static_cast<size_t>(pos);
        if (unlessPresent && at > 0 && CompareWith(probe, At(at - 1)) == 0) return KeyPresent;
        TCustomSearchValue value{key, obj, probe.Marked};
        value.SortLength = probe.SortLength;
        std::memcpy(value.SortPrefix, probe.SortPrefix, PrefixBytes);
        Insert(at, std::move(value));
        if (!keyed_ && count_ >= KeyedFrom) KeyAll();
        return pos;
    }

    void AddSorted(std::vector<TCustomSearchValue>& values, bool runs, std::vector<int>* places)
    {
        KeepKeys();
        if (!keyed_ && keysWanted_ && count_ + static_cast<int>(values.size()) >= KeyedFrom) KeyAll();
        for (auto& value : values) {
            value.WordSortMarked = common::HasWordSortIgnored(value.Key);
            value.SortLength = 0;
            if (keyed_) MakeSortKey(value);
        }
        const auto below = [this](const TCustomSearchValue& a, const TCustomSearchValue& b) {
            return CompareValues(a, b) < 0;
        };
        if (blocks_ && !runs && !places && values.size() * SparseSlice < static_cast<size_t>(count_)) {
            // A few pairs across a long list: each lands in its own block
            // whatever their order, and sorting them would only add
            // comparisons; each goes to its place in turn (as one by one),
            // the blocks numbered once.
            count_ += static_cast<int>(values.size());
            for (auto it = values.begin(); it != values.end(); ++it) MergeIntoBlock(BlockTaking(*it, 0), it, std::next(it));
            Renumber();
            return;
        }
        // A slice of a download sorted by the key comes in order, or in
        // reverse (taken from the back): kept, or turned round when no two
        // keys are equal (equal ones keep their order).
        bool rising = true;
        bool falling = true;
        for (size_t i = 1; i < values.size() && (rising || falling); ++i) {
            const int r = CompareValues(values[i - 1], values[i]);
            rising = rising && r <= 0;
            falling = falling && r > 0;
        }
        if (falling) {
            std::reverse(values.begin(), values.end());
        } else if (!rising) {
            SortValues(values);
        }
        count_ += static_cast<int>(values.size());
        if (!blocks_) {
            // std::merge takes the first range's element of an equal pair
            // first: a stored key before an equal new one. An empty list
            // that becomes blocks takes them from the slice itself.
            if (places) {
                // The i-th new pair ends after the stored pairs not above
                // it and the i new ones before it.
                for (size_t i = 0; i < values.size(); ++i) {
                    const auto at = std::upper_bound(flat_.begin(), flat_.end(), values[i], below);
                    (*places)[i] = static_cast<int>(static_cast<size_t>(at - flat_.begin()) + i);
                }
            }
            std::vector<TCustomSearchValue> merged;
            if (!flat_.empty() || values.size() <= FlatLimit) {
                merged.reserve(flat_.size() + values.size());
                std::merge(std::make_move_iterator(flat_.begin()), std::make_move_iterator(flat_.end()),
                           std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()),
                           std::back_inserter(merged), below);
                if (merged.size() <= FlatLimit) {
                    flat_ = std::move(merged);
                    return;
                }
            }
            std::vector<TCustomSearchValue>& all = merged.empty() ? values : merged;
            flat_ = {};
            blocks_ = std::make_unique<TBlocks>();
            blocks_->Blocks.reserve((all.size() + BlockSize - 1) / BlockSize);
            for (size_t at = 0; at < all.size(); at += BlockSize) {
                const auto first = all.begin() + static_cast<std::ptrdiff_t>(at);
                const auto last = all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + BlockSize));
                blocks_->Blocks.push_back(NewBlock(first, last));
            }
            Renumber();
            return;
        }
        auto& blocks = blocks_->Blocks;
        size_t b = 0;
        // The position of block `counted`'s first pair, the blocks before
        // it merged already (only kept when places are asked for).
        size_t counted = 0;
        size_t start = 0;
        for (size_t i = 0; i < values.size();) {
            // The first block whose last key is above this one takes it,
            // and the following ones below that last key; past every block,
            // the last one takes the rest.
            b = BlockTaking(values[i], b);
            size_t end = values.size();
            if (CompareValues(values[i], blocks[b].back()) < 0) {
                end = i + 1;
                while (end < values.size() && CompareValues(values[end], blocks[b].back()) < 0) ++end;
            }
            if (places) {
                for (; counted < b; ++counted) start += blocks[counted].size();
            }
            b += MergeIntoBlock(b, values.begin() + static_cast<std::ptrdiff_t>(i),
                                values.begin() + static_cast<std::ptrdiff_t>(end),
                                places ? places->data() + i : nullptr, start);
            i = end;
        }
        Renumber();
    }

    // A slice this long, every pair with a collation key prefix, is sorted
    // by its prefixes as numbers first.
    static constexpr size_t SortedByPrefixFrom = 64;
    // Runs of equal prefixes up to this long are sorted by insertion.
    static constexpr size_t ShortRun = 16;

    // Sorts the pairs by the list's comparison, equal ones in their order.
    // In a keyed list the prefixes decide wherever they differ (as memcmp
    // orders them, and so as CompareValues does): they are sorted as two
    // big-endian words with each pair's place (no two alike, so a plain sort
    // keeps equal prefixes in their order), and only a run of pairs with
    // equal prefixes is then compared as CompareValues compares them (their
    // texts, where the prefixes leave them undecided).
    void SortValues(std::vector<TCustomSearchValue>& values) const
    {
        const auto below = [this](const TCustomSearchValue& a, const TCustomSearchValue& b) {
            return CompareValues(a, b) < 0;
        };
        static_assert(PrefixBytes >= 8 && PrefixBytes <= 16, "a prefix reads as two overlapping words");
        const bool prefixed =
            std::all_of(values.begin(), values.end(), [](const TCustomSearchValue& value) { return value.SortLength != 0; });
        if (values.size() < SortedByPrefixFrom || !prefixed || values.size() > UINT32_MAX) {
            std::stable_sort(values.begin(), values.end(), below);
            return;
        }
        struct TPlace {
            uint64_t High;
            uint64_t Low;
            uint32_t At;
        };
        const auto word = [](const uint8_t* at) {
            uint64_t value;
            std::memcpy(&value, at, sizeof value);
            if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
            return value;
        };
        std::vector<TPlace> places(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const uint8_t* prefix = values[i].SortPrefix;
            places[i] = {word(prefix), word(prefix + PrefixBytes - 8), static_cast<uint32_t>(i)};
        }
        std::sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) {
            if (a.High != b.High) return a.High < b.High;
            if (a.Low != b.Low) return a.Low < b.Low;
            return a.At < b.At;
        });
        // Each pair moved once, to its place, cycle by cycle (the pair at
        // places[i].At goes to i): no second vector of pairs.
        for (size_t i = 0; i < places.size(); ++i) {
            if (places[i].At == i) continue;
            TCustomSearchValue held = std::move(values[i]);
            size_t to = i;
            for (;;) {
                const size_t from = places[to].At;
                places[to].At = static_cast<uint32_t>(to);
                if (from == i) {
                    values[to] = std::move(held);
                    break;
                }
                values[to] = std::move(values[from]);
                to = from;
            }
        }
        for (size_t first = 0; first < places.size();) {
            size_t last = first + 1;
            while (last < places.size() && places[last].High == places[first].High &&
                   places[last].Low == places[first].Low) {
                ++last;
            }
            if (last - first > ShortRun) {
                std::stable_sort(values.begin() + static_cast<std::ptrdiff_t>(first),
                                 values.begin() + static_cast<std::ptrdiff_t>(last), below);
            } else {
                // A few equal prefixes (a name many contacts share): sorted
                // in place, as stably, without the buffer stable_sort takes.
                for (size_t i = first + 1; i < last; ++i) {
                    if (!below(values[i], values[i - 1])) continue;
                    TCustomSearchValue held = std::move(values[i]);
                    size_t at = i;
                    for (; at > first && below(held, values[at - 1]); --at) values[at] = std::move(values[at - 1]);
                    values[at] = std::move(held);
                }
            }
            first = last;
        }
    }

public:
    // The first pair whose key compares equal, or -1.
    int IndexOf(std::string_view key) const
    {
        if (count_ == 0) return -1;
        return FirstEqual(MakeProbe(key, common::HasWordSortIgnored(key), UseKeys()));
    }

    // Where IndexOf finds the key, looked for only at the positions
    // hint - 1, hint + 1 and hint (in that order) by the key's own bytes;
    // -1 when none of them holds it (IndexOf may still find it: a pair
    // whose key compares equal with other bytes, or one further away). A
    // reader going through a download in the list's order finds each next
    // key beside the last one: one walk to the hint's block, not a search
    // and a walk per pair it reads. Only while the list compares collation
    // keys (Keyed): they tell equal neighbours apart at once. The object
    // of the pair found goes to `object`.
    int IndexOfNear(std::string_view key, int hint, T** object = nullptr) const
    {
        if (!UseKeys() || hint < 0 || hint >= count_) return -1;
        // The pairs from two before the hint to one after it.
        const size_t first = hint >= 2 ? static_cast<size_t>(hint) - 2 : 0;
        const size_t last = std::min(static_cast<size_t>(count_) - 1, static_cast<size_t>(hint) + 1);
        const TCustomSearchValue* near[4] = {};
        if (!blocks_) {
            for (size_t i = first; i <= last; ++i) near[i - first] = &flat_[i];
        } else {
            auto [b, offset] = Locate(first);
            for (size_t i = first; i <= last; ++i) {
                if (offset == blocks_->Blocks[b].size()) {
                    ++b;
                    offset = 0;
                }
                near[i - first] = &blocks_->Blocks[b][offset++];
            }
        }
        for (const int at : {hint - 1, hint + 1, hint}) {
            if (at < 0 || at >= count_) continue;
            const size_t i = static_cast<size_t>(at) - first;
            if (near[i]->Key.View() != key) continue;
            // The first of its equals: no pair before it compares equal.
            if (at > 0 && CompareValues(*near[i - 1], *near[i]) == 0) continue;
            if (object) *object = near[i]->Obj;
            return at;
        }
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
        if (count_ == 0) return -1;
        const TProbe probe = MakeProbe(key, common::HasWordSortIgnored(key), UseKeys());
        for (int i = FirstEqual(probe); i >= 0 && i < Count(); ++i) {
            const TCustomSearchValue& value = At(static_cast<size_t>(i));
            if (value.Obj == obj) return i;
            if (CompareWith(probe, value) != 0) break;
        }
        return -1;
    }

    int IndexOfObject(const T* obj) const
    {
        if (!blocks_) {
            for (size_t i = 0; i < flat_.size(); ++i) {
                if (flat_[i].Obj == obj) return static_cast<int>(i);
            }
            return -1;
        }
        int index = 0;
        for (const auto& block : blocks_->Blocks) {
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

    // A searched key: its text, whether it holds a character the word sort
    // sets aside, and its collation key prefix when the list compares those
    // (else SortLength 0, and the texts are compared).
    struct TProbe {
        std::string_view Text;
        bool Marked = false;
        uint8_t SortLength = 0;
        uint8_t SortPrefix[PrefixBytes] = {};
    };

    bool KeyMarked(bool marked) const { return marked && keyKind_ == common::TCollationKeyKind::Word; }

    TProbe MakeProbe(std::string_view key, bool marked, bool keyed) const
    {
        TProbe probe{key, marked};
        if (keyed) {
            probe.SortLength = static_cast<uint8_t>(
                RecentCollationKeyPrefix(keyKind_, key, KeyMarked(marked), probe.SortPrefix, PrefixBytes));
        }
        return probe;
    }

    // Whether the stored collation keys agree with the comparison now.
    static uint16_t Generation() { return static_cast<uint16_t>(common::CollationGeneration()); }
    bool UseKeys() const { return keyed_ && generation_ == Generation(); }

    // The key against a stored pair: by collation keys when both have one;
    // else the word sort is told which of the two hold a character it sets
    // aside, and any other comparison gets the texts.
    int CompareWith(const TProbe& probe, const TCustomSearchValue& stored) const
    {
        if (probe.SortLength != 0 && stored.SortLength != 0) {
            const int r = common::CompareCollationPrefixes(probe.SortPrefix, probe.SortLength, KeyMarked(probe.Marked),
                                                           stored.SortPrefix, stored.SortLength,
                                                           KeyMarked(stored.WordSortMarked), PrefixBytes);
            if (r != common::CollationPrefixUndecided) return r;
            // Tied prefixes are mostly equal texts (a name many contacts
            // share, padded to its width): the same bytes collate equal.
            if (probe.Text == stored.Key.View()) return 0;
        }
        if (keyKind_ == common::TCollationKeyKind::Word) {
            return common::AnsiCompareTextMarked(probe.Text, probe.Marked, stored.Key, stored.WordSortMarked);
        }
        return GP_String_AnsiCompareText(probe.Text, stored.Key);
    }
    // Two pairs, as CompareWith (each with its collation key when the list
    // keeps them).
    int CompareValues(const TCustomSearchValue& a, const TCustomSearchValue& stored) const
    {
        if (a.SortLength != 0 && stored.SortLength != 0) {
            const int r = common::CompareCollationPrefixes(a.SortPrefix, a.SortLength, KeyMarked(a.WordSortMarked),
                                                           stored.SortPrefix, stored.SortLength,
                                                           KeyMarked(stored.WordSortMarked), PrefixBytes);
            if (r != common::CollationPrefixUndecided) return r;
            if (a.Key == stored.Key) return 0;
        }
        if (keyKind_ == common::TCollationKeyKind::Word) {
            return common::AnsiCompareTextMarked(a.Key, a.WordSortMarked, stored.Key, stored.WordSortMarked);
        }
        return GP_String_AnsiCompareText(a.Key, stored.Key);
    }

    int StoredCompare(const TProbe& probe, const TCustomSearchValue& stored, std::string_view strip) const
    {
        if (strip.empty()) return CompareWith(probe, stored);
        return Compare()(probe.Text, GP_RemoveChars(stored.Key, strip));
    }

    int InsertPos(const TProbe& probe) const
    {
        // Keys often come in order (a download sorted by reference): one
        // comparison with the last key finds the end.
        if (count_ == 0 || CompareWith(probe, Last()) >= 0) return -1;
        // Or in reverse order (its records taken from the back): one more
        // finds the front (none more below the only key).
        if (count_ == 1 || CompareWith(probe, First()) < 0) return 0;
        const int pos = UpperBound(probe);
        return pos >= Count() ? -1 : pos;
    }

    // The first pair whose key compares equal, or -1 (a non-empty list).
    int FirstEqual(const TProbe& probe) const
    {
        // A new key of a download sorted by it is after every stored one,
        // or before, taken from the back.
        const int last = CompareWith(probe, Last());
        if (last > 0) return -1;
        if (count_ == 1) return last == 0 ? 0 : -1;
        if (CompareWith(probe, First()) < 0) return -1;
        const int pos = LowerBound(probe, {});
        if (pos < Count() && CompareWith(probe, At(static_cast<size_t>(pos))) == 0) return pos;
        return -1;
    }

    // The first position whose pair meets `above`, which holds for every
    // pair after one it holds for; Count() for none. A long list is searched
    // by the blocks' last pairs first, then within the one block.
    // With a probe, a block's last pair is compared by the prefix kept for
    // it in Lasts wherever that decides (orEqual: `above` holds for equal
    // keys too), without reading the block.
    template <class TAbove>
    int PartitionPoint(const TAbove& above, const TProbe* probe = nullptr, bool orEqual = false) const
    {
        const auto inside = [&above](const std::vector<TCustomSearchValue>& values) {
            size_t low = 0;
            size_t high = values.size();
            while (low < high) {
                const size_t mid = low + (high - low) / 2;
                if (above(values[mid])) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            return low;
        };
        if (!blocks_) return static_cast<int>(inside(flat_));
        const auto& blocks = blocks_->Blocks;
        size_t low = 0;
        size_t high = blocks.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            const int byPrefix =
                probe ? LastAbove(probe->SortPrefix, probe->SortLength, probe->Marked, mid, orEqual) : Undecided;
            if (byPrefix != Undecided ? byPrefix != 0 : above(blocks[mid].back())) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        if (low == blocks.size()) return count_;
        return static_cast<int>(StartOf(low) + inside(blocks[low]));
    }

    // First position whose key is not below the search key.
    int LowerBound(const TProbe& probe, std::string_view strip) const
    {
        return PartitionPoint(
            [&](const TCustomSearchValue& stored) { return StoredCompare(probe, stored, strip) <= 0; },
            strip.empty() ? &probe : nullptr, true);
    }

    // First position whose key is above the search key.
    int UpperBound(const TProbe& probe) const
    {
        return PartitionPoint([&](const TCustomSearchValue& stored) { return CompareWith(probe, stored) < 0; }, &probe);
    }

    int Nearest(std::string_view key, std::string_view strip) const
    {
        if (count_ == 0) return -1;
        // Stripped stored keys have no collation keys: the texts are compared.
        const TProbe probe = MakeProbe(key, common::HasWordSortIgnored(key), strip.empty() && UseKeys());
        const int pos = LowerBound(probe, strip);
        return pos >= Count() ? Count() - 1 : pos;
    }

    // Collation keys: made for every pair (when wanted and a key kind stands
    // for the comparison), or dropped.
    void MakeSortKey(TCustomSearchValue& value) const
    {
        value.SortLength = static_cast<uint8_t>(RecentCollationKeyPrefix(
            keyKind_, value.Key, KeyMarked(value.WordSortMarked), value.SortPrefix, PrefixBytes));
    }

    template <class TVisit>
    void ForEachValue(const TVisit& visit)
    {
        if (!blocks_) {
            for (auto& value : flat_) visit(value);
            return;
        }
        for (auto& block : blocks_->Blocks) {
            for (auto& value : block) visit(value);
        }
    }

    void KeyAll()
    {
        if (!keysWanted_) {
            keyed_ = false;
            return;
        }
        generation_ = Generation();
        ForEachValue([this](TCustomSearchValue& value) { MakeSortKey(value); });
        keyed_ = true;
        RefreshLasts();
    }

    void RefreshKeys()
    {
        keyed_ = false;
        ForEachValue([](TCustomSearchValue& value) { value.SortLength = 0; });
        RefreshLasts();
        if (count_ >= KeyedFrom) KeyAll();
    }

    // Before a change: keys made under another collation locale are made again.
    void KeepKeys()
    {
        if (keyed_ && generation_ != Generation()) KeyAll();
    }

    // A list of up to FlatLimit pairs keeps them in one vector (most lists
    // are a contact's few keywords or numbers). A longer one keeps them in
    // blocks of at most 2 * BlockSize, so that an insertion moves a block,
    // not the whole list. It goes back to one vector once emptied. An
    // insertion moves about half a block's pairs (as bytes: see TListKey);
    // for a directory of a few hundred thousand entries blocks of 128 to 256
    // pairs loaded no faster than these of 64 to 128.
    static constexpr size_t BlockSize = 64;
    static constexpr size_t FlatLimit = 2 * BlockSize;
    // A block's last pair's collation key prefix, as the pair holds it.
    struct TLast {
        uint8_t Length = 0;
        bool Marked = false;
        uint8_t Prefix[PrefixBytes] = {};
    };
    struct TBlocks {
        std::vector<std::vector<TCustomSearchValue>> Blocks;
        // The blocks' sizes as a Fenwick tree (Sizes[i] sums the sizes of
        // the blocks i - (i & -i) to i - 1): a pair inserted or erased
        // changes about log2(blocks) sums, where a start kept per block would
        // move the start of every block after it (a download's records come
        // in reverse, each at the front), and a position finds its block in
        // as many steps.
        std::vector<size_t> Sizes;
        // The highest power of two not above the number of blocks.
        size_t Top = 0;
        // Each block's last pair's prefix, made again whenever the block
        // changes: a search among the blocks reads these few bytes in one
        // vector, not a pair in each block it passes.
        std::vector<TLast> Lasts;
    };
    static constexpr int Undecided = -1;

    void RefreshLast(size_t b)
    {
        const TCustomSearchValue& last = blocks_->Blocks[b].back();
        TLast& kept = blocks_->Lasts[b];
        kept.Length = last.SortLength;
        kept.Marked = last.WordSortMarked;
        std::memcpy(kept.Prefix, last.SortPrefix, PrefixBytes);
    }
    void RefreshLasts()
    {
        if (!blocks_) return;
        blocks_->Lasts.resize(blocks_->Blocks.size());
        for (size_t b = 0; b < blocks_->Blocks.size(); ++b) RefreshLast(b);
    }
    // The block of a pair changed in place.
    void RefreshLastOf(size_t index)
    {
        if (blocks_) RefreshLast(Locate(index).first);
    }
    // Whether block b's last pair is above a key with this prefix, by the
    // prefixes (orEqual: or equal to it): 1 or 0, or Undecided.
    int LastAbove(const uint8_t* prefix, uint8_t length, bool marked, size_t b, bool orEqual) const
    {
        const TLast& last = blocks_->Lasts[b];
        if (length == 0 || last.Length == 0) return Undecided;
        const int r = common::CompareCollationPrefixes(prefix, length, KeyMarked(marked), last.Prefix, last.Length,
                                                       KeyMarked(last.Marked), PrefixBytes);
        if (r == common::CollationPrefixUndecided) return Undecided;
        return (orEqual ? r <= 0 : r < 0) ? 1 : 0;
    }

    // A block made with room for every pair it holds until it splits, so
    // that it is never copied to grow and never holds more than it needs.
    template <class TIterator>
    static std::vector<TCustomSearchValue> NewBlock(TIterator first, TIterator last)
    {
        std::vector<TCustomSearchValue> block;
        block.reserve(2 * BlockSize + 1);
        block.assign(std::make_move_iterator(first), std::make_move_iterator(last));
        return block;
    }

    // The block of a position (no block is empty) and the position within it.
    std::pair<size_t, size_t> Locate(size_t index) const
    {
        const auto& sizes = blocks_->Sizes;
        const size_t count = sizes.size() - 1;
        size_t block = 0;
        for (size_t step = blocks_->Top; step != 0; step >>= 1) {
            if (block + step <= count && sizes[block + step] <= index) {
                block += step;
                index -= sizes[block];
            }
        }
        return {block, index};
    }

    // The position of the block's first pair.
    size_t StartOf(size_t b) const
    {
        const auto& sizes = blocks_->Sizes;
        size_t start = 0;
        for (size_t i = b; i > 0; i &= i - 1) start += sizes[i];
        return start;
    }

    const TCustomSearchValue& Last() const { return blocks_ ? blocks_->Blocks.back().back() : flat_.back(); }
    const TCustomSearchValue& First() const { return blocks_ ? blocks_->Blocks.front().front() : flat_.front(); }

    TCustomSearchValue& At(size_t index) const
    {
        if (!blocks_) return flat_[index];
        const auto [b, offset] = Locate(index);
        return blocks_->Blocks[b][offset];
    }

    // The sizes made again from the blocks (after blocks came or went).
    void Renumber()
    {
        RenumberSizes();
        RefreshLasts();
    }
    void RenumberSizes()
    {
        const auto& blocks = blocks_->Blocks;
        auto& sizes = blocks_->Sizes;
        sizes.assign(blocks.size() + 1, 0);
        for (size_t i = 1; i <= blocks.size(); ++i) {
            sizes[i] += blocks[i - 1].size();
            const size_t parent = i + (i & (~i + 1));
            if (parent <= blocks.size()) sizes[parent] += sizes[i];
        }
        blocks_->Top = std::bit_floor(blocks.size());
    }

    void Insert(size_t index, TCustomSearchValue value)
    {
        if (!blocks_) {
            list_relocation::Insert(flat_, index, std::move(value));
            ++count_;
            if (flat_.size() > FlatLimit) SplitFlat();
            return;
        }
        auto& blocks = blocks_->Blocks;
        size_t b = blocks.size() - 1;
        size_t offset = blocks[b].size();
        if (index < static_cast<size_t>(count_)) std::tie(b, offset) = Locate(index);
        auto& block = blocks[b];
        list_relocation::Insert(block, offset, std::move(value));
        ++count_;
        if (block.size() > 2 * BlockSize) {
            // Cut in halves, but for a pair put at the block's end or
            // front: it stands in a block of its own and leaves the others
            // full, so that a list filled in key order (rising at its end
            // or falling at its front) keeps full blocks, not half ones.
            const size_t cut = offset + 1 == block.size() ? offset : offset == 0 ? 1 : BlockSize;
            auto upper = NewBlock(block.begin() + static_cast<std::ptrdiff_t>(cut), block.end());
            block.resize(cut);
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
            // Only the two halves' last pairs are new: the other blocks'
            // kept prefixes move with them, not made again.
            blocks_->Lasts.insert(blocks_->Lasts.begin() + static_cast<std::ptrdiff_t>(b) + 1, TLast{});
            RenumberSizes();
            RefreshLast(b);
            RefreshLast(b + 1);
            return;
        }
        Shift(b, 1);
    }

    // The one vector outgrew its limit: it becomes two blocks.
    void SplitFlat()
    {
        blocks_ = std::make_unique<TBlocks>();
        blocks_->Blocks.push_back(NewBlock(flat_.begin(), flat_.begin() + BlockSize));
        blocks_->Blocks.push_back(NewBlock(flat_.begin() + BlockSize, flat_.end()));
        flat_ = {};
        Renumber();
    }

    // A slice this many times shorter than the list is filed pair by pair.
    static constexpr size_t SparseSlice = 16;

    // The block from `from` on that takes the pair: the first whose last
    // key is above it, else the last block.
    size_t BlockTaking(const TCustomSearchValue& value, size_t from) const
    {
        const auto& blocks = blocks_->Blocks;
        // Keys often come in order (a download sorted by them): one
        // comparison with the last key finds the end.
        if (CompareValues(value, blocks.back().back()) >= 0) return blocks.size() - 1;
        size_t low = from;
        size_t high = blocks.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (CompareValues(value, blocks[mid].back()) < 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return std::min(low, blocks.size() - 1);
    }

    // Merges sorted new pairs, each below the block's last key unless the
    // block is the last one, into block b: from the back, each new pair's
    // place found by a binary search (after the equal stored ones) and the
    // stored pairs above it moved once. A block grown past 2 * BlockSize is
    // cut as Insert cuts it for one pair: when the new pairs all went after
    // the stored ones (keys coming in order), into full blocks; when all
    // went before them, the new ones into blocks of their own; else into
    // even blocks of at most about 1.5 * BlockSize. Every block keeps the
    // room NewBlock gives, not the room the merge grew it to. Returns the
    // number of blocks it became. With `places`, each new pair's position
    // (the block's first being at `start`) is written to its place there.
    template <class TIterator>
    size_t MergeIntoBlock(size_t b, TIterator first, TIterator last, int* places = nullptr, size_t start = 0)
    {
        auto& blocks = blocks_->Blocks;
        auto& block = blocks[b];
        const size_t stored = block.size();
        const size_t added = static_cast<size_t>(last - first);
        block.resize(stored + added);
        size_t read = stored;
        size_t write = stored + added;
        // Where the stored pairs above the last new one begin: 0 when every
        // new pair went before all of them.
        size_t aboveLast = stored;
        TIterator from = last;
        while (from != first) {
            --from;
            // The stored pairs above it move up past it together (none when
            // it comes after the last of them).
            auto above = block.begin() + static_cast<std::ptrdiff_t>(read);
            if (read > 0 && CompareValues(*from, block[read - 1]) < 0) {
                above = std::upper_bound(block.begin(), above - 1, *from,
                                         [this](const TCustomSearchValue& value, const TCustomSearchValue& stored) {
                                             return CompareValues(value, stored) < 0;
                                         });
            }
            const size_t at = static_cast<size_t>(above - block.begin());
            if (from + 1 == last) aboveLast = at;
            // The places from `read` to `write` are free: the new pairs'
            // room at first, then what the stored pairs moved up left
            // behind; a new pair is put into one without a destruction.
            list_relocation::Move(block.data() + (write - (read - at)), block.data() + at, read - at);
            write -= read - at;
            read = at;
            ::new (static_cast<void*>(block.data() + --write)) TCustomSearchValue(std::move(*from));
            if (places) places[from - first] = static_cast<int>(start + write);
        }
        const size_t size = block.size();
        if (size <= 2 * BlockSize) return 1;
        // The end of each block it becomes.
        std::vector<size_t> ends;
        if (read == stored) {
            // Every new pair after the stored ones (keys coming in order):
            // full blocks from the front.
            for (size_t end = 2 * BlockSize; end < size; end += 2 * BlockSize) ends.push_back(end);
            ends.push_back(size);
        } else if (aboveLast == 0) {
            // Every new pair before the stored ones: the new ones fill
            // blocks of their own and the stored ones stay whole.
            for (size_t end = 2 * BlockSize; end < added; end += 2 * BlockSize) ends.push_back(end);
            ends.push_back(added);
            ends.push_back(size);
        } else {
            const size_t shares = (size + BlockSize + BlockSize / 2 - 1) / (BlockSize + BlockSize / 2);
            for (size_t p = 0; p < shares; ++p) ends.push_back(size * (p + 1) / shares);
        }
        std::vector<std::vector<TCustomSearchValue>> upper;
        for (size_t p = 1; p < ends.size(); ++p) {
            upper.push_back(NewBlock(block.begin() + static_cast<std::ptrdiff_t>(ends[p - 1]),
                                     block.begin() + static_cast<std::ptrdiff_t>(ends[p])));
        }
        auto lower = NewBlock(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(ends[0]));
        block = std::move(lower);
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::make_move_iterator(upper.begin()),
                      std::make_move_iterator(upper.end()));
        return ends.size();
    }

    // Block b grew or shrank by one pair; the sizes made again when blocks
    // came or went.
    void Shift(size_t b, int by)
    {
        auto& sizes = blocks_->Sizes;
        if (sizes.size() != blocks_->Blocks.size() + 1) {
            Renumber();
            return;
        }
        for (size_t i = b + 1; i < sizes.size(); i += i & (~i + 1)) {
            sizes[i] = static_cast<size_t>(static_cast<std::ptrdiff_t>(sizes[i]) + by);
        }
        RefreshLast(b);
    }

    void Erase(size_t index)
    {
        --count_;
        if (count_ == 0) keyed_ = false;
        if (!blocks_) {
            list_relocation::Erase(flat_, index);
            return;
        }
        auto& blocks = blocks_->Blocks;
        const auto [b, offset] = Locate(index);
        auto& block = blocks[b];
        list_relocation::Erase(block, offset);
        if (count_ == 0) {
            blocks_.reset();
            return;
        }
        if (block.empty()) {
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
            blocks_->Lasts.erase(blocks_->Lasts.begin() + static_cast<std::ptrdiff_t>(b));
            RenumberSizes();
            return;
        }
        Shift(b, -1);
    }

    mutable std::vector<TCustomSearchValue> flat_;
    std::unique_ptr<TBlocks> blocks_;
    int count_ = 0;
    // The collation generation the keys were made under, in 16 bits beside
    // the count: a directory holds many short lists, and the locale changes
    // once in a program's life (tests a few times).
    uint16_t generation_ = 0;
    // The comparison (Word: AnsiCompareText; String: GP_String_AnsiCompareText).
    common::TCollationKeyKind keyKind_ = common::TCollationKeyKind::Word;
    bool keysWanted_ : 1 = true;
    // Every pair carries its collation key, made under generation_.
    bool keyed_ : 1 = false;
};

}  // namespace console
