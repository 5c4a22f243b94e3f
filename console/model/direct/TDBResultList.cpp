#include "console/model/direct/TDBResultList.h"

namespace console {

namespace {

// Display column kinds of the summary texts beyond the named ones.
constexpr int kKindEmail = 9;
constexpr int kKindJobTitle = 10;
constexpr int kKindUserField1 = 21;

}  // namespace

TDBResultList::TDBResultList(TDirectory& directory, const TDBSearchResults& entries)
{
    for (const TDBSearchEntry& e : entries) {
        auto& repository = repositories_[e.ContactRef()];
        if (!repository) {
            repository = std::make_unique<TContactRepository>(directory, e.ContactRef());
            repository->ContactType = e.Summary[scContactType] == "I" ? 1 : 2;
            repository->FirstName = e.Summary[scFirstName];
            repository->LastName = e.Summary[scLastName];
            repository->CompanyName = e.Summary[scCompanyName];
            repository->EMail = e.Summary[scEmail];
            repository->SourceRef = e.Summary[scSourceUniqueRef];
        }
        auto display = std::make_unique<TDisplayObject>(directory, repository.get(), e.NumberType);
        // Numbers other than the extension have no reference of their own:
        // the contact and the number's kind name them within the result.
        display->NumberRef = !e.NumberRef.empty() ? e.NumberRef : e.ContactRef() + "#" + std::to_string(e.NumberType);
        display->SetText(KindFirstName, e.Summary[scFirstName]);
        display->SetText(KindLastName, e.Summary[scLastName]);
        display->SetText(KindCompany, e.Summary[scCompanyName]);
        display->SetText(KindDepartment, e.Summary[scDepartment]);
        display->SetText(kKindEmail, e.Summary[scEmail]);
        display->SetText(kKindJobTitle, e.Summary[scFullJobTitle]);
        for (int i = 0; i < 3; ++i)
            display->SetText(kKindUserField1 + i, e.Summary[static_cast<size_t>(scUserField1 + i)]);
        display->SetNumber(e.Number);
        TCustomDisplayObject* shown = display.get();
        repository->PhoneList.AddObject(shown->NumberRef, display.release());
        list_.AddObject("", shown);
    }
}

TDBResultList::~TDBResultList()
{
    list_.Clear();
    // Each repository frees the display objects of its phone list.
    repositories_.clear();
}

TDBSearchTerm TermForColumn(const TDisplayColumn& column, const TContactPropertiesList& properties,
                            std::string_view numberCaption, std::string text)
{
    TDBSearchTerm term;
    term.Text = std::move(text);
    if (column.DefaultHeaderText == numberCaption) {
        term.Number = true;
        return term;
    }
    if (const TContactProperty* p = properties.PropertyByName(column.FieldName)) {
        term.PropertyName = p->Name;
        term.PropertyRef = p->Ref;
        term.KeywordSearch = p->Name == "KEYWORD" || p->IsKeywordSearch();
    }
    if (column.PhoneticLetter != '\0') {
        term.PhoneticLetter = column.PhoneticLetter;
        term.AlternateName =
            column.FieldName.rfind("ALTERNATE_", 0) == 0 ? column.FieldName : "ALTERNATE_" + column.FieldName;
    }
    term.SummaryColumn = column.TextField;
    if (column.SecondarySortColumn && column.SecondarySortColumn->TextField)
        term.SecondarySortName = column.SecondarySortColumn->FieldName;
    return term;
}

}  // namespace console
