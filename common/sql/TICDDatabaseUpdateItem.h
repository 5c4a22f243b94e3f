// TICDDatabaseUpdateItem: the base of the statement objects, one per row and
// action of a table, that turn their fields into the text of one SQL
// statement; with the action type and the rendering of each kind of value
// that every statement class shares.
//
// A text field holding exactly one TAB counts as not supplied (kNotSupplied);
// an integer of -1 and a date-time of 0 likewise.
//
// A statement and its lists are used by one thread at a time; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/sql/TFixedText.h"
#include "common/platform/TDateTime.h"

namespace common {

// The action of a statement.
enum TDBUpdateType : uint8_t { dbInsert = 0, dbUpdate = 1, dbDelete = 2, dbNone = 3 };

class TICDDatabaseUpdateItem {
public:
    TICDDatabaseUpdateItem() = default;
    TICDDatabaseUpdateItem(const TICDDatabaseUpdateItem&) = delete;
    TICDDatabaseUpdateItem& operator=(const TICDDatabaseUpdateItem&) = delete;
    virtual ~TICDDatabaseUpdateItem() = default;

    // The statement text for the object's action; empty for dbNone.
    virtual void BuildSQL(std::string& text) = 0;
    // The rows the statement writes, so that a copy of them kept in another
    // database can be made the same again: its table and the WHERE clause
    // (" where K = 'v' ...", empty for the whole table) that selects them.
    // False when the statement cannot tell.
    virtual bool RowsWritten(std::string& table, std::string& where)
    {
        (void)table;
        (void)where;
        return false;
    }

    // "Y" for true, "N" for false.
    static std::string BoolToYN(bool value) { return value ? "Y" : "N"; }
};

// Exactly one TAB gives the empty text; otherwise every apostrophe is
// doubled, and with `extended` every backquote and double quote too.
std::string QuoteText(std::string_view value, bool extended);
// "0" for -1, else the decimal text.
std::string IntToSQL(int32_t value);
// "yyyy-mm-dd hh:nn:ss" of the value, or of the current local time when the
// value is exactly 0.
std::string DateTimeToSQL(common::TDateTime value);
// Appends FormatDateTime("yyyy-mm-dd hh:nn:ss", value) to out (0 stays the
// zero date), without reading the format on every call.
void AppendSQLDateTime(std::string& out, common::TDateTime value);
// As DateTimeToSQL with 1.0 in place of 0.
std::string StatusTimeToSQL(common::TDateTime value);
// "N" for exactly TAB, else the value unchanged.
std::string FlagToYN(std::string_view value);

}  // namespace common
