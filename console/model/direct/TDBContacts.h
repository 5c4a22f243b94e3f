// The contacts of the contact database (contact source "DIRECT") that the
// console holds: a contact exists only while something uses it, a search
// result listing it, its presence status, or another contact's assistant
// or alternate line naming it. Each contact has one repository, shared by
// all its users, so that a presence status shows on every row listing the
// contact and a result row reaches the contact's assistant and alternates.
//
// A user takes the repository with Acquire and gives it back with Release;
// the last to give it back frees it. A presence status counts as a user
// for as long as the directory keeps the contact's status (until the
// directory is cleared down). Main thread only.
#pragma once

#include "console/model/TContactList.h"
#include "console/model/direct/TDBSearchSQL.h"
#include "console/model/direct/TDBSearchThread.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace console {

// A display object for one number of a database contact's summary row,
// with the contact's texts, joined to the repository's phone list (which
// owns it). Numbers other than the extension have no reference of their
// own: the contact and the number's kind name them.
TCustomDisplayObject* CreateDBDisplayObject(TDirectory& directory, TContactRepository& repository,
                                            const TDBSearchEntry& entry);

class TDBContacts {
public:
    // Without a database search (a result list's own store) nothing is read:
    // no status loads, no assistant or alternates.
    TDBContacts(TDirectory& directory, TDBSearchThread* search);
    ~TDBContacts();
    TDBContacts(const TDBContacts&) = delete;
    TDBContacts& operator=(const TDBContacts&) = delete;

    // The contact of a summary row with one more user, made from the row
    // (names, company, e-mail, source, kind) when it is new.
    TContactRepository* Acquire(const TDBSearchEntry& summary);
    // One user fewer; the contact goes with its last user (and with it the
    // lines it held for its assistant and alternates, whose contacts lose a
    // user each).
    void Release(TContactRepository* repository);
    TContactRepository* Find(const std::string& contactRef) const;
    // The contact of that reference with one more user: the one held, else
    // made from its summary row read now. None when this store holds no
    // such contact and the link is down or the database has none. The
    // user gives it back with Release.
    TContactRepository* AcquireContact(const std::string& contactRef);
    int Users(const std::string& contactRef) const;
    int Count() const { return static_cast<int>(contacts_.size()); }

    // A presence status names a contact the directory does not hold: the
    // contact is read from the database, with every number of its summary
    // row in its phone list (so that they are indexed for presence), and
    // kept for its status. None when the link is down or the database has
    // no such contact. A contact already kept for a status is returned as
    // it is.
    TContactRepository* ContactForStatus(const std::string& contactRef);
    // The name of the contact whose extension is the status's alternate
    // number; empty when none has it or the link is down.
    std::string AlternateOwnerName(const std::string& number);

    // Reads the contact's assistant and alternates when due (at most every
    // five minutes, at once after a change) and rebuilds its assistant and
    // alternate lines when they changed. False when they could not be read.
    bool LoadAlternates(TContactRepository* repository);

    // The contact's directory-group numbers, into its DirGroupNumbers: read
    // from the database when first asked for and again once five minutes
    // have passed (a failed read keeps what it had). Nothing for a contact
    // this store does not hold.
    void GetDirGroupNumbers(TContactRepository* repository);

    // The contact's details for the contact editor, read from the contact
    // tables: every item (names, alternate names, keywords, the single
    // items) and every number, with the busy-lamp flag on the extension
    // when one of the contact's directory-group numbers has it, and the
    // contact's assistant and alternate lines. The details have a
    // repository of their own (the editor's copy, freed with them). None
    // without a repository of this store, when the link is down or when
    // the database has no item of the contact.
    std::unique_ptr<TContactDetails> CreateContactObject(TContactRepository* repository);

private:
    struct TEntry {
        // Before the repository: it goes first, and its group numbers
        // forget it as it goes.
        std::vector<std::unique_ptr<TDirectoryGroupNo>> GroupNumbers;
        bool GroupNumbersLoaded = false;
        uint64_t GroupNumbersDue = 0;
        std::unique_ptr<TContactRepository> Repository;
        int Users = 0;
        bool ForStatus = false;
        // The contacts its assistant and alternate lines name (one use
        // each), and the version of the links they were built from.
        std::vector<TContactRepository*> Named;
        uint64_t LinesVersion = 0;
        bool LinesBuilt = false;
    };
    // One row of the contact's items, as the editor's copy takes it.
    struct TItemRow {
        std::string ItemRef, PropertyRef;
        int32_t Sequence = -1;
        std::string Value;
    };
    // An item of the copy set by its property: names, alternate names and
    // keywords into their lists, the assistant's and alternates' items into
    // their lines, any other into the item of its name. A failure (an item
    // of a property the console does not know) is logged and leaves the
    // copy's other items as they are.
    void UpdateContactItemDetails(TContactDetails& details, const TItemRow& row);
    void FreeLines(TEntry& entry);
    // Whether the contact has alternates by what was read of it: the
    // assistant its row or its load named, its alternate items.
    void MarkAlternates(TContactRepository& repository, const std::string& assistantRef) const;
    // A number of a contact read for its status or named by a line, traced
    // as the search traces its entries.
    void MakeEntry(TContactRepository& repository, const TDBSearchEntry& entry);
    // An alternate contact of a line: kept with its extension line.
    TContactRepository* AcquireLineContact(const TDBSearchEntry& line);

    TDirectory& dir_;
    TDBSearchThread* search_;
    std::map<std::string, TEntry> contacts_;
};

}  // namespace console
