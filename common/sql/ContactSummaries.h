// The contact summary tables of the configuration database, kept by the
// programs that write contacts (the server's contact requests, the directory
// service's writes online and direct): Contact_Summary_Details (one row per
// contact), Contact_Summary_Alternate (the keyword and alternate-contact
// items) and Contact_Summary_Phonetic (the name and department items with
// their double-metaphone keys). The caller look-up, the summary fetches and
// the console's database search read them; nothing else writes them.
//
// A summary is a function of the contact tables alone:
//   Details    Contact_Unique_Ref; Contact_Type: the first letter of the
//              header's ("I" internal, "E" external, "C" contact manager);
//              Source_Unique_Ref; First_Name, Last_Name, Company_Name,
//              Department, Full_Job_Title, Email, Region_Ref,
//              Assistant_Contact_Ref, User_Field_1 to 3: the first non-blank
//              item (lowest Property_Seq, then Contact_Item_Ref) of the
//              property of that name ("FIRST_NAME", "LAST_NAME",
//              "COMPANY_NAME", "DEPARTMENT", "FULL_JOB_TITLE", "EMAIL",
//              "REGION_REF", "ASSISTANT_CONTACT_REF", "USER_FIELD_1" ...);
//              Extension and Extension_Unique_Ref: the first "INTNL" number
//              (lowest Number_Unique_Ref) and its reference; Business_1,
//              Business_2, Home, Mobile, FAX, Pager: the first number of the
//              types "BUSN1", "BUSN2", "HOME", "MOBLE", "FAX", "PAGER".
//              User_Profile and PIN stay empty: no contact property feeds
//              them, and a PIN has no place in a table every client fetches.
//   Alternate  one row per item of the property "KEYWORD",
//              "ALTERNATE_CONTACT_REF" or of a property whose
//              Keyword_Search_Ind is "Y", as the item holds it.
//   Phonetic   one row per non-blank item of "FIRST_NAME" and
//              "ALTERNATE_FIRST_NAME" (type "F"), "LAST_NAME" and
//              "ALTERNATE_LAST_NAME" ("L"), "DEPARTMENT" and
//              "ALTERNATE_DEPARTMENT" ("D"), with the keys of PhoneticKeys
//              (common/DoubleMetaphone.h), the same the search computes.
// Property names compare trimmed and without regard to case, as the
// console's do; texts are cut to their column's width.
//
// Every function runs its statements on the connection it is given, inside
// the caller's transaction when one is open, and throws ESQLDatabaseError
// when one fails (the caller then rolls the whole change back).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/sql/TICDDatabaseUpdateItem.h"
#include "common/sql/TODBCConnection.h"
#include "common/sql/TSQLTableDef.h"

namespace common {

class TSQLDatabaseConnectionItem;

// The three tables as the schema defines them: details, alternates, phonetic.
std::vector<TSQLTableDef> ContactSummaryTables();

// The summaries of the contacts one transaction writes: each contact
// statement is noted before it runs, and Apply rewrites the summaries of
// every contact noted, before the transaction commits.
class TContactSummaryUpdate {
public:
    // Whether the statement writes a table the summaries are made from
    // (Contact_Header, Contact_Items, Contact_Numbers, Contact_Properties).
    static bool Concerns(TICDDatabaseUpdateItem& statement);

    // Before the statement runs: notes the contact it names and, for a row
    // it changes or deletes by its own key, the contact that row belongs to
    // now (a row moved to another contact leaves the first one's summary).
    // A change of a property definition notes every contact.
    void Note(TODBCConnection& connection, TICDDatabaseUpdateItem& statement);
    bool Empty() const { return contacts_.empty() && !all_; }

    // After the statements: rewrites the summary rows of every contact
    // noted (a contact no longer there loses them); with every contact
    // noted, those out of step.
    void Apply(TODBCConnection& connection);

private:
    std::set<std::string> contacts_;
    bool all_ = false;
};

// Rewrites the summaries of the contacts whose summary rows differ from
// what their contact tables give, and removes the summary rows of contacts
// that are gone; the number of contacts whose rows changed.
int RewriteStaleContactSummaries(TODBCConnection& connection);

// The start-up check of a configuration database (one made before the
// system kept the summaries, or changed behind its back): under the
// connection's lock, RewriteStaleContactSummaries in a transaction of its
// own. The number of contacts whose rows changed, or -1 with `error` set
// (nothing changed then).
int CheckContactSummaries(TSQLDatabaseConnectionItem& connection, std::string& error);

}  // namespace common
