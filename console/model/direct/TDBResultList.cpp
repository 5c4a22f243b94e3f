/*
 * Turns the entries of a search into display objects while holding each contact in the store once,
 * and turns a pane's search text into a search term. The constructor takes the contacts and builds
 * the list over them. The destructor clears the display objects first and only then releases the
 * contacts they were built from.
 */
#include "console/model/direct/TDBResultList.h"

#include <algorithm>

namespace console {

TDBResultList::TDBResultList(TDirectory& directory, const TDBSearchResults& entries, TDBContacts* contacts)
    : own_(contacts ? nullptr : std::make_unique<TDBContacts>(directory, nullptr)),
      contacts_(contacts ? contacts : own_.get())
{
    for (const TDBSearchEntry& e : entries) {
        TContactRepository* repository = contacts_->Find(e.ContactRef());
        // A contact already in the store but not yet held by this list is still acquired, so held_
        // has each contact once and the destructor releases it once. Three numbers of one contact
        // need one Acquire.
        if (!repository || std::find(held_.begin(), held_.end(), repository) == held_.end()) {
            repository = contacts_->Acquire(e);
            // A contact that could not be made is not listed (logged).
            if (!repository) continue;
            held_.push_back(repository);
        }
        if (TCustomDisplayObject* display = CreateDBDisplayObject(directory, *repository, e))
            list_.AddObject("", display);
    }
}

TDBResultList::~TDBResultList()
{
    list_.Clear();
    for (TContactRepository* repository : held_) contacts_->Release(repository);
    held_.clear();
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
    // The field LAST_NAME gives ALTERNATE_LAST_NAME; a name that already has the prefix is kept.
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
