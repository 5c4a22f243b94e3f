// The directory service's small shared pieces: its two append-only logs
// ("LDAPRun.log" for errors, "LDAPWarnings.log" for warnings, in the folder
// "Log/" of the program folder), the registry helpers under the service's
// own key, the kind table of its configuration values, a few text, number
// and time helpers, and a text-keyed list that admits equal keys.
#pragma once

#include "common/TOwnership.h"
#include "common/platform/TDateTime.h"
#include "dirsync/engine/records/LockOrder.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dirsync {

using common::TDateTime;

// The product root and the service's own key in the registry.
inline constexpr const char* kProductKey = "\\Software\\Quarn Solutions\\Brenvo";
inline constexpr const char* kServiceKey = "\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server";

// Date and time formats of the log lines.
inline constexpr const char* kLogDateFormat = "dd/mm/yyyy";
inline constexpr const char* kLogTimeFormat = "hh:nn:ss";

// --- Logs ----------------------------------------------------------------------

// The folder of both logs: the program folder's "Log/".
std::string LogFolder();
// The marker of a direct write between its two commits, beside the logs,
// where the next start finds it.
std::string PendingWritesFileName();
// One line of each log as it stands in the file, without the line end.
std::string FormatRunLogLine(TDateTime when, std::string_view errorCode, std::string_view subCode,
                             std::string_view description, std::string_view information);
std::string FormatWarningLogLine(TDateTime when, std::string_view warningLevel, std::string_view warningDetail);
// Append one line stamped with the clock's local time; the folder is created
// when missing. Any failure loses the line silently: a log never adds a
// failure of its own.
void WriteRunLog(std::string_view errorCode, std::string_view subCode, std::string_view description,
                 std::string_view information) noexcept;
void WriteWarningLog(std::string_view warningLevel, std::string_view warningDetail) noexcept;

// --- Registry helpers (keys are absolute paths below HKEY_LOCAL_MACHINE) ----

// Opens the key without creating it and reads a text value; a missing value
// reads as the empty text (true); a missing key or a value of another type
// gives false.
bool ReadRegistryString(const std::string& key, const std::string& valueName, std::string& value);
// Opens the key without creating it and writes a text value.
bool WriteRegistryString(const std::string& key, const std::string& valueName, const std::string& value);
// Opens the key, creating it when missing, and writes an integer value.
bool WriteRegistryInteger(const std::string& key, const std::string& valueName, int32_t value);
// Opens the key without creating it and reads an integer value; a missing
// value gives false.
bool ReadRegistryInteger(const std::string& key, const std::string& valueName, int32_t& value);
// The service's key, then "\" and each sub-key whose trimmed text is not
// empty (as given, untrimmed), SubKey1 first.
void BuildRegistryKey(const std::string& subKey1, const std::string& subKey2, std::string& key);

enum TRegistryValueKind : int { rvkNone = 0, rvkText = 1, rvkInteger = 2 };
// The kind of a configuration value by its name, trimmed of blanks and
// compared exactly.
int RegistryValueKind(std::string_view valueName);

// --- Text, number and time helpers ---------------------------------------------

std::string BoolToUpperYesNo(bool value);
// True only for exactly "YES".
bool YesNoToBool(std::string_view text);
// Every occurrence of `search` replaced, left to right; replaced text is
// never scanned again. An empty search gives the text unchanged.
std::string ReplaceAllText(std::string_view text, std::string_view search, std::string_view replacement);
// The characters from the 1-based position to the end (empty past the end,
// the whole text for a position of 1 or less).
std::string CopyFrom(std::string_view text, int position);
// Every single quote doubled; a text that is exactly one tab gives "".
std::string QuoteSQLText(std::string_view text);
// The non-digits of the text in order, then the number of all its digits
// plus one, at least as wide as the digit string. A text without digits, or
// digits beyond a 32-bit number, leaves `result` unchanged.
void IncrementTextNumber(std::string_view text, std::string& result);
// time + ms / 86400000 days; 0 or less gives the time unchanged.
TDateTime AddMilliseconds(int32_t milliseconds, TDateTime time);
// "mm/dd/yyyy hh:nn:ss AM|PM" (month taken from the first two characters).
// A part that is not a number throws std::invalid_argument.
TDateTime ParseDateTimeText(std::string_view text);

// Text compared character by character with only A-Z folded to a-z.
int CompareTextFolded(std::string_view a, std::string_view b);

// --- TAllowDuplicateObjectList ---------------------------------------------------

// A list of (key, object) entries that keeps equal keys. Sorted (the
// default) keeps the keys in case-folded order, equal keys in the order they
// were added; unsorted keeps the order of adding. O chooses whether the list
// frees its objects. With ThreadSafe each operation takes the list's lock;
// a sequence of operations is not atomic.
template <class T, common::TOwnership O = common::TOwnership::Refers>
class TAllowDuplicateObjectList {
public:
    using THeld = common::THolder<T, O>;
    struct TEntry {
        std::string Key;
        THeld Item;
    };

    explicit TAllowDuplicateObjectList(bool threadSafe = false) : threadSafe_(threadSafe) {}
    ~TAllowDuplicateObjectList() { ClearObjects(); }
    TAllowDuplicateObjectList(const TAllowDuplicateObjectList&) = delete;
    TAllowDuplicateObjectList& operator=(const TAllowDuplicateObjectList&) = delete;

    bool Sorted() const { return sorted_; }
    // Switching it on re-sorts the entries (stable, case-folded).
    void SetSorted(bool value)
    {
        auto g = Guard();
        if (value == sorted_) return;
        sorted_ = value;
        if (sorted_)
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const TEntry& a, const TEntry& b) { return CompareTextFolded(a.Key, b.Key) < 0; });
    }

    // The first entry whose key is greater than `key`; -1 for the end.
    int FindInsertPosition(std::string_view key) const
    {
        auto g = Guard();
        return InsertPosition(key);
    }

    void AddKeyedObject(std::string_view key, THeld object)
    {
        auto g = Guard();
        const int at = sorted_ ? InsertPosition(key) : -1;
        TEntry entry{std::string(key), std::move(object)};
        if (at < 0) {
            entries_.push_back(std::move(entry));
        } else {
            entries_.insert(entries_.begin() + at, std::move(entry));
        }
    }

    // The object at an index; std::out_of_range for a bad index.
    T* GetObjectAt(int index) const
    {
        auto g = Guard();
        if (index < 0 || index >= static_cast<int>(entries_.size())) throw std::out_of_range("list index out of bounds");
        return common::HeldObject(entries_[static_cast<size_t>(index)].Item);
    }
    std::string KeyAt(int index) const
    {
        auto g = Guard();
        if (index < 0 || index >= static_cast<int>(entries_.size())) throw std::out_of_range("list index out of bounds");
        return entries_[static_cast<size_t>(index)].Key;
    }
    int Count() const
    {
        auto g = Guard();
        return static_cast<int>(entries_.size());
    }

    // Frees the objects when owned, then empties the list.
    void ClearObjects() noexcept
    {
        auto g = Guard();
        entries_.clear();
    }

private:
    using TListMutex = TRankedRecursiveMutex<TLockRank::Leaf>;
    std::unique_lock<TListMutex> Guard() const
    {
        return threadSafe_ ? std::unique_lock<TListMutex>(mutex_) : std::unique_lock<TListMutex>();
    }
    int InsertPosition(std::string_view key) const
    {
        int lo = 0;
        int hi = static_cast<int>(entries_.size()) - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            if (CompareTextFolded(key, entries_[static_cast<size_t>(mid)].Key) < 0) {
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
        return lo == static_cast<int>(entries_.size()) ? -1 : lo;
    }

    mutable TListMutex mutex_;
    bool threadSafe_;
    bool sorted_ = true;
    std::vector<TEntry> entries_;
};

}  // namespace dirsync
