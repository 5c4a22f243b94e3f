// The lines that the alternate-numbers lists show for a contact.
#pragma once

#include <vector>

namespace console {

class TContactRepository;
class TCustomDisplayObject;
class TDisplayColumnList;
class TStringConstants;

// A contact's lines in the alternate-numbers `order` (by each entry's
// default header text): the assistant, the alternates that have a
// repository, and the contact's number of each named number type; an entry
// the contact has nothing for gives no line.
std::vector<TCustomDisplayObject*> ContactNumberLines(const TStringConstants& texts, TContactRepository& contact,
                                                      const TDisplayColumnList& order);

}  // namespace console
