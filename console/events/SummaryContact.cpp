#include "console/events/SummaryContact.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TContactList.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/direct/TDBContacts.h"

#include <exception>
#include <optional>

namespace console {

namespace {

bool DatabaseSource(const TConsoleContext& ctx)
{
    // The repository kind follows the same rule: only "NATIVE" is the
    // directory loaded from the server.
    return ctx.G_Operator_Registry && ctx.G_Operator_Registry->GetContactSourceType() != "NATIVE";
}

void FromDirectory(TDirectory& directory, TSummaryContactDetails& summary, const std::string& digits)
{
    const auto* owner = dynamic_cast<const TCustomDisplayObject*>(directory.NumberIndex.FindByNumber(digits));
    if (!owner) return;
    summary.Found = true;
    if (const TContactRepository* contact = owner->Repository) {
        summary.ContactRef = contact->ContactRef;
        summary.FirstName = contact->FirstName;
        summary.LastName = contact->LastName;
        summary.CompanyName = contact->CompanyName;
        summary.EMail = contact->EMail;
        summary.SourceRef = contact->SourceRef;
        summary.Repository = owner->Repository;
    } else {
        summary.ContactRef = owner->ContactRef;
        summary.FirstName = owner->GetText(KindFirstName);
        summary.LastName = owner->GetText(KindLastName);
        summary.CompanyName = owner->GetText(KindCompany);
    }
}

void FromDatabase(const TDBContacts* contacts, TDBSearchThread& search, TSummaryContactDetails& summary,
                  const std::string& number)
{
    summary = search.ContactLookup(number);
    // The console's own record of that contact, when it holds one: the
    // database's contacts are kept by their store, not by the directory.
    if (summary.Found && contacts) summary.Repository = contacts->Find(summary.ContactRef);
}

}  // namespace

bool GP_PopulateSummaryContactDetails(TConsoleContext& ctx, TDirectory* directory, TDBSearchThread* dbSearch,
                                      const TDBContacts* dbContacts, TSummaryContactDetails& summary,
                                      const std::string& number)
{
    summary = {};
    try {
        const std::string trimmed = Trim(number);
        const std::string digits = KeepNumericChars(trimmed, "");
        if (digits.empty()) return false;
        if (DatabaseSource(ctx)) {
            if (!dbSearch) return false;
            // The link takes the number as the contact tables hold it.
            FromDatabase(dbContacts, *dbSearch, summary, trimmed);
        } else {
            if (!directory) return false;
            // A writer on this thread (a change being applied) already
            // keeps every other thread out.
            std::optional<TDirectoryReadLock> lock;
            if (!directory->Lock.HeldByThisThread()) lock.emplace(directory->Lock);
            FromDirectory(*directory, summary, digits);
        }
        if (!summary.Found) {
            summary = {};
            return false;
        }
        summary.FullName = Trim(summary.FirstName + " " + summary.LastName);
        summary.DisplayName = summary.FullName.empty() ? summary.CompanyName : summary.FullName;
        return true;
    } catch (const std::exception& e) {
        GP_LogException(ctx,
                        Quoted("GP_PopulateSummaryContactDetails") + "," + Quoted(e.what()));
        summary = {};
        return false;
    }
}

}  // namespace console
