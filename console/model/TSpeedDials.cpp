/*
 * Keeps speed dials by reference, along with three sorted indexes by name, number and company. The
 * reference map owns the objects and the indexes hold plain pointers, so a dial must leave the
 * indexes before its keys change or it is freed. ProcessRecord applies incoming records, and the
 * two clash checks look for existing entries through FindByKey.
 */
#include "console/model/TSpeedDials.h"

#include <algorithm>
#include <cctype>

namespace console {

namespace {

int CompareNoCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast is needed because tolower is undefined for negative char values other than EOF.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When one text begins the other, the shorter sorts first: "Ann" before "Anna".
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// Any other column means the number, just as in IndexOf; if the two disagreed, an index would be
// sorted by the wrong key.
const std::string& SpeedDialKey(const TSpeedDial& dial, TSpeedDialColumn column)
{
    switch (column) {
    case sdcName: return dial.Name;
    case sdcCompany: return dial.Company;
    default: return dial.Number;
    }
}

TSpeedDial* TSpeedDialSortList::Find(const std::string& reference) const
{
    const auto it = byRef_.find(reference);
    return it == byRef_.end() ? nullptr : it->second.get();
}

const std::vector<TSpeedDial*>& TSpeedDialSortList::Index(TSpeedDialColumn column) const
{
    return const_cast<TSpeedDialSortList*>(this)->IndexOf(column);
}

std::vector<TSpeedDial*>& TSpeedDialSortList::IndexOf(TSpeedDialColumn column)
{
    switch (column) {
    case sdcName: return byName_;
    case sdcCompany: return byCompany_;
    default: return byNumber_;
    }
}

// The binary search relies on each index being sorted already. Numbers are compared as text, so
// "10" comes before "9".
void TSpeedDialSortList::Insert(TSpeedDial* dial)
{
    for (TSpeedDialColumn column : {sdcName, sdcNumber, sdcCompany}) {
        std::vector<TSpeedDial*>& index = IndexOf(column);
        const std::string& key = SpeedDialKey(*dial, column);
        // After the equal keys: equal keys keep their order of arrival.
        const auto at = std::upper_bound(
            index.begin(), index.end(), key,
            [column](const std::string& k, TSpeedDial* d) { return CompareNoCase(k, SpeedDialKey(*d, column)) < 0; });
        index.insert(at, dial);
    }
}

void TSpeedDialSortList::Erase(TSpeedDial* dial)
{
    for (TSpeedDialColumn column : {sdcName, sdcNumber, sdcCompany}) {
        std::vector<TSpeedDial*>& index = IndexOf(column);
        index.erase(std::remove(index.begin(), index.end(), dial), index.end());
    }
}

// An empty owner makes a record visible to every client. For client "A", a record owned by "B" is
// dropped if unknown and removes the dial if known, as when it changes hands. A change is copied
// into the existing object, so pointers to it stay valid.
TSpeedDialSortList::TResult TSpeedDialSortList::ProcessRecord(const TSpeedDial& record,
                                                              const std::string& clientReference)
{
    const bool othersPrivate = !record.Owner.empty() && record.Owner != clientReference;
    TSpeedDial* known = Find(record.Reference);
    if (!known) {
        if (othersPrivate || record.Reference.empty()) return srDropped;
        auto dial = std::make_unique<TSpeedDial>(record);
        // The address is taken before the move; the object itself stays where it is when the map
        // takes ownership.
        TSpeedDial* added = dial.get();
        byRef_.emplace(record.Reference, std::move(dial));
        Insert(added);
        return srAdded;
    }
    if (othersPrivate) {
        RemoveSpeedDial(record.Reference);
        return srRemoved;
    }
    // A changed key moves the speed dial in that index.
    Erase(known);
    *known = record;
    Insert(known);
    return srChanged;
}

bool TSpeedDialSortList::RemoveSpeedDial(const std::string& reference)
{
    const auto it = byRef_.find(reference);
    if (it == byRef_.end()) return false;
    // The indexes let go first, since erasing the map entry frees the dial.
    Erase(it->second.get());
    byRef_.erase(it);
    return true;
}

void TSpeedDialSortList::ClearAll()
{
    byName_.clear();
    byNumber_.clear();
    byCompany_.clear();
    byRef_.clear();
}

std::vector<TSpeedDial*> TSpeedDialSortList::FindByKey(TSpeedDialColumn column, const std::string& key, bool exact,
                                                      const TSpeedDial* except) const
{
    std::vector<TSpeedDial*> found;
    for (TSpeedDial* dial : Index(column)) {
        if (dial == except) continue;
        const std::string& k = SpeedDialKey(*dial, column);
        if (exact ? k == key : CompareNoCase(k, key) == 0) found.push_back(dial);
    }
    return found;
}

// The dial being edited is left out so that it cannot clash with itself. With "Ann" at "12a"
// stored, "ann" at "12a" gives NumberInUse, "ann" at "12A" gives NameInUse, and "Ann" at "99"
// gives None.
TSpeedDialClash CheckSpeedDialEntry(const TSpeedDialSortList& list, const TSpeedDial* editing,
                                    const std::string& number, const std::string& name)
{
    for (const TSpeedDial* dial : list.FindByKey(sdcName, name, false, editing))
        if (dial->Number == number) return TSpeedDialClash::NumberInUse;
    for (const TSpeedDial* dial : list.FindByKey(sdcNumber, number, false, editing))
        if (CompareNoCase(dial->Name, name) == 0) return TSpeedDialClash::NameInUse;
    return TSpeedDialClash::None;
}

// Here the first pass needs the name in the same case: with "Ann" at "12" stored, dropping "Ann"
// at "12" gives NumberInUse, but "ann" at "12" gives NameInUse.
TSpeedDialClash CheckSpeedDialDrop(const TSpeedDialSortList& list, const std::string& number, const std::string& name)
{
    for (const TSpeedDial* dial : list.FindByKey(sdcName, name, true))
        if (dial->Number == number) return TSpeedDialClash::NumberInUse;
    for (const TSpeedDial* dial : list.FindByKey(sdcNumber, number, false))
        if (CompareNoCase(dial->Name, name) == 0) return TSpeedDialClash::NameInUse;
    return TSpeedDialClash::None;
}

}  // namespace console
