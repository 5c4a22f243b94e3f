// TSearchColumns: which display columns stand behind the up to six search
// edits of a directory pane, as the settings store them: the filter-search
// switch, the number of search fields, the default sort and six sort column
// names. Resolving the names against the catalogue after logon belongs to the
// directory search. Owned by the settings; main thread only.
#pragma once

#include "console/model/TDisplayColumn.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TCustomDisplayColumnList;
class TStringConstants;

class TSearchColumns {
public:
    virtual ~TSearchColumns() = default;

    bool FilterSearchOn = true;
    int32_t FieldCount = 0;
    std::string DefaultName;
    std::array<std::string, 6> Names;  // Name1 .. Name6

    int32_t GetColumnCount() const { return FieldCount; }
    // Column n for n = 1 to 6, else none.
    TDisplayColumn* GetColumn(int n) const;
    TDisplayColumn* GetDefaultColumn() const { return defaultColumn_; }
    // Store the column (or none) and set the matching name to its header text.
    void SetDefaultColumn(TDisplayColumn* column);
    void SetColumn(int n, TDisplayColumn* column);
    // None for an empty name; else the column whose header text equals the
    // trimmed name, ignoring case.
    static TDisplayColumn* FindColumnByName(const TCustomDisplayColumnList& columns, std::string_view name);

    // Back to the defaults: filter search on, `fieldCount` fields, no names.
    void Reset(int32_t fieldCount);

    // The columns offered for empty search edits, in order (not owned).
    std::vector<TDisplayColumn*> Candidates;
    // Fills Candidates from the column list by the columns' standard
    // captions; captions without a column are skipped.
    virtual void FillCandidates(const TCustomDisplayColumnList& columns, const TStringConstants& texts);
    // After logon: the stored names become columns; without a default the
    // last name column is the default; an empty column n takes the first
    // candidate that none of the six columns is yet.
    void Resolve(const TCustomDisplayColumnList& columns, const TStringConstants& texts);

protected:
    void FillFrom(const TCustomDisplayColumnList& columns, const std::vector<const std::string*>& captions);

private:
    TDisplayColumn* defaultColumn_ = nullptr;
    std::array<TDisplayColumn*, 6> columns_{};
};

class TInternalSearchColumns : public TSearchColumns {
public:
    void FillCandidates(const TCustomDisplayColumnList& columns, const TStringConstants& texts) override;
};

class TExternalSearchColumns : public TSearchColumns {
public:
    void FillCandidates(const TCustomDisplayColumnList& columns, const TStringConstants& texts) override;
};

}  // namespace console
