// Field access of the native records that the record items wrap. The
// records are the value types of the client-protocol codecs: fixed data
// records (common::TDataRecord), fixed fetch records (common::TFixedRecord)
// and item records (common::TItemRecord), each holding its fields in the
// order of its type's layout. An item names a field by its layout name and
// reads or writes it as text, integer, boolean or date; the value keeps the
// form the codec expects (a flag stays "Y"/"N", an integer of a fixed
// fetch record stays its decimal text).
#pragma once

#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerItemRecords.h"

#include <cstdint>
#include <string>

namespace admin::items {

enum class TPropKind { Text, LongText, Int, Bool, Date };

// One property of an item over one field of its record. Width: the text's
// width in bytes (text N), 0 for a long text and for the other kinds.
struct TPropDesc {
    const char* Property;
    const char* Field;
    TPropKind Kind;
    int Width = 0;
};

// A text as a put stores it: at most 255 characters, then at most `width`
// bytes cut on a character boundary; a width of 0 (a long text) keeps the
// whole text.
std::string PutText(const std::string& text, int width);
// A text as a copy stores it: at most `width` bytes (0: whole).
std::string FitText(const std::string& text, int width);

template <class V>
struct TRecordTraits;

#define IZ_RECORD_TRAITS_MEMBERS(V)                                    \
    static V Blank(uint16_t type);                                     \
    static int Index(uint16_t type, const char* field);                \
    static uint16_t TypeOf(const V& r) { return r.Header.RecordType; } \
    static std::string GetText(const V& r, int i);                     \
    static void SetText(V& r, int i, const std::string& v);            \
    static int32_t GetInt(const V& r, int i);                          \
    static void SetInt(V& r, int i, int32_t v);                        \
    static bool GetBool(const V& r, int i);                            \
    static void SetBool(V& r, int i, bool v);                          \
    static double GetDate(const V& r, int i);                          \
    static void SetDate(V& r, int i, double v);

template <>
struct TRecordTraits<common::TDataRecord> {
    IZ_RECORD_TRAITS_MEMBERS(common::TDataRecord)
};
template <>
struct TRecordTraits<common::TFixedRecord> {
    IZ_RECORD_TRAITS_MEMBERS(common::TFixedRecord)
};
template <>
struct TRecordTraits<common::TItemRecord> {
    IZ_RECORD_TRAITS_MEMBERS(common::TItemRecord)
};
#undef IZ_RECORD_TRAITS_MEMBERS

}  // namespace admin::items
