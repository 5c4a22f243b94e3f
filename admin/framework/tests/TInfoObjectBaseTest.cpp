/*
 * These tests drive TInfoObjectBase and TResponseBase through small subclasses that supply the two
 * hooks the bases rely on: CreateInfoItem makes an item and VerifySourceType accepts or refuses a
 * source kind. A record enters through ProcessNewInfo, is filled into an appended or current item,
 * and is then read back by index, by cursor, through a property index or through a multi-key
 * collection. The later part moves name records between native lists and the object with CopyFrom
 * and CopyTo, checking results, log lines and the number of live handles. The log recorder and a
 * few static switches are shared by the tests, so logs are drained before they are counted and
 * switches are put back right after use.
 */
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/TInfoObjectBase.h"
#include "admin/framework/NativeRecords.h"
#include "admin/framework/TMultiKeyCollection.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace admin::tests {
namespace {

using com::ComPtr;

// A data item whose record is the number of the last source it copied.
class TRecordItem : public TDataItemBase {
public:
    // Keeps the source as a plain number and does not resolve it, so the tests can pass made-up
    // sources such as 11 or 12 and find them again in Record.
    ReturnCodes CopyFromAgentDetailsData(uint32_t Source) override
    {
        Record = Source;
        return SUCCESS;
    }
    const char* ClassName() const override { return "TRecordItem"; }
    uint32_t Record = 0;
};

// Written as a template over the base so that the response and the plain info object below get the
// same item factory and the same accepted kind.
template <class Base>
class TRecords : public Base {
public:
    // Detach gives up the smart pointer's reference without releasing it, so the new item reaches
    // the caller with one reference that the caller must release.
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TRecordItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    // The refusal travels in RetVal; the HRESULT is S_OK either way, so a caller that looks at the
    // HRESULT alone would miss it.
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override
    {
        *RetVal = SourceType == DataSourceTypes::AgentDetailsData ? SUCCESS : FAILURE;
        return com::S_OK;
    }
};

// A response of records.
class TRecordResponse : public TProbe<TRecords<TResponseBase>> {};

// An info object that updates its current item, as requests do.
class TCurrentRecord : public TRecords<TInfoObjectBase> {
public:
    // The base's setup runs first so that nothing it assigns can overwrite the flag set here.
    void Initialize() override
    {
        TInfoObjectBase::Initialize();
        UpdateCurrent = true;
    }
    const char* ClassName() const override { return "TCurrentRecord"; }
};

// A response class that states no kinds of its own.
class TPlainResponse : public TResponseBase {
public:
    // Items can be made here, but VerifySourceType is left to the base, so a refused record is
    // down to its kind and not to a missing item.
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TRecordItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
};

// Returns a borrowed pointer: the local references are released on return, so it stays valid just
// as long as the object keeps the item. An index without an item gives nullptr. The downcast is
// unchecked, so use this with objects whose factory makes TRecordItem.
TRecordItem* ItemAt(TInfoObjectBase& info, int32_t index)
{
    ComPtr<IUnknown> item;
    ReturnCodes rc = FAILURE;
    info.GetItem(index, item.Put(), &rc);
    return item ? static_cast<TRecordItem*>(item.As<IDataItem>().Get()) : nullptr;
}

// Borrowed like the result of ItemAt, but found through the cursor; nullptr means that the cursor
// stands on no item.
TRecordItem* Current(TInfoObjectBase& info)
{
    ComPtr<IDataItem> item;
    info.Get_InfoItem(item.Put());
    return static_cast<TRecordItem*>(item.Get());
}

// Starts from -1 so that a getter that wrote nothing cannot be mistaken for an empty object, whose
// count is 0.
int32_t CountOf(TInfoObjectBase& info)
{
    int32_t n = -1;
    info.Get_Count(&n);
    return n;
}

class TInfoObjectBaseTest : public RegisteredClasses {};

// A new response is empty; each record handed in is appended as a new
// item, made current and filled, also after the cursor was reset.
TEST_F(TInfoObjectBaseTest, ResponseAppendsEachRecordAsTheNewCurrentItem)
{
    auto response = NewAuto<TRecordResponse>();
    EXPECT_EQ(response->Get_ObjectKind(), 5);
    EXPECT_EQ(response->ModuleID, "R");
    EXPECT_EQ(response->ProcessSettingName, "Request Response Process");
    EXPECT_EQ(response->LevelSettingName, "Request Response Level");
    // Both variables start with values other than the expected ones, so the checks below fail if a
    // getter leaves its argument alone.
    ResponseTypes type = ResponseTypes::DBConfigResponse;
    ResponseSubTypes subType = ResponseSubTypes::AgentConfigurationResponse;
    response->Get_ResponseType(&type);
    response->Get_ResponseSubType(&subType);
    EXPECT_EQ(type, ResponseTypes::UnknownResponseType);
    EXPECT_EQ(subType, ResponseSubTypes::UnknownResponseSubType);
    EXPECT_EQ(CountOf(*response.Get()), 0);
    EXPECT_EQ(Current(*response.Get()), nullptr);

    ReturnCodes rc = FAILURE;
    // Source 11 becomes item 0 and source 12 becomes item 1, and the cursor follows each time,
    // which is why the index read after the loop is 1 with a count of 2.
    for (uint32_t source : {11u, 12u}) {
        response->ProcessNewInfo(source, DataSourceTypes::AgentDetailsData, &rc);
        EXPECT_EQ(rc, SUCCESS);
        // ASSERT stops the test here, because the next line dereferences the pointer.
        ASSERT_NE(Current(*response.Get()), nullptr);
        EXPECT_EQ(Current(*response.Get())->Record, source);
    }
    EXPECT_EQ(CountOf(*response.Get()), 2);
    int32_t index = -1;
    response->Get_CurrentIndex(&index);
    EXPECT_EQ(index, 1);

    // Reset moves the cursor away from the last item. Record 13 must still land at index 2 and
    // leave 11 at index 0, which shows that the place of a new item does not depend on the cursor.
    response->Reset(&rc);
    response->ProcessNewInfo(13, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(*response.Get()), 3);
    EXPECT_EQ(ItemAt(*response.Get(), 0)->Record, 11u);
    EXPECT_EQ(ItemAt(*response.Get(), 2)->Record, 13u);
    EXPECT_EQ(Current(*response.Get()), ItemAt(*response.Get(), 2));
    // The items name the response as their owner.
    EXPECT_EQ(ItemAt(*response.Get(), 2)->Owner, response->NativeObject());

    // A kind the class refuses adds nothing.
    response->ProcessNewInfo(14, DataSourceTypes::QueueDetailsData, &rc);
    // The kind is refused before an item is left behind: the count stays 3 and does not grow by an
    // unfilled item.
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(CountOf(*response.Get()), 3);
}

// A response class that states no kinds refuses every record.
TEST_F(TInfoObjectBaseTest, PlainResponseRefusesEveryKind)
{
    auto response = NewAuto<TPlainResponse>();
    for (auto kind : {DataSourceTypes::AgentDetailsData, DataSourceTypes::NativeDataItem}) {
        // Starts as SUCCESS so that the FAILURE expected below has to be written by the call.
        ReturnCodes rc = SUCCESS;
        response->ProcessNewInfo(5, kind, &rc);
        EXPECT_EQ(rc, FAILURE);
    }
    EXPECT_EQ(CountOf(*response.Get()), 0);
}

// An object that updates its current item starts with one, current, and
// copies each record into it without appending.
TEST_F(TInfoObjectBaseTest, UpdateCurrentStartsWithOneItemAndFillsIt)
{
    auto info = NewAuto<TCurrentRecord>();
    // No record has been handed in yet, so this one item comes from the object's own setup. It
    // gives the first record something to be copied into.
    EXPECT_EQ(CountOf(*info.Get()), 1);
    ASSERT_NE(Current(*info.Get()), nullptr);
    ReturnCodes rc = FAILURE;
    // 21 is copied into the single item and 22 then overwrites it, so the count stays 1 and the
    // last record wins.
    info->ProcessNewInfo(21, DataSourceTypes::AgentDetailsData, &rc);
    info->ProcessNewInfo(22, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(CountOf(*info.Get()), 1);
    EXPECT_EQ(Current(*info.Get())->Record, 22u);
    uint32_t native = 0;
    info->Get_InfoItemNativeObject(&native);
    EXPECT_EQ(native, Current(*info.Get())->NativeObject());

    // Past the last item there is no current item: the record cannot land.
    info->Next(&rc);
    // The only item has index 0, so one Next is enough to leave the cursor on nothing.
    EXPECT_EQ(Current(*info.Get()), nullptr);
    // Emptied first so that the last exception record, read below, can only come from the
    // ProcessNewInfo call that follows.
    ClearExceptionRecords();
    info->ProcessNewInfo(23, DataSourceTypes::AgentDetailsData, &rc);
    // The error does not leave the call as a C++ exception: the caller sees EXCEPTION_ERROR in rc
    // and the details go to the exception records.
    EXPECT_EQ(rc, EXCEPTION_ERROR);
    // Calling back() on an empty container is undefined behaviour, so the test must stop here if
    // nothing was recorded.
    ASSERT_FALSE(RecentExceptionRecords().empty());
    EXPECT_EQ(RecentExceptionRecords().back().ErrorNumber, 10240);
}

// Copies of the whole object: a missing source or destination is logged
// and refused; kinds other than record lists answer FAILURE silently.
TEST_F(TInfoObjectBaseTest, WholeObjectCopiesRefuseMissingObjectsAndOtherKinds)
{
    auto response = NewAuto<TRecordResponse>();
    // Take hands out the gathered lines and empties the recorder; called for that effect here, it
    // keeps lines of earlier work out of the count below.
    TLogRecorder::Instance().Take();
    ReturnCodes rc = SUCCESS;
    response->CopyFrom(0, DataSourceTypes::ListCollectionData, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    response->CopyTo(0, DataSourceTypes::ListCollectionData, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    auto lines = TLogRecorder::Instance().Take();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with". The text after the prefix describes the object itself and is left unchecked. 31 is
    // the number logged for ListCollectionData.
    EXPECT_EQ(lines[0].Text.rfind("Source not assigned. Source: 0, SourceType: 31, Self.ToStr: ", 0), 0u);
    EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);
    EXPECT_EQ(lines[1].Text.rfind("Destination not assigned. Destination: 0, DestinationType: 31, ", 0), 0u);
    response->CopyFrom(5, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, FAILURE);
    response->CopyTo(5, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, FAILURE);
    // The two lines above were already taken, so an empty result shows that the refused kinds
    // logged nothing.
    EXPECT_TRUE(TLogRecorder::Instance().Take().empty());
}

// Errors handed to every item; none to hand them to is a failure. Adding
// no items is a failure too.
TEST_F(TInfoObjectBaseTest, AssignErrorsToAllAndAddInfoItems)
{
    auto response = NewAuto<TRecordResponse>();
    ReturnCodes rc = SUCCESS;
    // The response has no items yet, so there is nothing to receive the error and the answer is
    // FAILURE, not an empty success.
    response->AssignErrorsToAll(VALIDATION_FAILURE, 7, "bad", &rc);
    EXPECT_EQ(rc, FAILURE);
    response->AddInfoItems(0, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(CountOf(*response.Get()), 0);

    response->AddInfoItems(3, &rc);
    EXPECT_EQ(rc, SUCCESS);
    // ASSERT guards the loop below, which dereferences the items at indexes 0 to 2.
    ASSERT_EQ(CountOf(*response.Get()), 3);
    response->AssignErrorsToAll(VALIDATION_FAILURE, 7, "bad", &rc);
    EXPECT_EQ(rc, SUCCESS);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ItemAt(*response.Get(), i)->LastError, VALIDATION_FAILURE);
        EXPECT_EQ(ItemAt(*response.Get(), i)->ErrorCode, 7);
        EXPECT_EQ(ItemAt(*response.Get(), i)->ErrorString, "bad");
    }
}

// An item with the properties "Name" (its record) and "Parity", which only
// items of even records have.
class TNamedItem : public TRecordItem {
public:
    // Starts from an empty value and FAILURE, so an unknown name or the parity of an odd record
    // falls through as a refusal. Record 12 gives "12" and "even"; record 13 gives "13" but no
    // parity; a fresh item with record 0 gives "0" and "even".
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        PropValue->clear();
        *RetVal = FAILURE;
        if (PropName == "Name") {
            *PropValue = std::to_string(Record);
            *RetVal = SUCCESS;
        } else if (PropName == "Parity" && Record % 2 == 0) {
            *PropValue = "even";
            *RetVal = SUCCESS;
        }
        return com::S_OK;
    }
};

// A response that accepts every source kind and makes TNamedItem objects, so that the property
// indexes have values to file under.
class TIndexedResponse : public TResponseBase {
public:
    void Initialize() override
    {
        // The switch is read while the object is being set up, so changing WithIndexes later has
        // no effect on an object that already exists.
        TResponseBase::Initialize();
        MultiIndexed = WithIndexes;
    }
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TNamedItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT VerifySourceType(DataSourceTypes, ReturnCodes* RetVal) override
    {
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    // Static because a test has no object to set it on until after Initialize has run. It is
    // shared with derived classes, so a test that turns it off must turn it on again straight
    // after making its object.
    static inline bool WithIndexes = true;
};

// A missing item reads as 0, the same as an item that has copied nothing, so compare only with
// records other than 0.
uint32_t RecordOf(IDataItem* item) { return item ? static_cast<TNamedItem*>(item)->Record : 0; }

// Indexes over the items: refused without the registry, checked against
// the items' properties, filled by each record taken in (an item without
// the property is left out of that index), looked up, emptied and rebuilt.
TEST_F(TInfoObjectBaseTest, IndexesFileTheItemsByProperty)
{
    TIndexedResponse::WithIndexes = false;
    auto plain = NewAuto<TIndexedResponse>();
    TIndexedResponse::WithIndexes = true;
    ReturnCodes rc = SUCCESS;
    plain->AddIndex("Name", &rc);
    EXPECT_EQ(rc, NOT_MULTI_INDEXED);
    int32_t count = 0;
    plain->Get_IndexCount(&count);
    // -1 means that there is no index registry at all, whereas an existing but empty index counts
    // 0.
    EXPECT_EQ(count, -1);
    plain->Get_ItemsCount("Name", &count);
    EXPECT_EQ(count, -1);

    auto response = NewAuto<TIndexedResponse>();
    ASSERT_TRUE(response->MultiIndexObj);
    response->AddIndex("Name", &rc);
    EXPECT_EQ(rc, SUCCESS);
    response->AddIndex("Parity", &rc);  // a new item (record 0) is even
    EXPECT_EQ(rc, SUCCESS);
    // No item has a property of this name, and AddIndex finds that out from an item of the class
    // although the response holds none yet.
    response->AddIndex("Nothing", &rc);
    EXPECT_EQ(rc, FAILURE);
    response->AddIndex("Name", &rc);
    EXPECT_NE(rc, SUCCESS);
    response->Get_IndexCount(&count);
    // The unknown property and the repeated name were both refused, leaving "Name" and "Parity".
    EXPECT_EQ(count, 2);

    // The repeated 12 shows that one value may hold several items: "Name" gets three entries, two
    // of them under "12".
    for (uint32_t record : {12u, 13u, 12u}) {
        response->ProcessNewInfo(record, DataSourceTypes::AgentDetailsData, &rc);
        EXPECT_EQ(rc, SUCCESS);
    }
    response->Get_ItemsCount("Name", &count);
    EXPECT_EQ(count, 3);
    // The odd record has no parity: left out of that index, noted as the
    // object's last error, and the record still taken in.
    response->Get_ItemsCount("Parity", &count);
    EXPECT_EQ(count, 2);
    // Record 13 was followed by a 12 that was filed without trouble, yet the error is still there:
    // a later success does not clear it. The rc of each call was SUCCESS, so LastError is the only
    // sign of the gap.
    EXPECT_EQ(response->LastError, FAILURE);
    response->Get_ItemsCount("Missing", &count);
    EXPECT_EQ(count, -1);
    ComPtr<IDataItem> found;
    response->GetItemFromIndex("Name", "13", found.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(RecordOf(found.Get()), 13u);
    response->CountOfItem("Name", "12", com::ToVariantBool(true), &count, &rc);
    EXPECT_EQ(count, 2);

    // Of two items under one value, the first filed goes.
    ComPtr<IDataItem> third;
    // The cursor is on the last record taken in, the second 12. Removing it from the indexes takes
    // the count under "12" from 2 to 1.
    response->Get_InfoItem(third.Put());
    response->RemoveItemFromAll(third.Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    response->CountOfItem("Name", "12", com::ToVariantBool(true), &count, &rc);
    EXPECT_EQ(count, 1);

    response->ClearAll(&rc);
    EXPECT_EQ(rc, SUCCESS);
    response->Get_ItemsCount("Name", &count);
    EXPECT_EQ(count, 0);
    // The rebuild files the items the response still holds. That includes the one removed from the
    // indexes above, so "Name" is back at 3 and not at 2: RemoveItemFromAll and ClearAll touch the
    // indexes, not the items.
    response->RefreshAll(&rc);
    EXPECT_EQ(rc, SUCCESS);
    response->Get_ItemsCount("Name", &count);
    EXPECT_EQ(count, 3);
    int32_t current = 0;
    response->Get_CurrentIndex(&current);
    // Rebuilding leaves the cursor on no item, so code that needs a current item afterwards has to
    // move it there again.
    EXPECT_EQ(current, -1);

    response->RemoveIndex("Name", &rc);
    EXPECT_EQ(rc, SUCCESS);
    response->HasIndex("Name", &rc);
    EXPECT_EQ(rc, FAILURE);
    response->AddInfoItemIndices(&rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
}

// An item keyed by its "Name" for multi-key collections.
class TKeyedRecord : public TNamedItem {
public:
    // Names the key property, not its value: the value, such as "32", is what GetItemPropStrVal
    // returns for "Name". Both calls write RetVal, so the caller sees the answer of AddItem.
    HRESULT GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal) override
    {
        GetCollection("Keys", Keys, RetVal);
        (*Keys)->AddItem("Name", nullptr, RetVal);
        return com::S_OK;
    }
};

// Makes items that can also serve as key managers, with a switch that lets the factory fail.
class TKeyedResponse : public TIndexedResponse {
public:
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TKeyedRecord>().Detach());
        *RetVal = Made ? SUCCESS : FAILURE;
        // Detach left the reference with this method, so on failure the item has to be released
        // here or it would leak. The pointer is then cleared so that the caller does not get a
        // freed object.
        if (!Made) {
            (*Item)->Release();
            *Item = nullptr;
        }
        return com::S_OK;
    }
    // Belongs to the single object, unlike WithIndexes, because it is read at each CreateInfoItem
    // and can be changed after the object was made.
    bool Made = true;
};

// Records taken in are also filed in the multi-key collection; the key
// manager the object hands out is a new item (none when none is made).
TEST_F(TInfoObjectBaseTest, MultiKeyFilingAndKeyManager)
{
    // Property indexes are switched off so that the records are filed in the multi-key collection
    // alone.
    TIndexedResponse::WithIndexes = false;
    auto response = NewAuto<TKeyedResponse>();
    TIndexedResponse::WithIndexes = true;
    ComPtr<IKeyManager> manager;
    ReturnCodes rc = FAILURE;
    response->GetKeyManager(manager.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    ASSERT_TRUE(manager);

    auto root = NewAuto<TMultiKeyCollection>();
    // The root gets its keys and is initialized before the response receives it, so it is ready
    // when the first record is filed.
    root->SetManagerKeys(manager.Get(), &rc);
    ASSERT_EQ(rc, SUCCESS);
    root->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    // Attached before the loop, since filing happens while a record is taken in.
    response->Set_MultiKeyObj(static_cast<IMultiKeyCollection*>(root.Get()));
    for (uint32_t record : {31u, 32u}) {
        response->ProcessNewInfo(record, DataSourceTypes::AgentDetailsData, &rc);
        EXPECT_EQ(rc, SUCCESS);
    }
    ComPtr<IKeyCollection> values;
    // A lookup key is built by putting the wanted value into the manager's "Values" collection;
    // "32" must then find the second record and not the first.
    manager->GetCollection("Values", values.Put(), &rc);
    values->AddItem("32", nullptr, &rc);
    ComPtr<IUnknown> got;
    root->GetItem(values.Get(), got.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    ASSERT_TRUE(got);
    EXPECT_EQ(static_cast<TKeyedRecord*>(got.As<IDataItem>().Get())->Record, 32u);

    response->Made = false;
    response->GetKeyManager(manager.Put(), &rc);
    // SUCCESS does not promise a manager: when no item could be made the pointer comes back empty,
    // so callers must test the pointer as well.
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_FALSE(manager);
}


// ------------------------------------------------------------ record lists

using TName = TNativeRecord<std::string>;

// A data item whose record is a name; "bad" cannot be copied in, "nocopy"
// cannot be copied out, and FailNew refuses to make a record.
class TNameItem : public TDataItemBase {
public:
    // Here the source is the handle of a name record and has to resolve. On refusal Name keeps its
    // old value, so an item appended for a "bad" record is left with an empty name.
    ReturnCodes CopyFromAgentDetailsData(uint32_t Source) override
    {
        auto record = TName::Resolve(Source);
        if (!record || record->Value == "bad") return FAILURE;
        Name = record->Value;
        return SUCCESS;
    }
    // Gives the caller the handle of a new, empty record, or 0 together with FAILURE when FailNew
    // is set.
    HRESULT CreateNewInstance(DataSourceTypes, uint32_t* Instance, ReturnCodes* RetVal) override
    {
        *Instance = FailNew ? 0 : TName::NewHandedOut();
        *RetVal = FailNew ? FAILURE : SUCCESS;
        return com::S_OK;
    }
    HRESULT CopyTo(uint32_t Destination, DataSourceTypes, ReturnCodes* RetVal) override
    {
        // An unresolved handle gives FAILURE through the null test, so the assignment below runs
        // only with a real record.
        auto record = TName::Resolve(Destination);
        *RetVal = record && Name != "nocopy" ? SUCCESS : FAILURE;
        if (*RetVal == SUCCESS) record->Value = Name;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TNameItem"; }
    std::string Name;
    // Static, so that a test can make item calls fail without reaching into the single items. It
    // must be reset after use because later items read it too.
    inline static bool FailNew = false;
};

class TNameResponse : public TProbe<TResponseBase> {
public:
    void Initialize() override
    {
        TResponseBase::Initialize();
        // CopyFrom is told only that it gets a list, a kind VerifySourceType refuses here. The
        // kind of the single records has to come from this default.
        DefaultSourceType = DataSourceTypes::AgentDetailsData;
    }
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TNameItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override
    {
        *RetVal = SourceType == DataSourceTypes::AgentDetailsData ? SUCCESS : FAILURE;
        return com::S_OK;
    }
};

// A list of new name records, the list holding the only reference to each.
TNativeRecordList::Ref NameList(const std::vector<std::string>& names)
{
    auto list = TNativeRecordList::New();
    // AdoptRecord takes over the reference that NewHandedOut gives out, so dropping the list entry
    // frees the record. The leak checks below count on that.
    for (const auto& n : names) list->Value.push_back(AdoptRecord(TName::NewHandedOut(n)));
    return list;
}

// Walks by index and leaves the cursor out of it, so the names can be read whatever item is
// current. An item without a successful copy shows up as an empty string.
std::vector<std::string> Names(TInfoObjectBase& info)
{
    std::vector<std::string> r;
    for (int32_t i = 0; i < CountOf(info); ++i) {
        ComPtr<IUnknown> item;
        ReturnCodes rc = FAILURE;
        info.GetItem(i, item.Put(), &rc);
        r.push_back(static_cast<TNameItem*>(item.As<IDataItem>().Get())->Name);
    }
    return r;
}

size_t LinesStarting(const std::string& prefix) { return TLogRecorder::Instance().Starting(prefix).size(); }

// Runs CopyFrom over one list per row and checks the result, the items, what is left in the source
// list, the log and the live handles. FinalizeSource decides whether the list is emptied
// afterwards.
TEST_F(TInfoObjectBaseTest, CopyFromARecordListTable)
{
    // ListAfter is the length of the source list after the call, and Line is the start of a log
    // line that must appear exactly once.
    struct Case {
        const char* Name;
        std::vector<std::string> Records;
        bool UpdateCurrent, FinalizeSource;
        ReturnCodes Result;
        std::vector<std::string> Items;
        size_t ListAfter;
        const char* Line;
    };
    // Counter is zero-based, so the third of three records logs 2. In the refused row "a" fills
    // item 0, "bad" leaves item 1 unnamed and "c" is not reached, yet the list is still emptied.
    // The last row is turned down before the list is touched: its one record stays although
    // FinalizeSource is set.
    const Case cases[] = {
        {"kept by the caller", {"a", "b", "c"}, false, false, SUCCESS, {"a", "b", "c"}, 3, "Copying source obj. SourceList.Count: 3, Counter: 2"},
        {"taken over", {"a", "b"}, false, true, SUCCESS, {"a", "b"}, 0, "Destroying source list. SourceList.Count: 2"},
        {"a record refused", {"a", "bad", "c"}, false, true, FAILURE, {"a", ""}, 0, "Copy failed. SourceList.Count: 3, Counter: 1"},
        {"empty", {}, false, true, NO_ITEMS, {}, 0, "No items. SourceList.Count: 0, Result : 41"},
        {"updating the current item", {"a"}, true, true, VALIDATION_FAILURE, {}, 1, "Invalid state. UpdateCurrent: 1, Result : 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogRecorder::Instance().Take();
        // Taken before the inner block, whose end releases the response and the list, so the count
        // after it must be the same again.
        const size_t liveBefore = com::THandleTable::Instance().LiveCount();
        {
            auto response = NewAuto<TNameResponse>();
            // Set after the object was made, so there is no starting item and the last row can
            // expect an empty response.
            response->UpdateCurrent = c.UpdateCurrent;
            response->FinalizeSource = c.FinalizeSource;
            auto list = NameList(c.Records);
            ReturnCodes rc = SUCCESS;
            response->CopyFrom(list->Handle(), DataSourceTypes::ListCollectionData, &rc);
            EXPECT_EQ(rc, c.Result);
            EXPECT_EQ(Names(*response.Get()), c.Items);
            EXPECT_EQ(list->Value.size(), c.ListAfter);
            EXPECT_EQ(LinesStarting(c.Line), 1u);
        }
        EXPECT_EQ(com::THandleTable::Instance().LiveCount(), liveBefore);  // nothing leaked or kept
    }
    auto response = NewAuto<TNameResponse>();
    ReturnCodes rc = SUCCESS;
    response->CopyFrom(0, DataSourceTypes::ListCollectionData, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    auto list = NameList({"a"});
    // A valid list under the wrong kind is refused by the kind alone, and nothing is appended.
    response->CopyFrom(list->Handle(), DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(CountOf(*response.Get()), 0);
}

// The reverse way: the items are written as new records into an empty destination list. A failure
// stops the walk but keeps the records already copied.
TEST_F(TInfoObjectBaseTest, CopyToARecordListTable)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Items;
        bool FailNew;
        ReturnCodes Result;
        std::vector<std::string> Copied;
        const char* Line;
    };
    // The logged DestinationList.Count is the length before the current record is added, so the
    // second of two items logs 1. In the last row "x" is copied, "nocopy" fails and "z" is not
    // reached, leaving one record.
    const Case cases[] = {
        {"every item", {"x", "y"}, false, SUCCESS, {"x", "y"}, "Copying source obj. DestinationList.Count: 1, Count: 2"},
        {"no items", {}, false, NO_ITEMS, {}, "No items to copy. Count: 0, Result : 41"},
        {"no new record", {"x", "y"}, true, FAILURE, {}, "Failed to get new instance. DestinationList.Count: 0, Count: 2"},
        {"a copy refused", {"x", "nocopy", "z"}, false, FAILURE, {"x"}, "Copy failed. DestinationList.Count: 1, Count: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto response = NewAuto<TNameResponse>();
        auto source = NameList(c.Items);
        ReturnCodes rc = FAILURE;
        // An empty list would answer NO_ITEMS, and a new response is empty anyway, so that row
        // skips the fill.
        if (!c.Items.empty()) response->CopyFrom(source->Handle(), DataSourceTypes::ListCollectionData, &rc);
        ASSERT_EQ(Names(*response.Get()), c.Items);
        TLogRecorder::Instance().Take();
        TNameItem::FailNew = c.FailNew;
        // Taken when the response and its source list already exist, so the difference below comes
        // from the copy alone. For two copied names it is 3: the destination list and two records.
        const size_t liveBefore = com::THandleTable::Instance().LiveCount();
        auto destination = TNativeRecordList::New();
        response->CopyTo(destination->Handle(), DataSourceTypes::ListCollectionData, &rc);
        // Reset straight after the call, before the checks, so the switch cannot leak into the
        // next row.
        TNameItem::FailNew = false;
        EXPECT_EQ(rc, c.Result);
        std::vector<std::string> copied;
        for (const auto& e : destination->Value) copied.push_back(static_cast<TName*>(e.Record.Get())->Value);
        EXPECT_EQ(copied, c.Copied);
        EXPECT_EQ(LinesStarting(c.Line), 1u);
        // The list and the records it holds are new; a record that could not
        // be filled was freed.
        EXPECT_EQ(com::THandleTable::Instance().LiveCount(), liveBefore + 1 + c.Copied.size());
        if (c.Result == SUCCESS) {
            ComPtr<IDataItem> current;
            response->Get_InfoItem(current.Put());
            EXPECT_FALSE(current);  // the walk ended past the last item
        }
    }
}

}  // namespace
}  // namespace admin::tests
