// The contact who has a number, in short: the one lookup every part of the
// console uses to name a number (a transferred call, a recalled device, a
// hold note, a page reply) or to find its contact reference. With the
// contact source "NATIVE" the directory loaded from the server is searched
// by the number's digits; with any other source the contact database is
// asked through the search thread's link. Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"
#include "console/model/direct/TDBSearchThread.h"

#include <string>

namespace console {

class TDBContacts;
class TDirectory;

// Fills `summary` for the contact who has `number` and gives true; gives
// false with `summary` emptied when no contact has it, when the number has
// no digits, or when the directory (or the database link) is not there.
// A found summary gets FullName (first and last name) and DisplayName (the
// full name, else the company). Its Repository is the console's own record
// of the contact: the directory's, or for a contact of the contact database
// the one `dbContacts` holds for it (none when it holds none).
bool GP_PopulateSummaryContactDetails(TConsoleContext& ctx, TDirectory* directory, TDBSearchThread* dbSearch,
                                      const TDBContacts* dbContacts, TSummaryContactDetails& summary,
                                      const std::string& number);

}  // namespace console
