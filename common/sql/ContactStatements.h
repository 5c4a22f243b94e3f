// The statements of the contact tables (header, items, numbers, information
// texts, directory group numbers), written by the server and by the
// directory service's external sources alike. Conventions as in
// TStatementShape.h; every class but the header can delete every row of its
// parent (DeleteByParent).
#pragma once

#include <cstdint>
#include <string>

#include "common/sql/TFixedText.h"
#include "common/sql/TStatementShape.h"

namespace common {

class TICDContactHeaderUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDContactHeaderUpdates)
    TFixedText<9> Contact_Unique_Ref;
    TFixedText<5> Contact_Type;
    TFixedText<9> User_Unique_Ref;
    TFixedText<9> Source_Unique_Ref;
    TFixedText<255> Source_Unique_ID;
    TFixedText<5> Contact_Category;
    TFixedText<9> Rule_Unique_Ref;
};

class TICDContactNumbersUpdates : public TShapedParentUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDContactNumbersUpdates)
    TFixedText<9> Number_Unique_Ref;
    TFixedText<9> Contact_Unique_Ref;
    TFixedText<5> Device_Type;
    TFixedText<40> Device_Number;
    TFixedText<5> DataSourceType;
};

// Absent_Message and Information are unbounded texts.
class TICDContactInfoUpdates : public TShapedParentUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDContactInfoUpdates)
    TFixedText<9> Info_Unique_Ref;
    TFixedText<9> Contact_Unique_Ref;
    std::string Absent_Message;
    std::string Information;
};

class TContactItemUpdates : public TShapedParentUpdate {
public:
    ICD_SHAPED_STATEMENT(TContactItemUpdates)
    TFixedText<9> Contact_Item_Ref;
    TFixedText<9> Contact_Unique_Ref;
    TFixedText<9> Contact_Property_Ref;
    TFixedText<255> Property_Data;
    int32_t Property_Seq = 0;
};

// With DeleteByParent: every number of the group when only the group is
// supplied, else every number of the contact.
class TICDDirectoryGroupNumberUpdates : public TShapedParentUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDDirectoryGroupNumberUpdates)
    TFixedText<9> Directory_Group_Number_Ref;
    TFixedText<9> Directory_Group_Unique_Ref;
    TFixedText<1> BLF;
    TFixedText<9> Contact_Unique_Ref;

    void BuildSQL(std::string& text) override;
};

}  // namespace common
