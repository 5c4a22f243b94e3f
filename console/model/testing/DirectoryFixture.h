// A server-loaded directory for the tests: the contact properties every
// contact uses (the internal extension and mobile numbers keyword-searchable),
// the column catalogues, a device list, and helpers that add contacts, items
// and numbers through the contact list, as the download does.
#pragma once

#include "console/model/TContactList.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/TStringConstants.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace console::testing {

class TDirectoryFixture {
public:
    explicit TDirectoryFixture(std::string_view searchType = {})
    {
        texts.UpdateStrings();
        catalogues = std::make_unique<TColumnCatalogues>(texts);
        catalogues->SecondarySorts.ResetSecondarySorts();
        dir = std::make_unique<TDirectory>(texts, searchType);
        dir->SecondarySorts = &catalogues->SecondarySorts;
        dir->NumberColumns = &catalogues->AlternateColumns;
        dir->Devices = &devices;
        int ref = 0;
        for (int kind = 0; kind < ColumnKindCount; ++kind) {
            if (!KindPropertyName(kind).empty()) Property("P" + std::to_string(++ref), KindPropertyName(kind));
        }
        for (const char* name : {"ALTERNATE_FIRST_NAME", "ALTERNATE_LAST_NAME", "ALTERNATE_DEPARTMENT", "HOME",
                                 "BUSN1", "BUSN2", "FAX", "PAGER", "ASSISTANT_CONTACT_REF",
                                 "ALTERNATE_CONTACT_REF"}) {
            Property("P" + std::to_string(++ref), name);
        }
        Property("PINT", "INTNL", "Y");
        Property("PMOB", "MOBLE", "y");
    }

    void Property(std::string ref, std::string_view name, std::string keywordSearch = "N")
    {
        auto property = std::make_unique<TContactProperty>();
        property->Ref = std::move(ref);
        property->Name = std::string(name);
        property->KeywordSearchInd = std::move(keywordSearch);
        dir->Properties.Add(std::move(property));
    }

    std::string RefOf(std::string_view name) const { return dir->Properties.PropertyByName(name)->Ref; }

    // A contact with items given as (property name, value).
    TContactDetails* Contact(const std::string& ref,
                             std::initializer_list<std::pair<std::string, std::string>> items = {})
    {
        dir->Contacts->AddContact(std::make_unique<TContactDetails>(*dir, ref));
        TContactDetails* details = dir->Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        for (const auto& [name, value] : items) Item(ref, name, value);
        return details;
    }

    // Sets an item; the item reference is made from the contact and property
    // unless given.
    void Item(const std::string& contactRef, const std::string& name, const std::string& value,
              std::string itemRef = {}, int32_t sequence = 0)
    {
        if (itemRef.empty()) itemRef = contactRef + "-" + name;
        dir->Contacts->UpdateContactItem(dir->Contacts->FindContact(contactRef), RefOf(name), sequence, value,
                                         itemRef);
    }

    TCustomDisplayObject* Number(const std::string& contactRef, const std::string& numberRef, int32_t type,
                                 const std::string& number, TContactSortList* list = nullptr, bool blf = false)
    {
        TCustomDisplayObject* display =
            dir->Contacts->AddContactNumber({numberRef, contactRef, type, number, "LOCAL"});
        if (display && blf && type == 1) dir->LinkDevice(display);
        if (display && list) {
            TDirectoryWriteLock lock(dir->Lock);
            list->AddDisplayObject(display);
        }
        return display;
    }

    // The display objects of an index in order (keyword copies as their
    // display's number reference plus "*").
    static std::vector<std::string> Rows(const TDirectoryIndex& index)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < index.Count(); ++i) {
            TDirectoryEntry* entry = index.GetObject(i);
            const bool copy = entry->HitDisplay() != entry;
            rows.push_back(entry->HitDisplay()->NumberRef + (copy ? "*" : ""));
        }
        return rows;
    }

    // The contacts of the display rows of an index in order (copies left out).
    static std::vector<std::string> ContactRows(const TDirectoryIndex& index)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < index.Count(); ++i) {
            TDirectoryEntry* entry = index.GetObject(i);
            if (entry->HitDisplay() == entry) rows.push_back(entry->HitDisplay()->ContactRef);
        }
        return rows;
    }

    ::testing::AssertionResult Consistent() const
    {
        const auto faults = CheckDirectory(*dir);
        if (faults.empty()) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        for (const auto& fault : faults) failure << fault << "; ";
        return failure;
    }

    TStringConstants texts;
    std::unique_ptr<TColumnCatalogues> catalogues;
    TInternalDeviceList devices;
    std::unique_ptr<TDirectory> dir;
};

}  // namespace console::testing
