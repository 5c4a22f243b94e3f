// Lists of references to display columns: the two column catalogues (which
// own their columns), the four display lists of the settings and the
// secondary sort list (which only refer to them). Main thread only.
#pragma once

#include "console/model/TDisplayColumn.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TStringConstants;

class TCustomDisplayColumnList {
public:
    virtual ~TCustomDisplayColumnList() = default;

    int Count() const { return static_cast<int>(columns_.size()); }
    TDisplayColumn* Items(int index) const { return columns_.at(static_cast<size_t>(index)); }
    void Add(TDisplayColumn* column) { columns_.push_back(column); }
    void Delete(int index) { columns_.erase(columns_.begin() + index); }
    void Clear() { columns_.clear(); }

    // The first column whose text, trimmed, equals the given one, trimmed,
    // ignoring case; -1 if none.
    int IndexOfHeaderText(std::string_view text) const;
    int IndexOfDefaultText(std::string_view text) const;
    int IndexOfFieldName(std::string_view text) const;
    TDisplayColumn* FindByHeaderText(std::string_view text) const;
    TDisplayColumn* FindByDefaultText(std::string_view text) const;

protected:
    std::vector<TDisplayColumn*> columns_;
};

class TDisplayColumnList : public TCustomDisplayColumnList {
public:
    // (contact panel width - 20) / number of columns; 0 for an empty list.
    int32_t GetColumnWidth(int32_t contactPanelWidth) const;
    // One "Display Names" value: default header text "->" header text (the
    // whole value on both sides without "->"). False when no column has that
    // default header text; else sets the header text and the three widths.
    bool SetDisplayName(std::string_view value, int32_t contactPanelWidth);
    // Marks as search indexed the first column whose contact property has
    // that name (ignoring case); false when none has.
    bool MarkIndexedColumn(std::string_view fieldName);
};

class TSecondarySortList : public TCustomDisplayColumnList {
public:
    // Links the column named `columnText` (default header text) to the one
    // named `secondaryText`, falling back to "Last Name" ("Company" for the
    // last name column itself).
    bool SetSecondarySort(std::string_view columnText, std::string_view secondaryText);
    void ResetSecondarySorts();
    // The type of the secondary sort column of the column of that type; 1
    // (last name) when there is none.
    int GetSecondarySortType(int columnType) const;

    // The texts the fall-backs are named by; the English ones until set.
    void SetFallbackTexts(std::string lastName, std::string company);

private:
    TDisplayColumn* FallbackFor(const TDisplayColumn* column) const;

    std::string lastNameText_ = "Last Name";
    std::string companyText_ = "Company";
};

// The column catalogue and the alternate-number catalogue, built from the
// interface texts; each owns its columns. The secondary sort list gets every
// column of the catalogue but the last two.
struct TColumnCatalogues {
    std::vector<std::unique_ptr<TDisplayColumn>> Owned;
    TDisplayColumnList Columns;
    TDisplayColumnList AlternateColumns;
    TSecondarySortList SecondarySorts;

    explicit TColumnCatalogues(const TStringConstants& texts);
};

}  // namespace console
