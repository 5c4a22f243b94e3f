// What a directory pane shows of a database search: one display object per
// listed number, in the order of the database's rows, each with the texts
// of its contact. The result list owns the display objects and the contacts'
// repositories made for them (a contact listed with several numbers has one
// repository), so that every object made for a result goes with it.
//
// Also the search term of a pane's search edit: what its display column
// stands for in the contact tables.
#pragma once

#include "console/model/TContactList.h"
#include "console/model/TDisplayColumn.h"
#include "console/model/direct/TDBSearchThread.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace console {

class TDBResultList {
public:
    TDBResultList(TDirectory& directory, const TDBSearchResults& entries);
    ~TDBResultList();
    TDBResultList(const TDBResultList&) = delete;
    TDBResultList& operator=(const TDBResultList&) = delete;

    // The display objects in row order (every key empty).
    const TFilterSearchList& List() const { return list_; }

private:
    TFilterSearchList list_;
    std::map<std::string, std::unique_ptr<TContactRepository>> repositories_;
};

// The search term of an edit's text in a display column. `numberCaption` is
// the number column's default header text.
TDBSearchTerm TermForColumn(const TDisplayColumn& column, const TContactPropertiesList& properties,
                            std::string_view numberCaption, std::string text);

}  // namespace console
