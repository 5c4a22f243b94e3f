// The contact reads and the comparison of a source record with its contact:
// the statements that bring the contact in line, in the order they are made.
#include <thread>

#include "common/TCustomSearchList.h"
#include "common/model/CodeConverters.h"
#include "common/model/FormatHelpers.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

namespace {

std::string Trim(std::string_view text) { return std::string(common::TrimBlanks(text)); }
// A size of zero or less gives an empty text, so a property without a positive size can't carry a
// value. The check also keeps a negative number from turning into a huge size_t.
std::string Cut(std::string_view text, int32_t chars)
{
    return chars <= 0 ? std::string() : std::string(common::CutToCharacters(text, static_cast<size_t>(chars)));
}
std::string Q(const std::string& text) { return "\"" + text + "\""; }

// The statement that a comparison made, or why there is none.
struct TMappingValue {
    // False means that the mapping has no say for this record and no statement is made. That
    // differs from true with an empty Raw, which can delete an existing row.
    bool Applies = false;
    const TContactProperty* Property = nullptr;
    // Null when the source record lacks the field. It points into the record and is valid only as
    // long as that is.
    const TSourceField* Field = nullptr;
    std::string Raw;  // the value before trimming, cut to the property's size
};

// Works out what the source wants to store for one mapping, for all three kinds of statement.
// Trimming is left to the callers because the number step still has to edit the raw text.
TMappingValue MappingValue(const TSynchRecord& record, const TSourceMapping& mapping, bool itemDefault)
{
    TMappingValue out;
    if (mapping.Source_Property.empty() && mapping.Destination_Property.empty()) return out;
    // Mappings with direction "W" don't bring data into the contact, so they are passed over here.
    if (mapping.Direction_Type == "W") return out;
    if (record.SynchMode != srmNew && record.SynchMode != srmUpdate) return out;
    if (record.StaticConfig == nullptr) return out;
    out.Property = record.StaticConfig->ContactProperties.FindContactPropertyByName(mapping.Destination_Property.str());
    if (out.Property == nullptr) return out;
    out.Applies = true;
    const int32_t size = out.Property->Property_Size;
    out.Field = record.SourceRecord ? record.SourceRecord->FindField(mapping.Source_Property.str()) : nullptr;
    // A missing field takes the default. A field that is present but empty takes it only for
    // items: with default "n/a", an item becomes "n/a", while a number or information text stays
    // empty and so can be deleted.
    if (out.Field == nullptr || (itemDefault && out.Field->Value.empty()))
        out.Raw = Cut(mapping.Default_Value.str(), size);
    else
        out.Raw = Cut(out.Field->Value, size);
    return out;
}

bool NeedsStatement(TSynchRecordMode mode, const std::string& v, const std::string& c)
{
    // A new contact needs a statement only for a value that isn't empty. An update needs one for
    // any difference, including "" against "1234", which becomes a delete.
    return (mode == srmNew && !v.empty()) || (mode == srmUpdate && v != c);
}

TUpdateType ActionOf(TSynchRecordMode mode, bool hasRow, const std::string& v)
{
    // No row means insert, even on an update. The value can't be empty then: a missing row
    // compares as "", so NeedsStatement has already turned away an empty one.
    if (mode == srmNew || !hasRow) return utInsert;
    return v.empty() ? utDelete : utUpdate;
}

std::string CurOf(const TSynchRecord& r) { return r.Dest ? r.Dest->Contact_Unique_Ref.str() : std::string(); }

}  // namespace

// ---- reads

std::unique_ptr<TICDContactHeader> TExternalSource::FindDestContact(const TSourceRecord& record, int32_t& error)
{
    // Null with error 0 means that there is no such contact, null with another code that the read
    // failed. A caller that mixes them up could treat a known person as new.
    error = 0;
    try {
        TICDDatabases* db = Owner != nullptr ? Owner->Databases() : nullptr;
        if (db == nullptr || FExtSourceHeader == nullptr) {
            error = 2;
            return nullptr;
        }
        auto contact = db->ReadContactBySourceID(FExtSourceHeader->Source_Unique_Ref.str(), record.UniqueID, error);
        std::this_thread::yield();
        if (error != 0 || !contact) return nullptr;
        // On failure this call also empties the contact, so the caller gets a complete contact or
        // none.
        error = FindDestContactDetails(contact);
        return contact;
    } catch (const std::exception& e) {
        ReportException("FindDestContact.Base", "", e);
        // A code already set by the failed read is kept; -1 is only the fallback for an exception
        // that left none.
        if (error == 0) error = -1;
        return nullptr;
    }
}

std::unique_ptr<TICDContactHeader> TExternalSource::FindDestContactByUniqueRef(const std::string& contactRef,
                                                                               int32_t& error)
{
    error = 0;
    try {
        TICDDatabases* db = Owner != nullptr ? Owner->Databases() : nullptr;
        // Unlike the search by source ID, this one needs no source header, as the contact's own
        // ref identifies it.
        if (db == nullptr) {
            error = 2;
            return nullptr;
        }
        auto contact = db->ReadContactHeader(contactRef, error);
        std::this_thread::yield();
        if (error != 0 || !contact) return nullptr;
        error = FindDestContactDetails(contact);
        return contact;
    } catch (const std::exception& e) {
        ReportException("FindDestContactByUniqueRef.Base", "CUR:" + contactRef, e);
        if (error == 0) error = -1;
        return nullptr;
    }
}

// Fills the five lists of a contact and returns the first error. It takes the owning pointer by
// reference so it can drop a contact that was only partly read: a missing list would look like
// missing rows and lead to inserts of rows that exist.
int32_t TExternalSource::FindDestContactDetails(std::unique_ptr<TICDContactHeader>& contact)
{
    if (!contact) return 0;
    const std::string ref = contact->Contact_Unique_Ref.str();
    try {
        TICDDatabases* db = Owner != nullptr ? Owner->Databases() : nullptr;
        // Without a database the error is set from the start, so every step is skipped and the
        // contact is dropped by the same path as a failed read.
        int32_t error = db == nullptr ? 2 : 0;
        auto step = [&](auto read) {
            // After the first failure the remaining reads are skipped and its code is the one
            // returned.
            if (error != 0) return;
            error = read();
            // Gives other threads a turn between the reads of one contact.
            std::this_thread::yield();
        };
        step([&] { return db->ReadContactItems(ref, contact->Items); });
        step([&] { return db->ReadContactNumbers(ref, 1, contact->InternalNumbers); });
        step([&] { return db->ReadContactNumbers(ref, 2, contact->ExternalNumbers); });
        step([&] { return db->ReadContactInfo(ref, contact->Information); });
        step([&] { return db->ReadDirectoryGroupNumbers(ref, contact->DirectoryGroupNumbers); });
        if (error != 0) contact.reset();
        return error;
    } catch (const std::exception& e) {
        ReportException("FindDestContactDetails", "CUR:" + ref, e);
        contact.reset();
        return -1;
    }
}

// ---- comparison

void TExternalSource::CompSourceToDest(TSynchRecord& record)
{
    try {
        const TSynchRecordMode mode = record.SynchMode;
        TSourceHeader* header = record.SourceHeader;
        // A source without mappings gets no statements at all for a new or changed record, not
        // even for its directory groups.
        if ((mode == srmNew || mode == srmUpdate) && header != nullptr && header->Mappings.Count() > 0) {
            TContactHeaderUpdates* h = nullptr;
            if (mode == srmNew) {
                // DC marks the progress and is written into the exception text. The helpers set
                // their own ranges, 100 for items, 200 for numbers, 300 for information and so on,
                // so the number tells which step failed.
                record.DC = 10;
                auto insert = std::make_unique<TContactHeaderUpdates>();
                insert->UpdateType = utInsert;
                insert->Contact_Unique_Ref = "";
                insert->User_Unique_Ref = "";
                insert->Contact_Category = "";
                insert->Source_Unique_Ref = header->Source_Unique_Ref.str();
                insert->Source_Unique_ID = record.SourceRecord ? record.SourceRecord->UniqueID : std::string();
                insert->Contact_Type = "";
                insert->Rule_Unique_Ref = "";
                const TSourceRule* rule = record.SourceRecord ? record.SourceRecord->Rule : nullptr;
                if (rule != nullptr && rule->RuleClass == 1 && rule->RuleHeader != nullptr) {
                    std::string type;
                    ContactTypeCode(rule->RuleHeader->Contact_Type.str(), type);
                    insert->Contact_Type = type;
                    insert->Rule_Unique_Ref = rule->RuleHeader->Source_Rule_Unique_Ref.str();
                } else if (rule != nullptr) {
                    insert->Contact_Type = "INTNL";
                    insert->Rule_Unique_Ref = "DEFRULE??";
                }
                // Moving the owner into the list doesn't move the object, so h stays valid and the
                // statements that follow can link to it.
                h = insert.get();
                // Filed before the item, number, information and group statements, so the insert
                // of the contact stands ahead of the rows that depend on it.
                record.PendActns.Add(std::move(insert));
            }
            record.DC = 20;
            // Copies, taken under the list's lock: the link refreshes a
            // mapping's fields under that lock when the configuration is sent
            // again, and an amendment may delete one, while this record is
            // compared.
            std::vector<TSourceMapping> mappings;
            {
                THeldList g(header->Mappings);
                mappings.reserve(static_cast<size_t>(header->Mappings.Count()));
                for (const auto& entry : header->Mappings) mappings.push_back(*entry.Object());
            }
            // Completes a statement and files it. A null is normal: it means that nothing changed,
            // the mapping doesn't fit this kind, or an information statement already in the list
            // was extended.
            auto file = [&](std::unique_ptr<TSynchUpdateItem> item) {
                if (!item) return;
                // A new contact has no ref yet, so its rows carry a link to the header statement
                // and an empty ref. On an update h is null and the rows get the ref of the
                // existing contact.
                if (h != nullptr) {
                    item->HeaderLink = h;
                }
                const std::string cur = h != nullptr ? std::string() : CurOf(record);
                switch (item->ItemKind) {
                    case sikItem: static_cast<TContactItemUpdates&>(*item).Contact_Unique_Ref = cur; break;
                    case sikNumber: static_cast<TContactNumberUpdates&>(*item).Contact_Unique_Ref = cur; break;
                    case sikInfo: static_cast<TContactInfoUpdates&>(*item).Contact_Unique_Ref = cur; break;
                    default: break;
                }
                record.PendActns.Add(std::move(item));
            };
            for (const TSourceMapping& m : mappings) {
                const std::string table = m.Destination_Table.str();
                // A mapping to this table tries all three kinds. The helpers check the property
                // name themselves, so a telephone property can give both an item and a number, and
                // NOTES both an item and an information text.
                if (table == "CONTACT_ITEMS") {
                    file(GetContactItemUpdates(record, m));
                    file(GetContactNumberUpdates(record, m));
                    file(GetContactInfoUpdates(record, m));
                } else if (table == "CONTACT_NUMBERS") {
                    file(GetContactNumberUpdates(record, m));
                } else if (table == "CONTACT_INFO") {
                    file(GetContactInfoUpdates(record, m));
                }
            }
            record.DC = 30;
            // Runs after the mappings, because it looks for the information statement they may
            // have filed and changes it instead of adding a second one.
            if (mode == srmUpdate && Owner != nullptr && Owner->DeleteObsoleteContactProperties())
                DetectObsoletePropertiesSTD(record);
            record.DC = 40;
            // Gets the header statement so that group rows of a new contact can link to it; for an
            // update h is null.
            ProcessDirGroupAssociation(record, h);
            record.DC = 50;
            // Comes last because it files information statements too. Any earlier, the search for
            // an existing sikInfo statement could find the delete of a duplicate row, and new
            // texts would be written into it.
            DeleteDuplicateContactNotes(record);
            record.DC = 1000;
            return;
        }
        // A delete needs no mappings or source header, only the contact that was read. Without one
        // nothing is made.
        if (mode == srmDelete && record.Dest) {
            const TICDContactHeader& c = *record.Dest;
            auto del = std::make_unique<TContactHeaderUpdates>();
            del->UpdateType = utDelete;
            del->Contact_Unique_Ref = c.Contact_Unique_Ref.str();
            del->Source_Unique_Ref = c.Source_Unique_Ref.str();
            del->Source_Unique_ID = c.Source_Unique_ID.str();
            record.PendActns.Add(std::move(del));
            const std::string cur = c.Contact_Unique_Ref.str();
            // Every row of the contact in one table, by its Contact_Unique_Ref.
            const auto deleteAll = [&](auto statement) {
                statement->UpdateType = utDelete;
                // The contact ref selects the rows here, not the ref of a single row, so the lists
                // read into Dest need not be walked. These statements go to DBOnlyActns, apart
                // from the header delete in PendActns.
                statement->DeleteAll = true;
                statement->Contact_Unique_Ref = cur;
                record.DBOnlyActns.Add(std::move(statement));
            };
            deleteAll(std::make_unique<TContactItemUpdates>());
            deleteAll(std::make_unique<TContactNumberUpdates>());
            deleteAll(std::make_unique<TDirGroupNumberUpdates>());
            deleteAll(std::make_unique<TContactInfoUpdates>());
        }
    } catch (const std::exception& e) {
        // The step's own failure: what it made so far stays, the rest is lost.
        record.AddSynchException(Q("CompSourceToDest") + "," + Q("DC:" + std::to_string(record.DC)) + "," +
                                 Q(std::string("Exception:") + e.what()));
    }
}

std::unique_ptr<TSynchUpdateItem> TExternalSource::GetContactItemUpdates(TSynchRecord& record,
                                                                         const TSourceMapping& mapping)
{
    try {
        record.DC = 100;
        // The last argument lets the mapping's default replace an empty source field, which the
        // number and information steps don't do.
        const TMappingValue mv = MappingValue(record, mapping, true);
        if (!mv.Applies) return nullptr;
        const std::string v = Trim(mv.Raw);
        const TICDContactItem* row = nullptr;
        // For a new contact row stays null, so the current value counts as empty and the action is
        // an insert.
        if (record.SynchMode == srmUpdate && record.Dest)
            row = record.Dest->Items.FindFirst(
                [&](const TICDContactItem& i) { return i.Contact_Property_Ref == mv.Property->Contact_Property_Ref; });
        // Both sides are trimmed before they are compared, so "Smith " in the database and "Smith"
        // from the source make no statement.
        const std::string c = row != nullptr ? Trim(row->Property_Data.str()) : std::string();
        record.DC = 110;
        if (!NeedsStatement(record.SynchMode, v, c)) return nullptr;
        auto s = std::make_unique<TContactItemUpdates>();
        s->UpdateType = ActionOf(record.SynchMode, row != nullptr, v);
        if (row != nullptr) {
            // An existing row is addressed by its own ref, for an update as well as a delete. Only
            // a new row gets an empty ref and sequence 1.
            s->Contact_Item_Ref = row->Contact_Item_Ref.str();
        } else {
            s->Contact_Item_Ref = "";
            s->Property_Seq = 1;
        }
        s->Contact_Property_Ref = mv.Property->Contact_Property_Ref.str();
        s->Property_Data = v;
        return s;
    } catch (const std::exception& e) {
        record.AddSynchException(Q("CompSourceToDest") + "," + Q("GetContactItemUpdates") + "," +
                                 Q("DC:" + std::to_string(record.DC)) + "," + Q(std::string("Exception:") + e.what()));
        return nullptr;
    }
}

std::unique_ptr<TSynchUpdateItem> TExternalSource::GetContactNumberUpdates(TSynchRecord& record,
                                                                           const TSourceMapping& mapping)
{
    try {
        record.DC = 200;
        const TMappingValue mv = MappingValue(record, mapping, false);
        if (!mv.Applies) return nullptr;
        const std::string type = mv.Property->Property_Name.str();
        // A property that isn't a number type ends here without an error, which is what allows
        // items of all sorts to be offered to this method.
        if (common::CodeToContactNumberType(type) == 0) return nullptr;
        const bool internal = IsInternalNumberType(type);
        std::string v = mv.Raw;
        if (internal) {
            // The cast gives null for details of another type, and formatting is then off instead
            // of reading a setting that isn't there.
            const auto* ldap = dynamic_cast<const TLDAPConfigDetails*>(ExtConfigDetails.get());
            const bool format = (SourceKind == skLDAP || SourceKind == skDVNH) && ldap != nullptr &&
                                ldap->InternalNumberFormat;
            if (format && !v.empty()) {
                const size_t x = v.find_first_of("xX");
                // Keeps what follows the first x in either case: "555 x1234" becomes "1234".
                // Without an x the number is left as it is.
                if (x != std::string::npos) v = v.substr(x + 1);
            }
            const int32_t max = record.StaticConfig != nullptr ? record.StaticConfig->MaxIntDigitSize : -1;
            // A negative limit empties the value, so on an update an internal number already
            // stored is deleted. Otherwise the front part is kept: with a limit of 4, "12345"
            // becomes "1234".
            if (max < 0)
                v.clear();
            else if (common::CutToCharacters(v, static_cast<size_t>(max)).size() < v.size())
                v = Cut(v, max);
        }
        // Trimmed after the cut, so blanks in front use up part of the allowed length.
        v = Trim(v);
        const TICDContactNumber* row = nullptr;
        if (record.SynchMode == srmUpdate && record.Dest) {
            // Internal and external numbers are read into separate lists, and the type decides
            // which one is searched. The wrong list would find no row and make an insert for a
            // number that exists.
            const auto& list = internal ? record.Dest->InternalNumbers : record.Dest->ExternalNumbers;
            row = list.FindFirst([&](const TICDContactNumber& n) { return n.Device_Type == type; });
        }
        const std::string c = row != nullptr ? Trim(row->Device_Number.str()) : std::string();
        record.DC = 210;
        if (!NeedsStatement(record.SynchMode, v, c)) return nullptr;
        auto s = std::make_unique<TContactNumberUpdates>();
        // Value and row decide: no row gives an insert, a row with a new value an update, and a
        // row whose value has become empty a delete.
        s->UpdateType = ActionOf(record.SynchMode, row != nullptr, v);
        s->Number_Unique_Ref = row != nullptr ? row->Number_Unique_Ref.str() : std::string();
        s->Device_Type = type;
        s->Device_Number = v;
        s->DataSourceType = "";
        return s;
    } catch (const std::exception& e) {
        record.AddSynchException(Q("CompSourceToDest") + "," + Q("GetContactNumberUpdates") + "," +
                                 Q("DC:" + std::to_string(record.DC)) + "," + Q(std::string("Exception:") + e.what()));
        return nullptr;
    }
}

std::unique_ptr<TSynchUpdateItem> TExternalSource::GetContactInfoUpdates(TSynchRecord& record,
                                                                         const TSourceMapping& mapping)
{
    try {
        record.DC = 300;
        const TMappingValue mv = MappingValue(record, mapping, false);
        if (!mv.Applies) return nullptr;
        const std::string name = mv.Property->Property_Name.str();
        const bool notes = name == "NOTES";
        if (!notes && name != "ABSENT_MESSAGE") return nullptr;
        const std::string v = Trim(mv.Raw);
        const TICDContactInfo* row = nullptr;
        // The last row is the one that is kept up to date. DeleteDuplicateContactNotes removes the
        // rows before it, so both methods must agree on this choice.
        if (record.Dest && record.Dest->Information.Count() > 0)
            row = record.Dest->Information.Items(record.Dest->Information.Count() - 1);
        const bool compareRow = record.SynchMode == srmUpdate && row != nullptr;
        const std::string c = compareRow ? Trim(notes ? row->Information.str() : row->Absent_Message.str()) : "";
        record.DC = 310;
        if (!NeedsStatement(record.SynchMode, v, c)) return nullptr;
        // NOTES and ABSENT_MESSAGE share one database row. If the other mapping has already filed
        // a statement, this text is written into it, as two statements for the row could overwrite
        // each other.
        auto* s = static_cast<TContactInfoUpdates*>(record.PendActns.FindUpdateOfKind(sikInfo));
        std::unique_ptr<TContactInfoUpdates> fresh;
        if (s == nullptr) {
            fresh = std::make_unique<TContactInfoUpdates>();
            s = fresh.get();
            s->Info_Unique_Ref = "";
            s->Absent_Message = "";
            s->Information = "";
            // Starts from the texts already stored, so a change to one of them keeps the other.
            // With no row yet, only the contact ref is filled in.
            if (record.SynchMode == srmUpdate && record.Dest) {
                s->Contact_Unique_Ref = record.Dest->Contact_Unique_Ref.str();
                if (row != nullptr) {
                    s->Info_Unique_Ref = row->Info_Unique_Ref.str();
                    s->Information = row->Information.str();
                    s->Absent_Message = row->Absent_Message.str();
                }
            }
        }
        if (notes)
            s->Information = v;
        else
            s->Absent_Message = v;
        // The action is worked out again for each text, since the second mapping can change the
        // outcome. With notes "A" and absence text "B", clearing the notes gives an update;
        // clearing "B" as well turns the same statement into a delete.
        if (record.SynchMode == srmNew) {
            s->UpdateType = utInsert;
        } else if (!Supplied(s->Absent_Message.str()).empty() || !Supplied(s->Information.str()).empty()) {
            // An empty row ref means that there is no row to update, so the text is inserted.
            s->UpdateType = Supplied(s->Info_Unique_Ref.str()).empty() ? utInsert : utUpdate;
        } else {
            s->UpdateType = utDelete;
        }
        // Null when an existing statement was extended. It is in the list already and must not be
        // filed twice.
        return fresh;
    } catch (const std::exception& e) {
        record.AddSynchException(Q("CompSourceToDest") + "," + Q("GetContactInfoUpdates") + "," +
                                 Q("DC:" + std::to_string(record.DC)) + "," + Q(std::string("Exception:") + e.what()));
        return nullptr;
    }
}

void TExternalSource::DetectObsoletePropertiesSTD(TSynchRecord& record)
{
    try {
        if (record.SynchMode != srmUpdate || !record.Dest || record.SourceHeader == nullptr) return;
        TICDContactHeader& c = *record.Dest;
        const std::string cur = c.Contact_Unique_Ref.str();
        // Tells whether the source still feeds a property. The name is put in upper case first, so
        // rows stored in another case are matched too.
        auto mapped = [&](std::string_view name) {
            return record.SourceHeader->Mappings.FindMappingByDestination(common::UpperCaseAscii(name)) != nullptr;
        };
        record.DC = 400;
        for (int i = 0; i < c.Items.Count(); ++i) {
            const TICDContactItem& item = *c.Items.Items(i);
            const TContactProperty* p =
                record.StaticConfig != nullptr
                    ? record.StaticConfig->ContactProperties.FindObject(item.Contact_Property_Ref.str())
                    : nullptr;
            // An item whose property is unknown to the configuration is kept, since without its
            // name nobody can tell whether it is mapped.
            if (p == nullptr || mapped(p->Property_Name.str())) continue;
            auto s = std::make_unique<TContactItemUpdates>();
            s->UpdateType = utDelete;
            s->Contact_Item_Ref = item.Contact_Item_Ref.str();
            s->Contact_Unique_Ref = cur;
            s->Contact_Property_Ref = item.Contact_Property_Ref.str();
            s->Property_Data = item.Property_Data.str();
            record.PendActns.Add(std::move(s));
        }
        record.DC = 410;
        // Numbers need no lookup in the configuration, because the device type is itself the
        // property name that a mapping would have as its destination.
        for (const TICDContactNumberList* list : {&c.InternalNumbers, &c.ExternalNumbers}) {
            for (int i = 0; i < list->Count(); ++i) {
                const TICDContactNumber& n = *list->Items(i);
                if (mapped(n.Device_Type.str())) continue;
                auto s = std::make_unique<TContactNumberUpdates>();
                s->UpdateType = utDelete;
                s->Number_Unique_Ref = n.Number_Unique_Ref.str();
                s->Contact_Unique_Ref = cur;
                s->Device_Type = n.Device_Type.str();
                s->Device_Number = n.Device_Number.str();
                record.PendActns.Add(std::move(s));
            }
        }
        record.DC = 420;
        // Clears the text of one unmapped information field: `notes` for
        // Information, else Absent_Message.
        auto clearInfo = [&](bool notes) {
            // Without an information row there is nothing to clear.
            if (c.Information.Count() == 0) return;
            const TICDContactInfo& row = *c.Information.Items(c.Information.Count() - 1);
            auto* s = static_cast<TContactInfoUpdates*>(record.PendActns.FindUpdateOfKind(sikInfo));
            std::unique_ptr<TContactInfoUpdates> fresh;
            if (s == nullptr) {
                fresh = std::make_unique<TContactInfoUpdates>();
                s = fresh.get();
                s->Info_Unique_Ref = row.Info_Unique_Ref.str();
                s->Contact_Unique_Ref = cur;
                s->Information = row.Information.str();
                s->Absent_Message = row.Absent_Message.str();
            }
            const std::string cleared = Supplied(notes ? s->Information.str() : s->Absent_Message.str());
            const std::string other = Supplied(notes ? s->Absent_Message.str() : s->Information.str());
            // With nothing left in the other text the whole row goes. If neither text is mapped
            // and the row holds "A" and "B", the first call files an update that clears "A"; the
            // second finds that statement and turns it into a delete.
            if (other.empty()) {
                s->UpdateType = utDelete;
            } else if (!cleared.empty()) {
                if (notes)
                    s->Information = "";
                else
                    s->Absent_Message = "";
                s->UpdateType = utUpdate;
            } else {
                if (!fresh) record.PendActns.Remove(s);
                return;
            }
            // Only a statement made here is added. One found in the list was changed in place.
            if (fresh) record.PendActns.Add(std::move(fresh));
        };
        if (!mapped("NOTES")) clearInfo(true);
        record.DC = 430;
        if (!mapped("ABSENT_MESSAGE")) clearInfo(false);
    } catch (const std::exception& e) {
        record.AddSynchException(Q("DetectObsoletePropertiesSTD") + "," + Q("DC:" + std::to_string(record.DC)) + "," +
                                 Q(std::string("Exception:") + e.what()));
    }
}

void TExternalSource::ProcessDirGroupAssociation(TSynchRecord& record, TContactHeaderUpdates* header)
{
    try {
        const TSourceRule* rule = record.SourceRecord ? record.SourceRecord->Rule : nullptr;
        // Without a rule there is no word on which groups the contact belongs to, so its
        // memberships stay as they are.
        if (rule == nullptr) return;
        record.DC = 500;
        auto room = [&](TSourceRuleGroup& g) {
            // A limit of zero or less means no limit. RunList holds the contacts that
            // AddSynchContact has counted for the group, so with a limit of 5 and five entries the
            // next contact gets no new membership.
            if (g.Max_Records <= 0 || static_cast<int32_t>(g.RunList.size()) < g.Max_Records) return true;
            if (record.OnTrace && Traced(65535))
                record.OnTrace(Q("ProcessDirGroupAssociation") + "," + Q("Contact doesn't have License to DGN") + "," +
                               Q("DGUR:" + g.Directory_Group_Unique_Ref.str() + ":" + std::to_string(g.Max_Records)));
            return false;
        };
        auto newNumber = [&](const std::string& cur, const std::string& group, const std::string& blf) {
            auto s = std::make_unique<TDirGroupNumberUpdates>();
            s->UpdateType = utInsert;
            // Links the row to the insert of a new contact, whose ref isn't known yet. On an
            // update the link is null and cur names the contact.
            s->HeaderLink = header;
            s->Directory_Group_Number_Ref = "";
            s->Contact_Unique_Ref = cur;
            s->Directory_Group_Unique_Ref = group;
            s->BLF = blf;
            record.PendActns.Add(std::move(s));
        };
        // Null for any rule that isn't of class 1. On an update this ends the method below, so
        // memberships are only brought in line by a rule with its own header.
        TSourceRuleHeader* rh = rule->RuleClass == 1 ? rule->RuleHeader : nullptr;
        if (record.SynchMode == srmNew) {
            if (rh != nullptr) {
                THeldList g(rh->RuleGroups);
                for (const auto& entry : rh->RuleGroups)
                    if (room(*entry.Object()))
                        newNumber("", entry.Object()->Directory_Group_Unique_Ref.str(), rh->BLF_Ind.str());
            } else if (rule->RuleClass == 0 && record.StaticConfig != nullptr) {
                // A new contact under a rule of class 0 joins the group named "DEFAULT" with BLF
                // "N". If there is no such group, it joins none.
                if (const TDirectoryGroupDetails* d = record.StaticConfig->DirectoryGroups.FindGroupByName("DEFAULT"))
                    newNumber("", d->Directory_Group_Unique_Ref.str(), "N");
            }
            return;
        }
        if (record.SynchMode != srmUpdate || rh == nullptr || !record.Dest) return;
        record.DC = 510;
        TICDContactHeader& c = *record.Dest;
        const std::string cur = c.Contact_Unique_Ref.str();
        {
            // The lock covers only the walk over the rule's groups, which an amendment may change
            // while this record is compared.
            THeldList g(rh->RuleGroups);
            for (const auto& entry : rh->RuleGroups) {
                TSourceRuleGroup& group = *entry.Object();
                if (!room(group)) continue;
                // Checked against the rows read from the database, so a contact already in the
                // group gets no second membership.
                const bool member = c.DirectoryGroupNumbers.FindFirst([&](const TICDDirectoryGroupNumber& n) {
                    return n.Directory_Group_Unique_Ref == group.Directory_Group_Unique_Ref;
                }) != nullptr;
                if (!member) newNumber(cur, group.Directory_Group_Unique_Ref.str(), rh->BLF_Ind.str());
            }
        }
        record.DC = 520;
        const std::string sur = FExtSourceHeader != nullptr ? FExtSourceHeader->Source_Unique_Ref.str()
                                                             : rh->Source_Unique_Ref.str();
        // The other direction: each membership the contact has is held against the rule. Inserts
        // made above are not seen here, as they are only statements in PendActns.
        for (int i = 0; i < c.DirectoryGroupNumbers.Count(); ++i) {
            const TICDDirectoryGroupNumber& n = *c.DirectoryGroupNumbers.Items(i);
            // Source, rule and group ref, each padded to 9 characters:
            // "SRC000001RUL000001DGR000002". Without the padding a shorter ref would shift the
            // rest and the group would seem to be missing, which deletes the membership.
            const std::string key = common::PadRight(sur, 9, ' ') +
                                    common::PadRight(rh->Source_Rule_Unique_Ref.str(), 9, ' ') +
                                    common::PadRight(n.Directory_Group_Unique_Ref.str(), 9, ' ');
            const TSourceRuleGroup* group = rh->RuleGroups.FindObject(key);
            // Nothing to do when the rule still names the group and the BLF flag agrees. The
            // group's limit isn't checked here, so a full group doesn't lose its members.
            if (group != nullptr && rh->BLF_Ind == n.BLF) continue;
            auto s = std::make_unique<TDirGroupNumberUpdates>();
            s->Directory_Group_Number_Ref = n.Directory_Group_Number_Ref.str();
            s->Contact_Unique_Ref = cur;
            s->Directory_Group_Unique_Ref = n.Directory_Group_Unique_Ref.str();
            // The group is still in the rule, so only the BLF flag differs and is taken from the
            // rule. Otherwise the membership is deleted, and the statement carries the row's old
            // flag.
            if (group != nullptr) {
                s->UpdateType = utUpdate;
                s->BLF = rh->BLF_Ind.str();
            } else {
                s->UpdateType = utDelete;
                s->BLF = n.BLF.str();
            }
            record.PendActns.Add(std::move(s));
        }
    } catch (const std::exception& e) {
        record.AddSynchException(Q("ProcessDirGroupAssociation") + "," + Q("DC:" + std::to_string(record.DC)) + "," +
                                 Q(std::string("Exception:") + e.what()));
    }
}

void TExternalSource::DeleteDuplicateContactNotes(TSynchRecord& record)
{
    try {
        if (record.SynchMode != srmUpdate || !record.Dest) return;
        const TICDContactInfoList& rows = record.Dest->Information;
        record.DC = 600;
        // Stops before the last row, the one that GetContactInfoUpdates compares. Of three rows
        // the first two are deleted; with one row or none nothing happens.
        for (int i = 0; i + 1 < rows.Count(); ++i) {
            const TICDContactInfo& row = *rows.Items(i);
            auto s = std::make_unique<TContactInfoUpdates>();
            s->UpdateType = utDelete;
            s->Info_Unique_Ref = row.Info_Unique_Ref.str();
            s->Contact_Unique_Ref = record.Dest->Contact_Unique_Ref.str();
            s->Absent_Message = row.Absent_Message.str();
            s->Information = row.Information.str();
            record.PendActns.Add(std::move(s));
        }
    } catch (const std::exception& e) {
        record.AddSynchException(Q("DeleteDuplicateContactNotes") + "," + Q("DC:" + std::to_string(record.DC)) + "," +
                                 Q(std::string("Exception:") + e.what()));
    }
}

void TExternalSource::AddSynchContact(TSynchRecord* record)
{
    try {
        // This is the source's own progress mark, not the one in the record, as the record may be
        // null here.
        DC = 10;
        if (record == nullptr) {
            Trace(1, {"AddSynchContact", "SynchRecord is nil"});
            return;
        }
        const std::string mode = Name(record->SynchMode);
        std::string ruleRef, key;
        // A new contact has no stored rule yet and takes the one currently being run; any other
        // record takes the rule and source ID of the contact that was read. The key is the
        // source's ID in both cases, also where a trace shows it after "CUR:".
        if (record->SynchMode == srmNew) {
            if (CurrentRule != nullptr && CurrentRule->RuleHeader != nullptr)
                ruleRef = CurrentRule->RuleHeader->Source_Rule_Unique_Ref.str();
            key = record->SourceRecord ? record->SourceRecord->UniqueID : std::string();
        } else if (record->Dest) {
            ruleRef = record->Dest->Rule_Unique_Ref.str();
            key = record->Dest->Source_Unique_ID.str();
        }
        DC = 20;
        TSourceRuleHeader* rh = (FExtSourceHeader != nullptr && !ruleRef.empty())
                                    ? FExtSourceHeader->RuleHeaders.FindObject(ruleRef)
                                    : nullptr;
        // Also catches a record that isn't new and has no contact, since its rule ref stays empty.
        // The code below can therefore use Dest without checking it.
        if (rh == nullptr) {
            Trace(1, {"AddSynchContact", "SourceRuleHeader=nil", mode, "CUR:" + key, "RUR:" + ruleRef});
            return;
        }
        // A contact is counted once. A repeat returns before the groups are reached, so it can't
        // use up a place in any of them.
        if (QuarnSynchContactList.FindObject(key) != nullptr) {
            Trace(1, {"AddSynchContact", mode, "Contact Already Added<Master>!", "CUR:" + key, "RUR:" + ruleRef});
            return;
        }
        DC = 30;
        auto summary = std::make_unique<TContactHeaderUpdates>();
        if (record->SynchMode == srmNew) {
            summary->Source_Unique_Ref = FExtSourceHeader->Source_Unique_Ref.str();
            summary->Source_Unique_ID = key;
            std::string type;
            ContactTypeCode(rh->Contact_Type.str(), type);
            // The type is set only if the rule's text could be turned into a code; otherwise the
            // field stays unset.
            if (!type.empty()) summary->Contact_Type = type;
            summary->Rule_Unique_Ref = rh->Source_Rule_Unique_Ref.str();
        } else {
            const TICDContactHeader& c = *record->Dest;
            summary->Contact_Unique_Ref = c.Contact_Unique_Ref.str();
            summary->User_Unique_Ref = c.User_Unique_Ref.str();
            summary->Contact_Category = c.Contact_Category.str();
            summary->Source_Unique_Ref = c.Source_Unique_Ref.str();
            summary->Source_Unique_ID = c.Source_Unique_ID.str();
            summary->Rule_Unique_Ref = c.Rule_Unique_Ref.str();
        }
        QuarnSynchContactList.AddOrReplaceObject(key, std::move(summary));
        Trace(1, {"AddSynchContact", "Contact Added<Master>", mode, "CUR:" + key, "RUR:" + ruleRef,
                  "Master Count:" + std::to_string(QuarnSynchContactList.Count())});
        DC = 40;
        // Held while the groups are walked and their run lists filled, so an amendment can't
        // change the list of groups in between.
        THeldList g(rh->RuleGroups);
        for (const auto& entry : rh->RuleGroups) {
            TSourceRuleGroup& group = *entry.Object();
            const std::string dgur = "DGUR:" + group.Directory_Group_Unique_Ref.str();
            // The insert reports whether the key was new, so the test and the entry are one step.
            // The size of this set is what ProcessDirGroupAssociation compares with Max_Records:
            // after two contacts a group limited to 2 is full.
            if (!group.RunList.insert(key).second) {
                Trace(1, {"AddSynchContact", mode, "Contact Already Added<Group>!", "CUR:" + key, "RUR:" + ruleRef, dgur});
                continue;
            }
            Trace(1, {"AddSynchContact", mode, "Contact Added<Group>", "CUR:" + key, "RUR:" + ruleRef, dgur,
                      "RG Count:" + std::to_string(group.RunList.size())});
        }
    } catch (const std::exception& e) {
        ReportException("AddSynchContact", "DC:" + std::to_string(DC), e);
    }
}

}  // namespace dirsync
