/*
 * Creates blank native records and reads or writes their fields by position, for three record
 * forms that store values differently. A field name is first turned into a position by Index; the
 * getters and setters then check that position and throw std::out_of_range when it does not fit.
 * Blank gives a field its initial form, text or number, and the integer and flag setters of the
 * two variant records look at that form to decide how to write. No state is kept here: the caller
 * owns the record and passes it in.
 */
#include "admin/items/RecordFields.h"

#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/Utf8Text.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <variant>

namespace admin::items {

namespace {

// Bytes of the first `chars` characters of a UTF-8 text.
size_t CharsPrefix(const std::string& text, size_t chars)
{
    size_t at = 0;
    // Counts characters by their first bytes. For the bytes 61 C3 A9 (a, then an accented e) and
    // chars = 2, at goes from 0 to 1 and then to 3; with chars = 1 it stops at 1.
    for (size_t n = 0; at < text.size() && n < chars; ++n) {
        // Steps over one byte unconditionally, so the loop advances even when the text begins with
        // a continuation byte. The inner loop then skips bytes of the form 10xxxxxx.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// Reads the leading number and reports no failure: "12ab" gives 12, while an empty text or "N"
// gives 0.
int32_t ToInt(const std::string& s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }

// Index answers -1 for an unknown field, so a misspelled name ends here as an exception and not as
// an access outside the vector.
void Check(size_t size, int i)
{
    if (i < 0 || static_cast<size_t>(i) >= size) throw std::out_of_range("record field out of range");
}

// The value forms of the codecs' variants.
template <class Var>
std::string VText(const Var& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    // A value that is neither text nor an integer, such as a double, reads as an empty text.
    return {};
}
template <class Var>
int32_t VInt(const Var& v)
{
    if (const auto* n = std::get_if<int64_t>(&v)) return static_cast<int32_t>(*n);
    // Only an exact "Y" counts as 1; other text is read as a number, so "25" gives 25 and "N"
    // gives 0.
    if (const auto* s = std::get_if<std::string>(&v)) return *s == "Y" ? 1 : ToInt(*s);
    return 0;
}
// The form is taken from the value already in the field: 7 replaces a text as "7" and an integer
// as 7.
template <class Var>
void VSetInt(Var& v, int32_t n)
{
    if (std::holds_alternative<std::string>(v))
        v = std::to_string(n);
    else
        v = int64_t{n};
}
// Follows the same rule as VSetInt: true is written as "Y" over a text and as 1 over an integer.
template <class Var>
void VSetBool(Var& v, bool b)
{
    if (std::holds_alternative<std::string>(v))
        v = std::string(b ? "Y" : "N");
    else
        v = int64_t{b ? 1 : 0};
}

}  // namespace

std::string PutText(const std::string& text, int width)
{
    if (width <= 0) return text;  // a long text is kept whole
    // Characters are limited first, then bytes. A text of 200 two-byte characters passes the first
    // step whole, and a width of 255 then cuts it to 254 bytes, or 127 characters. As a character
    // takes at least one byte, the first step changes the result only for widths above 255.
    return FitText(text.substr(0, CharsPrefix(text, 255)), width);
}

std::string FitText(const std::string& text, int width)
{
    if (width <= 0) return text;
    return std::string(common::CutUtf8(text, static_cast<size_t>(width)));
}

// ---------------------------------------------------------------- TDataRecord

using common::TDataRecord;

// A type without a layout gives a record with a header and no fields, on which the getters and
// setters throw.
TDataRecord TRecordTraits<TDataRecord>::Blank(uint16_t type)
{
    TDataRecord r;
    r.Header = {type, common::rscData, 0};
    if (const auto* layout = common::DataRecordLayout(type))
        for (const auto& f : layout->Fields) {
            // The form chosen here matters later: the integer and flag setters keep a text as
            // text, and GetDate reads only a double.
            switch (f.Kind) {
            case common::TDataFieldKind::Text: r.Fields.emplace_back(std::string()); break;
            case common::TDataFieldKind::Flag: r.Fields.emplace_back(std::string("N")); break;
            case common::TDataFieldKind::Float64: r.Fields.emplace_back(0.0); break;
            default: r.Fields.emplace_back(int64_t{0});
            }
        }
    return r;
}

// Positions follow the layout, the same order in which Blank appends fields. An unknown type and
// an unknown field both give -1.
int TRecordTraits<TDataRecord>::Index(uint16_t type, const char* field)
{
    if (const auto* layout = common::DataRecordLayout(type))
        for (size_t i = 0; i < layout->Fields.size(); ++i)
            if (std::strcmp(layout->Fields[i].Name, field) == 0) return static_cast<int>(i);
    return -1;
}

std::string TRecordTraits<TDataRecord>::GetText(const TDataRecord& r, int i)
{
    Check(r.Fields.size(), i);
    return VText(r.Fields[i]);
}
void TRecordTraits<TDataRecord>::SetText(TDataRecord& r, int i, const std::string& v)
{
    Check(r.Fields.size(), i);
    // Replaces the value with text whatever form it had, and applies no length limit; fitting is
    // left to PutText or FitText beforehand.
    r.Fields[i] = v;
}
int32_t TRecordTraits<TDataRecord>::GetInt(const TDataRecord& r, int i)
{
    Check(r.Fields.size(), i);
    // Doubles are handled before VInt, which would answer 0 for them. The fraction is dropped, so
    // 3.9 gives 3.
    if (const auto* d = std::get_if<double>(&r.Fields[i])) return static_cast<int32_t>(*d);
    return VInt(r.Fields[i]);
}
void TRecordTraits<TDataRecord>::SetInt(TDataRecord& r, int i, int32_t v)
{
    Check(r.Fields.size(), i);
    VSetInt(r.Fields[i], v);
}
// Any non-zero number is true, so "Y", "1" and -1 are, while "N" and an empty text are false.
bool TRecordTraits<TDataRecord>::GetBool(const TDataRecord& r, int i) { return GetInt(r, i) != 0; }
void TRecordTraits<TDataRecord>::SetBool(TDataRecord& r, int i, bool v)
{
    Check(r.Fields.size(), i);
    VSetBool(r.Fields[i], v);
}
double TRecordTraits<TDataRecord>::GetDate(const TDataRecord& r, int i)
{
    Check(r.Fields.size(), i);
    if (const auto* d = std::get_if<double>(&r.Fields[i])) return *d;
    // A field in another form gives 0, with no attempt to parse it as a date.
    return 0;
}
void TRecordTraits<TDataRecord>::SetDate(TDataRecord& r, int i, double v)
{
    Check(r.Fields.size(), i);
    r.Fields[i] = v;
}

// ---------------------------------------------------------------- TFixedRecord

using common::TFixedRecord;

namespace {
// The fixed records of the configuration fetch, then those of the server's
// own fixed records (the hunt device's among them).
const common::TFixedRecordLayout* AnyFixedLayout(uint16_t type)
{
    // The fetch layouts take precedence when both sources know the type; null means neither does.
    // Blank and Index both go through here, which keeps their positions in agreement.
    const auto* layout = common::FixedRecordLayout(type);
    return layout ? layout : common::ServerFixedRecordLayout(type);
}
}  // namespace

// Fields of this record are plain strings, so even numbers start as the text "0" and flags as "N".
TFixedRecord TRecordTraits<TFixedRecord>::Blank(uint16_t type)
{
    TFixedRecord r;
    r.Header = {type, common::rscData, 0};
    if (const auto* layout = AnyFixedLayout(type))
        for (const auto& f : layout->Fields)
            r.Fields.emplace_back(f.Kind == common::TFixedFieldKind::Text  ? ""
                                  : f.Kind == common::TFixedFieldKind::YN ? "N"
                                                                          : "0");
    return r;
}

int TRecordTraits<TFixedRecord>::Index(uint16_t type, const char* field)
{
    if (const auto* layout = AnyFixedLayout(type))
        for (size_t i = 0; i < layout->Fields.size(); ++i)
            if (std::strcmp(layout->Fields[i].Name, field) == 0) return static_cast<int>(i);
    return -1;
}

std::string TRecordTraits<TFixedRecord>::GetText(const TFixedRecord& r, int i)
{
    Check(r.Fields.size(), i);
    return r.Fields[i];
}
void TRecordTraits<TFixedRecord>::SetText(TFixedRecord& r, int i, const std::string& v)
{
    Check(r.Fields.size(), i);
    r.Fields[i] = v;
}
int32_t TRecordTraits<TFixedRecord>::GetInt(const TFixedRecord& r, int i)
{
    Check(r.Fields.size(), i);
    // "Y" has to be tested before the conversion, which would turn it into 0.
    return r.Fields[i] == "Y" ? 1 : ToInt(r.Fields[i]);
}
void TRecordTraits<TFixedRecord>::SetInt(TFixedRecord& r, int i, int32_t v)
{
    Check(r.Fields.size(), i);
    // Writes plain decimal digits without padding whatever the field's kind; a flag goes through
    // SetBool to be written as a letter.
    r.Fields[i] = std::to_string(v);
}
bool TRecordTraits<TFixedRecord>::GetBool(const TFixedRecord& r, int i) { return GetInt(r, i) != 0; }
void TRecordTraits<TFixedRecord>::SetBool(TFixedRecord& r, int i, bool v)
{
    Check(r.Fields.size(), i);
    r.Fields[i] = v ? "Y" : "N";
}
double TRecordTraits<TFixedRecord>::GetDate(const TFixedRecord& r, int i) { return GetInt(r, i); }
// Dates are whole numbers in this record, so the fraction is lost: 45000.75 is stored as "45000".
void TRecordTraits<TFixedRecord>::SetDate(TFixedRecord& r, int i, double v) { SetInt(r, i, static_cast<int32_t>(v)); }

// ---------------------------------------------------------------- TItemRecord

using common::TItemRecord;

TItemRecord TRecordTraits<TItemRecord>::Blank(uint16_t type)
{
    TItemRecord r;
    r.Header = {type, common::rscData, 0};
    if (const auto* layout = common::ItemRecordLayout(type))
        for (const auto& f : layout->Fields) {
            // The three text kinds differ in the layout but are held alike as strings; the
            // remaining kinds start as integer 0.
            switch (f.Kind) {
            case common::TItemFieldKind::ShortText:
            case common::TItemFieldKind::WordText:
            case common::TItemFieldKind::LongText: r.Fields.emplace_back(std::string()); break;
            default: r.Fields.emplace_back(int64_t{0});
            }
        }
    return r;
}

int TRecordTraits<TItemRecord>::Index(uint16_t type, const char* field)
{
    if (const auto* layout = common::ItemRecordLayout(type))
        for (size_t i = 0; i < layout->Fields.size(); ++i)
            if (std::strcmp(layout->Fields[i].Name, field) == 0) return static_cast<int>(i);
    return -1;
}

std::string TRecordTraits<TItemRecord>::GetText(const TItemRecord& r, int i)
{
    Check(r.Fields.size(), i);
    return VText(r.Fields[i]);
}
void TRecordTraits<TItemRecord>::SetText(TItemRecord& r, int i, const std::string& v)
{
    Check(r.Fields.size(), i);
    r.Fields[i] = v;
}
int32_t TRecordTraits<TItemRecord>::GetInt(const TItemRecord& r, int i)
{
    Check(r.Fields.size(), i);
    // No branch for doubles as in the data record: a blank of this form holds just texts and
    // integers.
    return VInt(r.Fields[i]);
}
void TRecordTraits<TItemRecord>::SetInt(TItemRecord& r, int i, int32_t v)
{
    Check(r.Fields.size(), i);
    VSetInt(r.Fields[i], v);
}
bool TRecordTraits<TItemRecord>::GetBool(const TItemRecord& r, int i) { return GetInt(r, i) != 0; }
void TRecordTraits<TItemRecord>::SetBool(TItemRecord& r, int i, bool v)
{
    Check(r.Fields.size(), i);
    VSetBool(r.Fields[i], v);
}
double TRecordTraits<TItemRecord>::GetDate(const TItemRecord& r, int i) { return GetInt(r, i); }
// Goes through SetInt, so the fraction is cut off and the value is written in the form the field
// already has.
void TRecordTraits<TItemRecord>::SetDate(TItemRecord& r, int i, double v) { SetInt(r, i, static_cast<int32_t>(v)); }

}  // namespace admin::items
