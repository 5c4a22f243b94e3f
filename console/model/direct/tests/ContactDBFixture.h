// A test context over the contact tables, run once on each database kind the
// test is given: the tables are made before the test and dropped with their
// database after it.
#pragma once

#include "console/model/direct/tests/ContactDBSupport.h"
#include "console/model/testing/ModelFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <tuple>

namespace console::testing {

template <class Base = ModelFixture>
class ContactDBFixture : public Base, public ::testing::WithParamInterface<TDBKind> {
protected:
    void SetUp() override
    {
        Base::SetUp();
        db_ = std::make_unique<TContactDB>(this->GetParam());
        ASSERT_TRUE(db_->Valid()) << db_->Error();
        db_->CreateTables();
    }
    void TearDown() override
    {
        db_.reset();
        // A parameterised test's name holds a "/": its folder sits in one of
        // its own, which goes too once empty.
        const std::filesystem::path parent = this->dir_.parent_path();
        Base::TearDown();
        std::error_code ignored;
        if (parent != std::filesystem::temp_directory_path()) std::filesystem::remove(parent, ignored);
    }

    // Contact C1's assistant is C2; her alternates C5, C99 (a contact not in
    // the database) and C2, out of sequence order.
    void AddLinksOfC1()
    {
        db_->Exec("update Contact_Summary_Details set Assistant_Contact_Ref = 'C2' where Contact_Unique_Ref = 'C1'");
        for (const auto& [item, seq, other] : {std::tuple<const char*, int, const char*>{"A1", 2, "C5"},
                                               {"A2", 1, "C99"}, {"A3", 3, "C2"}})
            db_->Exec("insert into Contact_Summary_Alternate (Contact_Item_Ref, Contact_Unique_Ref, "
                      "Contact_Property_Ref, Property_Data, Property_Seq) values (?, 'C1', 'CPN000052', ?, " +
                          std::to_string(seq) + ")",
                      {item, other});
    }

    std::unique_ptr<TContactDB> db_;
};

}  // namespace console::testing
