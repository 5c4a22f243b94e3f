// The two number tables that give a tag to calling (CLI_Numbers) and called
// (DDI_Numbers) numbers: TICDCLINumbers and TICDDDINumbers.
//
// Each table owns its records in a reference index (by Unique_Ref_No) and
// finds them by their stripped number through a number index that only
// refers to them; neither index locks itself: every operation takes the
// table's own lock. That lock is re-entrant, so a caller that needs several
// operations to be consistent holds Lock()/Unlock() around them.
//
// No index keeps a pointer to a freed record: deleting a record removes every
// number index entry that refers to it, whatever its stripped number field
// holds by then.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

// CLI_Numbers: one tagged calling number.
class TICDCLINumber {
public:
    TFixedText<9> Unique_Ref_No;  // key
    TFixedText<40> CLI_Number;
    TFixedText<30> CLI_Tag;
    TFixedText<50> CLI_Ref_Data;
    TFixedText<40> CLI_Stripped_No;  // the number's dialling characters
};

// DDI_Numbers: one tagged called number.
class TICDDDINumber {
public:
    TFixedText<9> Unique_Ref_No;  // key
    TFixedText<40> DDI_Number;
    TFixedText<30> DDI_Tag;
    TFixedText<40> DDI_Stripped_No;
};

// The table shared by both kinds; TTraits names the record's stripped number
// and tag, and its reference data when it has any.
template <class TRecord, class TTraits>
class TICDNumberTable {
public:
    TICDNumberTable() = default;
    TICDNumberTable(const TICDNumberTable&) = delete;
    TICDNumberTable& operator=(const TICDNumberTable&) = delete;
    ~TICDNumberTable()
    {
        numbers_.ClearObjects();
        references_.ClearObjects();
    }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // False (the record stays the caller's) when the reference is already
    // held; otherwise files the record under its reference and its stripped
    // number (which then points to this record) and takes it.
    bool AddNumber(std::unique_ptr<TRecord>& record)
    {
        std::scoped_lock guard(lock_);
        if (!record || references_.IndexOfKey(record->Unique_Ref_No) >= 0) return false;
        TRecord* raw = record.get();
        references_.AddOrReplaceObject(raw->Unique_Ref_No, std::move(record));
        numbers_.AddOrReplaceObject(TTraits::Stripped(*raw), raw);
        return true;
    }

    // When the number index holds `stripped`: true, with the record's
    // reference, tag and (CLI only) reference data; otherwise false and the
    // outputs untouched.
    bool GetNumberDetails(std::string_view stripped, std::string& reference, std::string& tag,
                          std::string& refData)
        requires TTraits::HasRefData
    {
        std::scoped_lock guard(lock_);
        const TRecord* r = numbers_.FindObject(stripped);
        if (r == nullptr) return false;
        reference = r->Unique_Ref_No;
        tag = TTraits::Tag(*r);
        refData = TTraits::RefData(*r);
        return true;
    }
    bool GetNumberDetails(std::string_view stripped, std::string& reference, std::string& tag)
        requires(!TTraits::HasRefData)
    {
        std::scoped_lock guard(lock_);
        const TRecord* r = numbers_.FindObject(stripped);
        if (r == nullptr) return false;
        reference = r->Unique_Ref_No;
        tag = TTraits::Tag(*r);
        return true;
    }

    TRecord* FindNumber(std::string_view reference)
    {
        std::scoped_lock guard(lock_);
        return references_.FindObject(reference);
    }

    int IndexOfNumber(std::string_view reference)
    {
        std::scoped_lock guard(lock_);
        return references_.IndexOfKey(reference);
    }

    // Index of the reference, else of the first greater one; -1 when none.
    int FindNearestIndex(std::string_view reference)
    {
        std::scoped_lock guard(lock_);
        return references_.FindNearestIndex(reference);
    }

    // The record at an index of the reference index (paged fetches walk it
    // under Lock()).
    TRecord* GetNumberAt(int index)
    {
        std::scoped_lock guard(lock_);
        return references_.GetObjectAt(index);
    }
    int Count()
    {
        std::scoped_lock guard(lock_);
        return references_.Count();
    }

    // False when unknown; otherwise removes the record's number index entries
    // and frees it.
    bool DeleteNumber(std::string_view reference)
    {
        std::scoped_lock guard(lock_);
        TRecord* r = references_.FindObject(reference);
        if (r == nullptr) return false;
        const std::string stripped = TTraits::Stripped(*r);
        if (numbers_.FindObject(stripped) == r) {
            numbers_.DeleteObject(stripped);
        } else {
            // The stripped number field was changed without the index: find
            // the entry that still refers to the record.
            for (int i = numbers_.Count() - 1; i >= 0; --i) {
                if (numbers_.GetObjectAt(i) == r) numbers_.DeleteAt(i);
            }
        }
        references_.DeleteObject(reference);
        return true;
    }

    // Moves the number index entry of `oldNumber` to `newNumber`; false when
    // they are equal (without taking the lock) or `oldNumber` is not held. The
    // record's own stripped number field is left to the caller.
    bool ChangeStrippedNumber(std::string_view oldNumber, std::string_view newNumber)
    {
        if (oldNumber == newNumber) return false;
        std::scoped_lock guard(lock_);
        TRecord* r = numbers_.FindObject(oldNumber);
        if (r == nullptr) return false;
        numbers_.DeleteObject(oldNumber);
        numbers_.AddOrReplaceObject(newNumber, r);
        return true;
    }

private:
    TRankedRecursiveMutex<TLockRank::SharedOnly> lock_;  // a failed fetch writes its trace line under it
    TGenericObjectList<TRecord, TOwnership::Owns> references_;  // by Unique_Ref_No
    TGenericObjectList<TRecord> numbers_;                         // by stripped number
    // Neither list's lock is ever held while another is taken.
};

struct TCLINumberTraits {
    static constexpr bool HasRefData = true;
    static std::string Stripped(const TICDCLINumber& r) { return r.CLI_Stripped_No; }
    static std::string Tag(const TICDCLINumber& r) { return r.CLI_Tag; }
    static std::string RefData(const TICDCLINumber& r) { return r.CLI_Ref_Data; }
};

struct TDDINumberTraits {
    static constexpr bool HasRefData = false;
    static std::string Stripped(const TICDDDINumber& r) { return r.DDI_Stripped_No; }
    static std::string Tag(const TICDDDINumber& r) { return r.DDI_Tag; }
};

class TICDCLINumbers : public TICDNumberTable<TICDCLINumber, TCLINumberTraits> {};
class TICDDDINumbers : public TICDNumberTable<TICDDDINumber, TDDINumberTraits> {};

}  // namespace server
