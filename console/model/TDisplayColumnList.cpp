/*
 * Builds the column catalogues and answers lookups, renames, widths and secondary sorts over them.
 * The lists hold plain pointers to columns that the catalogues own, so a change made through one
 * list shows in every list holding that column. Lookups by default text tie the parts together:
 * renaming alters only the header text, and the sort code still finds the column by its default.
 * Construction fills the lists but leaves the secondary sort pointers null until they are set or
 * reset.
 */
#include "console/model/TDisplayColumnList.h"

#include "console/model/base/ConsoleText.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/base/TStringConstants.h"

namespace console {

namespace {

// Linear scan in list order: with duplicate texts the first column wins, and -1 means none
// matched. The getters passed in declare a reference return type, which spares a string copy per
// column.
template <class Get>
int IndexOfText(const std::vector<TDisplayColumn*>& columns, std::string_view text, Get get)
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (SameTextTrimmed(get(*columns[i]), text)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

int TCustomDisplayColumnList::IndexOfHeaderText(std::string_view text) const
{
    return IndexOfText(columns_, text, [](const TDisplayColumn& c) -> const std::string& { return c.HeaderText; });
}

int TCustomDisplayColumnList::IndexOfDefaultText(std::string_view text) const
{
    return IndexOfText(columns_, text,
                       [](const TDisplayColumn& c) -> const std::string& { return c.DefaultHeaderText; });
}

int TCustomDisplayColumnList::IndexOfFieldName(std::string_view text) const
{
    return IndexOfText(columns_, text, [](const TDisplayColumn& c) -> const std::string& { return c.FieldName; });
}

TDisplayColumn* TCustomDisplayColumnList::FindByHeaderText(std::string_view text) const
{
    const int index = IndexOfHeaderText(text);
    return index < 0 ? nullptr : columns_[static_cast<size_t>(index)];
}

TDisplayColumn* TCustomDisplayColumnList::FindByDefaultText(std::string_view text) const
{
    const int index = IndexOfDefaultText(text);
    return index < 0 ? nullptr : columns_[static_cast<size_t>(index)];
}

// Compares the name of the bound property, not FieldName, so properties must be bound first;
// unbound columns are skipped. Only the first match is marked, and the flag is never cleared here.
bool TDisplayColumnList::MarkIndexedColumn(std::string_view fieldName)
{
    for (TDisplayColumn* column : columns_) {
        if (column->ContactProperty && SameTextTrimmed(column->ContactProperty->Name, fieldName)) {
            column->SearchIndexed = true;
            return true;
        }
    }
    return false;
}

int32_t TDisplayColumnList::GetColumnWidth(int32_t contactPanelWidth) const
{
    // Guards the division below against a zero count.
    if (columns_.empty()) return 0;
    // Integer division drops the remainder: a panel of 530 with 25 columns gives 510 / 25 = 20.
    return (contactPanelWidth - 20) / Count();
}

// Accepts "default->new" or a plain text. "Email->Mail" splits at index 5, giving "Email" to look
// up and "Mail" to show. Without an arrow both parts are the whole value, so the header takes the
// text as passed. An unknown default text returns false before anything is changed.
bool TDisplayColumnList::SetDisplayName(std::string_view value, int32_t contactPanelWidth)
{
    std::string_view defaultText = value;
    std::string_view headerText = value;
    const auto arrow = value.find("->");
    if (arrow != std::string_view::npos) {
        defaultText = value.substr(0, arrow);
        headerText = value.substr(arrow + 2);
    }
    TDisplayColumn* column = FindByDefaultText(defaultText);
    if (!column) return false;
    column->HeaderText = std::string(headerText);
    // A successful rename also resets all three widths to the even share, overwriting any widths
    // set before.
    const int32_t width = GetColumnWidth(contactPanelWidth);
    column->InternalWidth = width;
    column->ExternalWidth = width;
    column->AlternateWidth = width;
    return true;
}

void TSecondarySortList::SetFallbackTexts(std::string lastName, std::string company)
{
    lastNameText_ = std::move(lastName);
    companyText_ = std::move(company);
}

// Everything falls back to last name, except last name itself, which would otherwise be sorted
// under itself and so gets company. The result is null when the needed column is not in this list.
TDisplayColumn* TSecondarySortList::FallbackFor(const TDisplayColumn* column) const
{
    TDisplayColumn* lastName = FindByDefaultText(lastNameText_);
    if (column == lastName) return FindByDefaultText(companyText_);
    return lastName;
}

bool TSecondarySortList::SetSecondarySort(std::string_view columnText, std::string_view secondaryText)
{
    if (Trim(columnText).empty()) return false;
    TDisplayColumn* column = FindByDefaultText(columnText);
    if (!column) return false;
    TDisplayColumn* secondary = FindByDefaultText(secondaryText);
    // An unknown secondary text is not an error: the fallback takes its place. False is returned
    // only when the column or any usable secondary is missing, and the earlier setting then stays.
    if (!secondary) secondary = FallbackFor(column);
    if (!secondary) return false;
    column->SecondarySortColumn = secondary;
    return true;
}

// Needs the columns and the fallback texts in place, since both the defaults and the fallbacks are
// resolved by text within this list.
void TSecondarySortList::ResetSecondarySorts()
{
    for (TDisplayColumn* column : columns_) {
        TDisplayColumn* secondary =
            column->SecondarySortDefault.empty() ? nullptr : FindByDefaultText(column->SecondarySortDefault);
        column->SecondarySortColumn = secondary ? secondary : FallbackFor(column);
    }
}

int TSecondarySortList::GetSecondarySortType(int columnType) const
{
    // Answered before the scan because type 6 is shared by several columns and could not pick one;
    // 1 is the last name column's type, also returned when nothing is found.
    if (columnType == 6 || columnType == 7) return 1;
    for (const TDisplayColumn* column : columns_) {
        if (column->ColumnType == columnType && column->SecondarySortColumn) {
            return column->SecondarySortColumn->ColumnType;
        }
    }
    return 1;
}

TColumnCatalogues::TColumnCatalogues(const TStringConstants& t)
{
    auto add = [this](TDisplayColumnList& list, uint8_t type, const std::string& text, const char* field,
                      const std::string& secondary, bool key, bool renameable) {
        // Each column lives in its own allocation, so the pointers handed to the lists stay valid
        // when Owned grows.
        Owned.push_back(std::make_unique<TDisplayColumn>(type, text, field, secondary, key, renameable));
        list.Add(Owned.back().get());
    };
    const std::string& last = t.strLAST_NAME_TEXT;
    const std::string& company = t.strCOMPANY_TEXT;
    // The order of these calls is the list order, which decides index results and which duplicate
    // a lookup finds first.
    add(Columns, 6, t.strTITLE_TEXT, "TITLE", last, false, true);
    add(Columns, 2, t.strINITIALS_TEXT, "INITIALS", last, false, true);
    add(Columns, 0, t.strFIRST_NAME_TEXT, "FIRST_NAME", last, true, true);
    add(Columns, 8, t.strMIDDLE_NAME_TEXT, "MIDDLE_NAME", last, false, true);
    // Last name is paired with company, as it cannot usefully be its own secondary.
    add(Columns, 1, t.strLAST_NAME_TEXT, "LAST_NAME", company, true, true);
    add(Columns, 9, t.strEMAIL_TEXT, "EMAIL", last, false, true);
    add(Columns, 15, t.strHOME_ADDRESS_LINE_1_TEXT, "HOME_ADDRESS_LINE_1", last, false, true);
    add(Columns, 16, t.strHOME_ADDRESS_LINE_2_TEXT, "HOME_ADDRESS_LINE_2", last, false, true);
    add(Columns, 17, t.strHOME_ADDRESS_LINE_3_TEXT, "HOME_ADDRESS_LINE_3", last, false, true);
    add(Columns, 18, t.strHOME_ADDRESS_LINE_4_TEXT, "HOME_ADDRESS_LINE_4", last, false, true);
    add(Columns, 19, t.strHOME_POSTCODE_TEXT, "HOME_POSTCODE", last, false, true);
    add(Columns, 21, t.strUSERFIELD1_TEXT, "USER_FIELD_1", last, false, true);
    add(Columns, 22, t.strUSERFIELD2_TEXT, "USER_FIELD_2", last, false, true);
    add(Columns, 23, t.strUSERFIELD3_TEXT, "USER_FIELD_3", last, false, true);
    add(Columns, 3, t.strCOMPANY_TEXT, "COMPANY_NAME", last, true, true);
    add(Columns, 12, t.strROOM_NAME_TEXT, "ROOM_NAME", company, false, true);
    add(Columns, 10, t.strJOB_TITLE_TEXT, "FULL_JOB_TITLE", last, false, true);
    add(Columns, 11, t.strSECTION_TEXT, "COMPANY_SECTION", last, false, true);
    add(Columns, 13, t.strLOCATION_TEXT, "LOCATION", last, false, true);
    add(Columns, 14, t.strCOST_CENTER_TEXT, "COST_CENTER", last, false, true);
    add(Columns, 4, t.strDEPARTMENT_TEXT, "DEPARTMENT", last, false, true);
    add(Columns, 7, t.strKEYWORD_TEXT, "KEYWORD", "", false, false);
    add(Columns, 20, t.strREGION_TEXT, "REGION_REF", last, false, true);
    add(Columns, 5, t.strNUMBER_TEXT, "", last, true, false);
    add(Columns, 6, t.strPHONE_TYPE_TEXT, "", "", false, false);
    // Every column but the keyword and the type can be sorted under.
    for (int i = 0; i < Columns.Count(); ++i) {
        TDisplayColumn* column = Columns.Items(i);
        // The type column is recognised by its text because its other marks are shared: type 6
        // with the title column, the empty field name with the number column.
        if (column->FieldName == "KEYWORD" || column->DefaultHeaderText == t.strPHONE_TYPE_TEXT) continue;
        SecondarySorts.Add(column);
    }
    SecondarySorts.SetFallbackTexts(last, company);

    // These all carry type 6, so they are told apart by text, not by type. They never enter
    // SecondarySorts, and their empty secondary default is not resolved there.
    add(AlternateColumns, 6, t.strEXT_NO_TEXT, "", "", true, true);
    add(AlternateColumns, 6, t.strASSISTANT_TEXT, "ASSISTANT_CONTACT_REF", "", true, true);
    add(AlternateColumns, 6, t.strALTERNATE_TEXT, "ALTERNATE_CONTACT_REF", "", true, true);
    add(AlternateColumns, 6, t.strBUSINESS1_TEXT, "", "", true, true);
    add(AlternateColumns, 6, t.strBUSINESS2_TEXT, "", "", true, true);
    add(AlternateColumns, 6, t.strHOME_TEXT, "", "", true, true);
    add(AlternateColumns, 6, t.strMOBILE_TEXT, "", "", true, true);
    add(AlternateColumns, 6, t.strPAGER_TEXT, "", "", true, true);
    add(AlternateColumns, 6, t.strFAX_TEXT, "", "", true, true);
}

}  // namespace console
