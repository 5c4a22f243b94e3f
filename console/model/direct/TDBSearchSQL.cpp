/*
 * Builds the SELECT of a directory search from its criteria and rewrites it for the connection.
 * BuildSQLStatement walks the terms in order, collecting bound parameters, conditions joined by
 * AND and sort columns, and then assembles the five parts. ToPositional takes the finished
 * statement, replaces its named markers by "?" and lists the values in marker order. It also hands
 * out the number prefix, with which AddNumber later tests the single numbers of a row against the
 * same pattern. No state is kept between calls.
 */
#include "console/model/direct/TDBSearchSQL.h"

#include "console/model/base/ConsoleText.h"

#include "common/SQLText.h"

#include <algorithm>
#include <cctype>

namespace console {

namespace {

// Twenty-one columns, which the search thread reads by position, so their order must stay. Score
// columns come after them and leave the positions alone. The same text serves as the GROUP BY of a
// phonetic search, where each selected column that is not aggregated must be named.
constexpr const char* kSummaryColumnList =
    "Summary.First_Name,Summary.Last_Name,Summary.Company_Name,Summary.Department,Summary.Full_Job_Title,"
    "Summary.Email,Summary.User_Field_1,Summary.User_Field_2,Summary.User_Field_3,Summary.Extension,"
    "Summary.Business_1,Summary.Business_2,Summary.Home,Summary.Mobile,Summary.FAX,Summary.Pager,"
    "Summary.Extension_Unique_Ref,Summary.Contact_Unique_Ref,Summary.Assistant_Contact_Ref,"
    "Summary.Source_Unique_Ref,Summary.Contact_Type";

// Accepts LAST_NAME and refuses an empty name, 2ND_NAME or A.B. Names that pass go into the SQL
// unquoted, as columns and markers. The cast matters because the ctype functions are undefined for
// negative char values.
bool IsIdentifier(std::string_view name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Covers the characters IsIdentifier accepts, so that ToPositional reads a marker to its full
// length.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Each item of a comma-separated list, trimmed.
std::vector<std::string> Items(std::string_view list)
{
    // An empty list gives one empty item and "a,,b" gives three, which is why AppendUnique tests
    // for an empty list first.
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const size_t end = comma == std::string_view::npos ? list.size() : comma;
        out.push_back(Trim(list.substr(start, end - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

void AddParam(std::vector<TSQLParamValue>& params, const std::string& name, const std::string& value)
{
    params.push_back({name, value});
}

}  // namespace

// An empty side drops out together with the operator, so a chain can start from an empty string:
// "" and "x" give "x", while "a" and "b" with AND give "a AND b". No parentheses are added; the
// caller has to wrap an OR chain before joining it by AND.
std::string JoinCondition(std::string_view left, std::string_view right, std::string_view op)
{
    const std::string l = Trim(left);
    const std::string r = Trim(right);
    if (l.empty()) return r;
    if (r.empty()) return std::string(left);
    return l + " " + std::string(op) + " " + r;
}

// An item already listed keeps its place, so in a sort list the earlier term goes on deciding
// first.
std::string AppendUnique(std::string_view list, std::string_view item)
{
    // Whole items compare, without regard to case: "Summary.Home" is not
    // already listed because "Summary.Home_2" is.
    const std::string wanted = Lower(Trim(item));
    if (!Trim(list).empty()) {
        for (const auto& existing : Items(list))
            if (Lower(existing) == wanted) return std::string(list);
    }
    if (Trim(list).empty()) return Trim(item);
    return Trim(list) + "," + Trim(item);
}

// "Sm?th*" becomes "Sm_th%".
std::string MapWildcards(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '?') c = '_';
        else if (c == '*') c = '%';
    }
    return out;
}

std::string TDBSearchStatement::Text() const
{
    return Select + "\n" + From + "\n" + Where + "\n" + GroupBy + "\n" + OrderBy;
}

// Returns early, with Complete still false, when restart reports a newer search; the parts are
// then unfinished and not meant to be run. Complete is set as the last step.
TDBSearchStatement BuildSQLStatement(const TDBSearchCriteria& criteria, const TPhoneticKeyLookup& keys,
                                     const std::function<bool()>& restart, const TSearchLog& log)
{
    TDBSearchStatement out;
    const auto stopped = [&] { return restart && restart(); };
    const auto note = [&](std::string_view message) {
        if (log) log("TDBSearchThread.BuildSQLStatement", message);
    };

    const std::string limit = criteria.Limit > 0 ? "top " + std::to_string(criteria.Limit) + " " : "";

    // The clause begins with " and ", so it can only follow a condition; the "1 = 1" further down
    // makes sure there is one. The subselect keeps a contact that is in two of the selected groups
    // from being listed twice, as a join would.
    std::string groupClause;
    if (!criteria.Groups.empty()) {
        std::string list;
        for (const auto& g : criteria.Groups) {
            if (stopped()) return out;
            list += (list.empty() ? "" : ",") + common::SQLQuoted(g);
        }
        groupClause = " and Summary.Contact_Unique_Ref in (Select distinct Contact_Unique_Ref from "
                      "Directory_Group_Numbers where Directory_Group_Unique_Ref in (" +
                      list + ")" + " group by Contact_Unique_Ref)";
    }

    const std::string typeClause = (criteria.Kind == 0 || criteria.Kind == 4) ? "Summary.Contact_Type = 'I'" : "";

    std::string where;
    std::string phoneticConditions;
    std::string scoreColumns;
    std::string orderBy;
    for (size_t p = 0; p < criteria.Terms.size(); ++p) {
        const TDBSearchTerm& term = criteria.Terms[p];
        const std::string text = MapWildcards(term.Text);
        if (!term.Number) {
            // Both names are checked before a parameter is added, so a term left out leaves
            // neither a value without a marker nor a sort column.
            if (!term.PropertyName.empty() && !IsIdentifier(term.PropertyName)) {
                note("Property name not usable in a search: " + term.PropertyName);
                continue;
            }
            if (!term.AlternateName.empty() && !IsIdentifier(term.AlternateName)) {
                note("Property name not usable in a search: " + term.AlternateName);
                continue;
            }
            // The alternates are searched in a subselect, so a contact with several matching
            // keywords still gives one row.
            if (!term.PropertyName.empty() && term.KeywordSearch) {
                AddParam(out.Params, term.PropertyName, text);
                where = JoinCondition(
                    where,
                    "Summary.Contact_Unique_Ref in (Select distinct Alternate.Contact_Unique_Ref from "
                    "Contact_Summary_Alternate Alternate where Alternate.Contact_Property_Ref = " +
                        common::SQLQuoted(term.PropertyRef) + " and" + " Alternate.Property_Data Like :" +
                        term.PropertyName + " group by Alternate.Contact_Unique_Ref)",
                    "AND");
            } else if (!term.AlternateName.empty() && term.PhoneticLetter != '\0') {
                const std::string letter = common::SQLEscape(std::string(1, term.PhoneticLetter));
                // Keys of -1 mean none. Without phonetic searching, a lookup or a usable key, the
                // term falls to the plain LIKE on the phonetic table's text below.
                int16_t pk = -1;
                int16_t ak = -1;
                if (criteria.Phonetic && keys && !keys(text, pk, ak)) pk = ak = -1;
                if (criteria.Phonetic && (pk != -1 || ak != -1)) {
                    const std::string PK = std::to_string(pk);
                    const std::string AK = std::to_string(ak);
                    AddParam(out.Params, term.AlternateName, text);
                    out.PhoneticSearch = true;
                    // Ranks how well a contact's keys fit. With keys 100 and 200, a phonetic row
                    // with 100/200 scores 0, primary 100 alone 1, alternate 100 or primary 200
                    // scores 2, alternate 200 alone 3 and anything else 4. Min takes the best of
                    // the contact's rows, which GROUP BY folds into one. The term's index in the
                    // name keeps the score columns of several terms apart.
                    scoreColumns += "," + std::string(" Min(case") + "       when ((Phonetic.DM_Primary_Key = " + PK +
                                    ") AND" + "             (Phonetic.DM_Alternate_Key = " + AK + ")) then 0" +
                                    "       when (Phonetic.DM_Primary_Key = " + PK + ") then 1" +
                                    "       when (Phonetic.DM_Alternate_Key = " + PK + ") then 2" +
                                    "       when (Phonetic.DM_Primary_Key = " + AK + ") then 2" +
                                    "       when (Phonetic.DM_Alternate_Key = " + AK + ") then 3" + "       else 4" +
                                    "     end) as MatchScore" + std::to_string(p);
                    orderBy = AppendUnique(orderBy, "MatchScore" + std::to_string(p));
                    // Joined by OR because these conditions test a single phonetic row, and no row
                    // has the Property_Type 'F' and 'L' at once.
                    phoneticConditions = JoinCondition(
                        phoneticConditions,
                        "(Phonetic.Property_Type = '" + letter + "' and " + "(Phonetic.DM_Primary_Key in (" + PK + "," +
                            AK + ") or " + " Phonetic.DM_Alternate_Key in (" + PK + "," + AK + ") or " +
                            " Phonetic.Property_Data Like :" + term.AlternateName + "))",
                        "OR");
                } else {
                    AddParam(out.Params, term.AlternateName, text);
                    where = JoinCondition(
                        where,
                        "Summary.Contact_Unique_Ref in (Select distinct Phonetic.Contact_Unique_Ref from "
                        "Contact_Summary_Phonetic Phonetic where Phonetic.Property_Type = '" +
                            letter + "'" + " and Phonetic.Property_Data Like :" + term.AlternateName +
                            " group by Phonetic.Contact_Unique_Ref)",
                        "AND");
                }
            } else if (!term.PropertyName.empty()) {
                AddParam(out.Params, term.PropertyName, text);
                where = JoinCondition(where, "Summary." + term.PropertyName + " like :" + term.PropertyName, "AND");
            }
        } else {
            AddParam(out.Params, "Number", text);
            // Kinds 0 and 4 are searched by extension, the others by the indexed number columns.
            // With Business_1 and Mobile indexed the condition is "(Summary.Business_1 like
            // :Number or Summary.Mobile like :Number)"; the one parameter serves both markers.
            if (criteria.Kind == 0 || criteria.Kind == 4) {
                where = JoinCondition(where, "Summary.Extension like :Number", "AND");
                orderBy = AppendUnique(orderBy, "Summary.Extension");
            } else {
                std::string numbers;
                for (const auto& column : criteria.IndexedNumberColumns) {
                    if (!IsIdentifier(column)) continue;
                    numbers = JoinCondition(numbers, "Summary." + column + " like :Number", "or");
                    orderBy = AppendUnique(orderBy, "Summary." + column);
                }
                if (numbers.empty()) {
                    // No number column is indexed: nothing may be listed,
                    // rather than a statement that cannot be parsed.
                    note("No indexed number column: the number search lists nothing");
                    numbers = "1 = 0";
                }
                where = JoinCondition(where, "(" + numbers + ")", "AND");
            }
        }
        // A term that is no summary column, such as a keyword, has no column of its own to sort by
        // and falls back to the last name. For a term with a match score, the score is already in
        // the list, so this only orders equal scores.
        if (!term.Number) {
            if (term.SummaryColumn && !term.PropertyName.empty())
                orderBy = AppendUnique(orderBy, "Summary." + term.PropertyName);
            else
                orderBy = AppendUnique(orderBy, "Summary.LAST_NAME");
        }
        if (!term.SecondarySortName.empty() && IsIdentifier(term.SecondarySortName))
            orderBy = AppendUnique(orderBy, "Summary." + term.SecondarySortName);
        // Asked between terms, since a phonetic key lookup may itself have gone to the database.
        if (stopped()) return out;
    }

    std::string from = "Contact_Summary_Details Summary";
    // The two tables are listed with a comma, so the equality on Contact_Unique_Ref is what ties
    // them; without it a contact would pair with the phonetic rows of others. The parentheses hold
    // the OR chain together, as AND binds tighter.
    if (out.PhoneticSearch) {
        from = "Contact_Summary_Phonetic Phonetic, " + from;
        where = JoinCondition(where, "(" + phoneticConditions + ")", "AND");
        where = JoinCondition(where, "Phonetic.Contact_Unique_Ref = Summary.Contact_Unique_Ref", "AND");
        out.GroupBy = std::string(" Group by ") + kSummaryColumnList;
    }
    out.Select = "Select " + limit + kSummaryColumnList + scoreColumns + " ";
    out.From = "from " + from;
    std::string condition = JoinCondition(typeClause, where, "AND");
    // Every term left out: the type and group clauses alone still make a
    // statement.
    if (Trim(condition).empty()) condition = "1 = 1";
    out.Where = "where " + condition + groupClause;
    if (!orderBy.empty()) out.OrderBy = "Order by " + orderBy;
    out.Complete = true;
    return out;
}

// Scans the text once from left to right. On PostgreSQL "Summary.LAST_NAME like :LAST_NAME" with
// the value "Smi" becomes "Summary.LAST_NAME ILIKE ?" with the value "Smi%".
TPositionalStatement ToPositional(const TDBSearchStatement& statement, const common::TSQLDialect& dialect)
{
    TPositionalStatement out;
    // The prefix is kept without the "%" that the bound value gets, because AddNumber appends it
    // itself.
    for (const auto& p : statement.Params) {
        if (p.Name == "Number") {
            out.NumberSearch = true;
            out.NumberPrefix = p.Value;
        }
    }
    const std::string text = statement.Text();
    const bool ilike = dialect.Kind() == common::TSQLDialectKind::PostgreSQL;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A literal goes through whole, so a colon or the word like inside it is not touched. A
        // doubled quote, as in 'O''Neil', belongs to the literal and does not end it.
        if (c == '\'') {
            size_t j = i + 1;
            while (j < text.size()) {
                if (text[j] == '\'') {
                    if (j + 1 < text.size() && text[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote j stops at the end of the text, and min keeps the copy
            // within it.
            const size_t end = std::min(text.size(), j + 1);
            out.SQL.append(text, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < text.size() && IsWordChar(text[i + 1])) {
            size_t j = i + 1;
            while (j < text.size() && IsWordChar(text[j])) ++j;
            const std::string name = text.substr(i + 1, j - i - 1);
            std::string value;
            for (const auto& p : statement.Params) {
                if (Lower(p.Name) == Lower(name)) {
                    value = p.Value;
                    break;
                }
            }
            out.SQL += '?';
            // One value per marker, in the order of the "?": a parameter used by three markers is
            // pushed three times.
            out.Values.push_back(value + "%");
            i = j;
        } else if (IsWordChar(c)) {
            // Whole words are taken, so a column named Like_Count would keep its name.
            size_t j = i;
            while (j < text.size() && IsWordChar(text[j])) ++j;
            const std::string word = text.substr(i, j - i);
            out.SQL += (ilike && Lower(word) == "like") ? std::string("ILIKE") : word;
            i = j;
        } else {
            out.SQL += c;
            ++i;
        }
    }
    return out;
}

namespace {

// Tells whether p covers all of s. For "5551234" against "55%34%", the "%" is noted at position 2
// after "55". Then "3" fails against "5", "1" and "2", and each time the "%" takes one character
// more. Now "34" matches, and the last "%" matches nothing.
bool LikeMatch(std::string_view s, std::string_view p)
{
    // Iterative matching with back-tracking to the last "%".
    size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '_' || p[pi] == s[si])) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == '%') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            // Only the last "%" has to be retried: whatever an earlier one could take instead, the
            // last one can take as well.
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '%') ++pi;
    return pi == p.size();
}

}  // namespace

// A row can be found by one of its numbers while the others do not match; this picks the ones to
// list. With the prefix "07" the number "0712" passes and "0201" does not.
bool AddNumber(std::string_view number, std::string_view prefix, bool numberSearch)
{
    if (!numberSearch) return true;
    return LikeMatch(number, std::string(prefix) + "%");
}

// Unknown text, an empty one included, gives 1, the type that search entries for an extension also
// carry.
int32_t GetDeviceType(std::string_view deviceType)
{
    const std::string t = UpperCase(Trim(deviceType));
    if (t == "HOME") return 2;
    if (t == "MOBLE") return 3;
    if (t == "BUSN1") return 4;
    if (t == "BUSN2") return 5;
    if (t == "FAX") return 6;
    if (t == "PAGER") return 7;
    return 1;
}

}  // namespace console
