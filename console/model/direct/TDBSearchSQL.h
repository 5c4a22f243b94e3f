// The SELECT of a directory search through the database: one statement from
// the search edits of a panel (all joined by AND), the selected directory
// groups, the panel's kind and the settings; and the matching of listed
// numbers against the operator's text.
//
// The statement is built with named markers (":LAST_NAME") as the system's
// SQL texts are written; ToPositional turns it into the form the connection
// runs ("?" markers bound to the values, LIKE without regard to case on
// every server). Every outside value is either bound or quoted: property and
// directory-group references go in as SQL literals, property names (which
// become column and marker names) must be plain identifiers, and an edit
// whose property name is not is left out of the search and logged.
#pragma once

#include "common/sql/TSQLDialect.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// One search edit as the search sees it: its text and what its display
// column stands for.
struct TDBSearchTerm {
    std::string Text;
    // The column's standard caption is the number column's.
    bool Number = false;
    // The column's contact property (empty name: none).
    std::string PropertyName;
    std::string PropertyRef;
    // The property is "KEYWORD" or keyword-searchable.
    bool KeywordSearch = false;
    // First name, last name, department: the alternate property's name
    // ("ALTERNATE_LAST_NAME") and the phonetic type letter ("F", "L", "D").
    std::string AlternateName;
    char PhoneticLetter = '\0';
    // The column is a summary column; and its secondary sort column's
    // property when that is a summary column.
    bool SummaryColumn = false;
    std::string SecondarySortName;
};

struct TDBSearchCriteria {
    int Kind = 0;  // 0 internal, 1 external, 4 alternate picker
    std::vector<TDBSearchTerm> Terms;
    // Unique references of the selected directory groups.
    std::vector<std::string> Groups;
    // "Maximum DB Search Limit"; no limit when not above 0.
    int32_t Limit = 0;
    // Phonetic searching in effect.
    bool Phonetic = false;
    // The indexed number columns of the link.
    std::vector<std::string> IndexedNumberColumns;
};

struct TSQLParamValue {
    std::string Name;
    std::string Value;
};

struct TDBSearchStatement {
    std::string Select, From, Where, GroupBy, OrderBy;
    std::vector<TSQLParamValue> Params;
    bool PhoneticSearch = false;
    // False when the build was stopped (a newer search arrived).
    bool Complete = false;
    // The five parts as the lines of one statement.
    std::string Text() const;
};

// The phonetic keys of a text; false when they cannot be had (both keys
// then count as -1).
using TPhoneticKeyLookup = std::function<bool(const std::string& text, int16_t& primary, int16_t& alternate)>;
using TSearchLog = std::function<void(std::string_view tag, std::string_view message)>;

// JoinCondition, AppendUnique and MapWildcards of the search.
std::string JoinCondition(std::string_view left, std::string_view right, std::string_view op);
std::string AppendUnique(std::string_view list, std::string_view item);
std::string MapWildcards(std::string_view text);

TDBSearchStatement BuildSQLStatement(const TDBSearchCriteria& criteria, const TPhoneticKeyLookup& keys,
                                     const std::function<bool()>& restart, const TSearchLog& log);

// The statement as the connection runs it: each ":Name" marker (outside
// literals) becomes "?" bound to that parameter's value followed by "%";
// on PostgreSQL LIKE becomes ILIKE. `numberPrefix` is the value of the
// parameter "Number" when the statement has one.
struct TPositionalStatement {
    std::string SQL;
    std::vector<std::string> Values;
    bool NumberSearch = false;
    std::string NumberPrefix;
};
TPositionalStatement ToPositional(const TDBSearchStatement& statement, const common::TSQLDialect& dialect);

// Whether a listed number matches the operator's number text as LIKE
// matches it: `prefix` (wildcards mapped: "%" any run, "_" one character)
// followed by anything. Always true without a number search.
bool AddNumber(std::string_view number, std::string_view prefix, bool numberSearch);

// The contact number's device type text as a number type: "HOME" 2,
// "MOBLE" 3, "BUSN1" 4, "BUSN2" 5, "FAX" 6, "PAGER" 7 (any case), else 1.
int32_t GetDeviceType(std::string_view deviceType);

}  // namespace console
