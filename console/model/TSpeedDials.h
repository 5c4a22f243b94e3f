// The console's speed dials: the public ones and this operator's private
// ones (another operator's private speed dials are never kept), keyed by the
// server's reference, with three indexes (by name, by number, by company)
// whose keys compare without regard to case; and the checks a new or changed
// speed dial must pass against the others. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace console {

struct TSpeedDial {
    std::string Reference;  // empty for one the server has not made yet
    std::string Owner;      // the owning operator's client reference; empty: public
    std::string Name;
    std::string Company;
    std::string Number;
    bool IsPrivate() const { return !Owner.empty(); }
};

// The sort columns (the directory's column types of the three fields).
enum TSpeedDialColumn : int32_t { sdcCompany = 3, sdcNumber = 5, sdcName = 24 };

class TSpeedDialSortList {
public:
    TSpeedDialSortList() = default;
    TSpeedDialSortList(const TSpeedDialSortList&) = delete;
    TSpeedDialSortList& operator=(const TSpeedDialSortList&) = delete;

    // The column the speed dial list is shown in; number at start.
    TSpeedDialColumn SortColumn = sdcNumber;

    int Count() const { return static_cast<int>(byRef_.size()); }
    TSpeedDial* Find(const std::string& reference) const;
    // The speed dials in the order of a column's index (equal keys in the
    // order they came).
    const std::vector<TSpeedDial*>& Index(TSpeedDialColumn column) const;

    enum TResult { srDropped, srAdded, srChanged, srRemoved };
    // One speed dial as the server sends it: a new one is kept unless it is
    // another operator's private one; a known one takes the record's
    // fields, and is removed when it has become another operator's.
    TResult ProcessRecord(const TSpeedDial& record, const std::string& clientReference);
    // False when the reference is unknown.
    bool RemoveSpeedDial(const std::string& reference);
    void ClearAll();

    // The other speed dials (not `except`) whose key in a column equals the
    // text: ignoring case, or exactly.
    std::vector<TSpeedDial*> FindByKey(TSpeedDialColumn column, const std::string& key, bool exact,
                                       const TSpeedDial* except = nullptr) const;

private:
    std::vector<TSpeedDial*>& IndexOf(TSpeedDialColumn column);
    void Insert(TSpeedDial* dial);
    void Erase(TSpeedDial* dial);

    std::map<std::string, std::unique_ptr<TSpeedDial>> byRef_;
    std::vector<TSpeedDial*> byName_, byNumber_, byCompany_;
};

// The key of a speed dial in a column.
const std::string& SpeedDialKey(const TSpeedDial& dial, TSpeedDialColumn column);

enum class TSpeedDialClash { None, NumberInUse, NameInUse };

// The checks of the speed dial dialog (the one being changed, none for a
// new one): another speed dial with this name (ignoring case) and exactly
// this number refuses the number; else another with this number whose name
// equals this one ignoring case refuses the name.
TSpeedDialClash CheckSpeedDialEntry(const TSpeedDialSortList& list, const TSpeedDial* editing,
                                    const std::string& number, const std::string& name);
// The checks of a directory entry dropped on the speed dials: a speed dial
// with exactly this name and this number refuses the number; one with this
// number and this name ignoring case refuses the name.
TSpeedDialClash CheckSpeedDialDrop(const TSpeedDialSortList& list, const std::string& number, const std::string& name);

}  // namespace console
