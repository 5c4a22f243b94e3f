// What a directory pane shows of a database search: one display object per
// listed number, in the order of the database's rows, each with the texts
// of its contact. The result list holds each listed contact (one use of the
// contact store) for as long as it is shown; a contact listed with several
// numbers is one contact, and a contact also kept for its presence status
// or named by another's line is that same contact.
//
// Also the search term of a pane's search edit: what its display column
// stands for in the contact tables.
#pragma once

#include "console/model/TContactList.h"
#include "console/model/TDisplayColumn.h"
#include "console/model/direct/TDBContacts.h"
#include "console/model/direct/TDBSearchThread.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TDBResultList {
public:
    // Without a store the list keeps its contacts in one of its own.
    TDBResultList(TDirectory& directory, const TDBSearchResults& entries, TDBContacts* contacts = nullptr);
    ~TDBResultList();
    TDBResultList(const TDBResultList&) = delete;
    TDBResultList& operator=(const TDBResultList&) = delete;

    // The display objects in row order (every key empty).
    const TFilterSearchList& List() const { return list_; }

private:
    std::unique_ptr<TDBContacts> own_;
    TDBContacts* contacts_;
    TFilterSearchList list_;
    std::vector<TContactRepository*> held_;
};

// The search term of an edit's text in a display column. `numberCaption` is
// the number column's default header text.
TDBSearchTerm TermForColumn(const TDisplayColumn& column, const TContactPropertiesList& properties,
                            std::string_view numberCaption, std::string text);

}  // namespace console
