/*
 * Turns stored column names into the display columns behind six search slots, and keeps each name
 * in step with its pointer when a column is set. Resolve drives the work: the virtual
 * FillCandidates gathers fallback columns, the stored names are looked up, and slots still empty
 * take a candidate. The names must be loaded before that, as Reset wipes both names and pointers.
 */
#include "console/model/TSearchColumns.h"

#include "console/model/TDisplayColumnList.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TStringConstants.h"

#include <algorithm>

namespace console {

TDisplayColumn* TSearchColumns::GetColumn(int n) const
{
    // Slots count from 1, the array from 0: n = 6 reads index 5, while 0 and 7 give none.
    if (n < 1 || n > 6) return nullptr;
    return columns_[static_cast<size_t>(n - 1)];
}

void TSearchColumns::SetDefaultColumn(TDisplayColumn* column)
{
    defaultColumn_ = column;
    DefaultName = column ? column->HeaderText : std::string();
}

void TSearchColumns::SetColumn(int n, TDisplayColumn* column)
{
    if (n < 1 || n > 6) return;
    columns_[static_cast<size_t>(n - 1)] = column;
    Names[static_cast<size_t>(n - 1)] = column ? column->HeaderText : std::string();
}

TDisplayColumn* TSearchColumns::FindColumnByName(const TCustomDisplayColumnList& columns, std::string_view name)
{
    if (Trim(name).empty()) return nullptr;
    return columns.FindByHeaderText(name);
}

void TSearchColumns::Reset(int32_t fieldCount)
{
    FilterSearchOn = true;
    FieldCount = fieldCount;
    DefaultName.clear();
    for (auto& name : Names) name.clear();
    defaultColumn_ = nullptr;
    columns_.fill(nullptr);
}

void TSearchColumns::FillCandidates(const TCustomDisplayColumnList&, const TStringConstants&) { Candidates.clear(); }

void TSearchColumns::FillFrom(const TCustomDisplayColumnList& columns, const std::vector<const std::string*>& captions)
{
    Candidates.clear();
    for (const std::string* caption : captions) {
        if (TDisplayColumn* column = columns.FindByDefaultText(*caption)) Candidates.push_back(column);
    }
}

void TInternalSearchColumns::FillCandidates(const TCustomDisplayColumnList& columns, const TStringConstants& t)
{
    FillFrom(columns, {&t.strLAST_NAME_TEXT, &t.strFIRST_NAME_TEXT, &t.strDEPARTMENT_TEXT, &t.strJOB_TITLE_TEXT,
                       &t.strKEYWORD_TEXT, &t.strNUMBER_TEXT});
}

void TExternalSearchColumns::FillCandidates(const TCustomDisplayColumnList& columns, const TStringConstants& t)
{
    // The order decides which column an empty slot gets first: here the number comes third, in the
    // internal list last.
    FillFrom(columns, {&t.strLAST_NAME_TEXT, &t.strFIRST_NAME_TEXT, &t.strNUMBER_TEXT, &t.strDEPARTMENT_TEXT,
                       &t.strJOB_TITLE_TEXT, &t.strKEYWORD_TEXT});
}

void TSearchColumns::Resolve(const TCustomDisplayColumnList& columns, const TStringConstants& texts)
{
    FillCandidates(columns, texts);
    defaultColumn_ = FindColumnByName(columns, DefaultName);
    // All six names are looked up before a gap is filled; otherwise slot 1 could take a column
    // that slot 4 names.
    for (size_t i = 0; i < columns_.size(); ++i) columns_[i] = FindColumnByName(columns, Names[i]);
    // This also rewrites DefaultName, so a stored name that matched nothing is replaced, or
    // cleared if there is no last name column.
    if (!defaultColumn_) SetDefaultColumn(columns.FindByHeaderText(texts.strLAST_NAME_TEXT));
    for (int n = 1; n <= 6; ++n) {
        if (GetColumn(n)) continue;
        for (TDisplayColumn* candidate : Candidates) {
            // The default column is not part of this check, so it may fill a slot too.
            if (std::find(columns_.begin(), columns_.end(), candidate) == columns_.end()) {
                SetColumn(n, candidate);
                break;
            }
        }
    }
}

}  // namespace console
