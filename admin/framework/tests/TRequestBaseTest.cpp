/*
 * These tests check how a request works with its items, its attached response and its wait event.
 * A request begins with one item of its own; once a response is attached, records and index
 * operations go to that response while the request's own item stays unchanged. For asynchronous
 * use, replies are matched by signal event and async ID, each matching reply moves the cursor on,
 * and the one that runs past the last item signals the waiting thread. Further tests cover which
 * server errors let the request continue and what a reset clears or keeps.
 */
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;

// Stores the source number as it comes. Record stays 0 until something is copied, which the tests
// use to show that a request's own item was left alone.
class TRecordItem : public TDataItemBase {
public:
    ReturnCodes CopyFromAgentDetailsData(uint32_t Source) override
    {
        Record = Source;
        return SUCCESS;
    }
    const char* ClassName() const override { return "TRecordItem"; }
    uint32_t Record = 0;
};

// Gives requests and responses the same factory and the same accepted kind, so a record that one
// takes the other would take too and the tests show purely where it went.
template <class Base>
class TRecords : public TProbe<Base> {
public:
    // The reference released by Detach passes to the caller, which owns the new item from then on.
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TRecordItem>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override
    {
        *RetVal = SourceType == DataSourceTypes::AgentDetailsData ? SUCCESS : FAILURE;
        return com::S_OK;
    }
};

using TTestRequest = TRecords<TRequestBase>;
using TTestResponse = TRecords<TResponseBase>;
class TTestServerRequest : public TRecords<TServerRequest> {};

// The pointer is borrowed and lives as long as the object keeps the item; nullptr means there is
// none at that index. It reads the request's own items even when a response is attached.
TRecordItem* ItemAt(TInfoObjectBase* info, int32_t index)
{
    ComPtr<IUnknown> item;
    ReturnCodes rc = FAILURE;
    info->GetItem(index, item.Put(), &rc);
    return item ? static_cast<TRecordItem*>(item.As<IDataItem>().Get()) : nullptr;
}

int32_t CurrentIndex(TInfoObjectBase* info)
{
    // Starts at -2 because -1 is a real answer, meaning no current item.
    int32_t i = -2;
    info->Get_CurrentIndex(&i);
    return i;
}

// A request with three items, the cursor on the first.
ComPtr<TTestRequest> ThreeItemRequest()
{
    auto request = NewAuto<TTestRequest>();
    ReturnCodes rc = FAILURE;
    // The request already has one item, so adding two makes three. First then puts the cursor on
    // index 0 wherever the adding left it.
    request->AddInfoItems(2, &rc);
    request->First(&rc);
    return request;
}

class TRequestBaseTest : public RegisteredClasses {};

// A new request's fields, its one current item, and the wait members of a
// request that is not asynchronous.
TEST_F(TRequestBaseTest, NewRequestDefaults)
{
    auto request = NewAuto<TTestRequest>();
    // The start values differ from the expected defaults, so a getter that writes nothing is
    // caught.
    int32_t id = 0, result = 0, signal = 0, async = 0, allowedCode = 0;
    request->Get_RequestID(&id);
    request->Get_ResultCode(&result);
    request->Get_SignalEvent(&signal);
    request->Get_AsyncID(&async);
    request->Get_ErrorCodeAllowed(&allowedCode);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(signal, -1000);
    EXPECT_EQ(async, -1);
    EXPECT_EQ(allowedCode, -1);
    EXPECT_EQ(request->RequestType, RequestTypes::UnknownRequestType);
    EXPECT_EQ(request->RequestSubType, RequestSubTypes::UnknownRequestSubType);
    EXPECT_FALSE(request->IsAsync || request->ProcessNextOnErr || request->Processed);
    EXPECT_EQ(request->LastErrorAllowed, SUCCESS);
    ComPtr<IResponse> response;
    request->Get_Response(response.Put());
    EXPECT_FALSE(response);
    EXPECT_EQ(request->Get_ObjectKind(), 4);
    EXPECT_NE(ItemAt(request.Get(), 0), nullptr);
    EXPECT_EQ(CurrentIndex(request.Get()), 0);

    // Without the asynchronous state there is no event to wait on, so Wait reports failure at
    // once, and Signal and UnSignal answer false.
    EXPECT_EQ(request->Wait(0), TWaitEvent::kWaitFailed);
    EXPECT_FALSE(request->Signal());
    EXPECT_FALSE(request->UnSignal());
    EXPECT_EQ(request->Waiting(), 0);

    auto server = NewAuto<TTestServerRequest>();
    ServerTypes type = ServerTypes::QuarnServer;
    server->Get_ServerType(&type);
    EXPECT_EQ(type, ServerTypes::UnknownServerType);
    EXPECT_EQ(server->Get_ObjectKind(), 4);
}

// The attached response: writing it changes nothing on it; AssignResponse
// gives it the request's two response fields and the request as owner;
// records then go to the response.
TEST_F(TRequestBaseTest, AttachedResponse)
{
    auto request = NewAuto<TTestRequest>();
    ReturnCodes rc = SUCCESS;
    // No response is attached yet, so there is nothing to assign to and rc must change to FAILURE.
    request->AssignResponse(&rc);
    EXPECT_EQ(rc, FAILURE);

    auto response = NewAuto<TTestResponse>();
    request->Set_Response(response.Get());
    request->ResponseTypeToAssign = ResponseTypes::DBConfigResponse;
    request->ResponseSubTypeToAssign = ResponseSubTypes::QueueConfigurationResponse;
    // Attaching and choosing the types leaves the response as it was; the values and the owner
    // arrive with AssignResponse.
    EXPECT_EQ(response->ResponseType, ResponseTypes::UnknownResponseType);
    EXPECT_EQ(response->Owner, 0u);
    request->AssignResponse(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(response->ResponseType, ResponseTypes::DBConfigResponse);
    EXPECT_EQ(response->ResponseSubType, ResponseSubTypes::QueueConfigurationResponse);
    EXPECT_EQ(response->Owner, request->NativeObject());

    // With the response attached the record is appended there as its first item, while the
    // request's own item keeps record 0.
    request->ProcessNewInfo(31, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    int32_t n = 0;
    response->Get_Count(&n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ItemAt(response.Get(), 0)->Record, 31u);
    EXPECT_EQ(ItemAt(request.Get(), 0)->Record, 0u);
}

// Whether a server failure lets the request go on, as a table.
TEST_F(TRequestBaseTest, ProcessNextAllowedTable)
{
    // AllowedLast and AllowedCode are the tolerated pair, OnItem tells whether the cursor stands
    // on an item, and LastAfter is the request's LastError after the call.
    struct Case {
        const char* Name;
        bool OnErr;
        ReturnCodes AllowedLast;
        int32_t AllowedCode;
        bool OnItem;
        ReturnCodes Result, LastAfter;
    };
    // The server error is FAILURE with code 7. It passes only if ProcessNextOnErr is set and both
    // parts of the pair match: code 8 is refused, and so are the defaults SUCCESS and -1.
    const Case cases[] = {
        {"not tolerant", false, FAILURE, 7, true, FAILURE, FAILURE},
        {"defaults allow nothing", true, SUCCESS, -1, true, FAILURE, FAILURE},
        {"other code", true, FAILURE, 8, true, FAILURE, FAILURE},
        {"allowed", true, FAILURE, 7, true, SUCCESS, ASYNC_CALL_FAILURE},
        {"allowed without item", true, FAILURE, 7, false, SUCCESS, ASYNC_CALL_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto request = NewAuto<TTestRequest>();
        ReturnCodes rc = SUCCESS;
        // The request has one item, so a single Next leaves it without a current one.
        if (!c.OnItem) request->Next(&rc);
        request->ProcessNextOnErr = c.OnErr;
        request->LastErrorAllowed = c.AllowedLast;
        request->ErrorCodeAllowed = c.AllowedCode;
        request->AssignOwnErrors(FAILURE, 7, "server said no");
        TLogRecorder::Instance().Take();
        request->ProcessNextAllowed(&rc);
        EXPECT_EQ(rc, c.Result);
        EXPECT_EQ(request->LastError, c.LastAfter);
        EXPECT_EQ(request->ErrorCode, 7);
        EXPECT_EQ(request->ErrorString, "server said no");
        TRecordItem* item = ItemAt(request.Get(), 0);
        // An allowed error is moved down to the current item, which gets the original FAILURE and
        // 7, while the request's LastError becomes ASYNC_CALL_FAILURE. Its code and text stay.
        // With no current item the request still goes on and item 0 is not marked.
        const bool marked = c.Result == SUCCESS && c.OnItem;
        EXPECT_EQ(item->LastError, marked ? FAILURE : SUCCESS);
        EXPECT_EQ(item->ErrorCode, marked ? 7 : -1);
        const auto lines = TLogRecorder::Instance().Take();
        // One line is written on entry and one with the result. The -1 in the first is FAILURE,
        // the error before it may be changed.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].Text.rfind("LastError: -1, LastErrorAllowed: ", 0), 0u);
        EXPECT_NE(lines[1].Text.find(", Result : " + std::to_string(c.Result)), std::string::npos);
    }
}

// Replies paired with the request: foreign ones change nothing; the next
// item is served while there is one; the last one signals.
TEST_F(TRequestBaseTest, ProcessSignalEventWalksTheItemsThenSignals)
{
    auto request = ThreeItemRequest();
    ASSERT_EQ(request->Set_IsAsync(true), SUCCESS);
    request->SetAsyncID(5);
    request->SignalEvent = 40;
    ReturnCodes rc = FAILURE;
    request->Next(&rc);  // on the second item
    TLogRecorder::Instance().Take();
    // One call has the wrong async ID and the next the wrong event. Both must match for a reply to
    // count; otherwise the cursor, the log and the event are left alone.
    EXPECT_EQ(request->ProcessSignalEvent(40, 6, true), -1);
    EXPECT_EQ(request->ProcessSignalEvent(41, 5, true), -1);
    EXPECT_TRUE(TLogRecorder::Instance().Take().empty());
    EXPECT_EQ(CurrentIndex(request.Get()), 1);

    request->Processed = true;
    // -1 comes back here too, now because another item is to be served: the cursor goes from 1 to
    // 2 and Processed is cleared for it. The caller thus goes on until it gets 0.
    EXPECT_EQ(request->ProcessSignalEvent(40, 5, true), -1);
    EXPECT_EQ(CurrentIndex(request.Get()), 2);
    EXPECT_FALSE(request->Processed);
    EXPECT_NE(request->Waiting(), 0);
    // The cursor was on the last item, so this reply moves past it, signals and returns 0. A wait
    // of 0 then succeeds at once.
    EXPECT_EQ(request->ProcessSignalEvent(40, 5, true), 0);
    EXPECT_EQ(request->Waiting(), 0);
    EXPECT_EQ(request->Wait(0), TWaitEvent::kWaitObject0);
    ComPtr<IDataItem> current;
    request->Get_InfoItem(current.Put());
    EXPECT_FALSE(current);
    const auto lines = TLogRecorder::Instance().Starting("Signalled. SignalEvent: 40, ");
    // Two lines for two matching replies: the one that only moved on is logged as well.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].Text.find(", ProcessNext: 1, Count: 3, Result: 0"), std::string::npos);
}

// The wait event lives exactly while the request is asynchronous; a reset
// makes a finished request ready again and keeps its identity and outcome.
TEST_F(TRequestBaseTest, AsyncStateAndReset)
{
    auto request = ThreeItemRequest();
    request->Set_IsAsync(true);
    TWaitEvent* first = request->WaitEvent.Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Owner, request->NativeObject());
    // Turning the state on twice must keep the same event, or a thread already waiting on the
    // first one would not be woken through the second.
    request->Set_IsAsync(true);
    EXPECT_EQ(request->WaitEvent.Get(), first);
    request->Set_IsAsync(false);
    EXPECT_FALSE(request->WaitEvent);
    EXPECT_FALSE(request->IsAsync);

    request->Set_IsAsync(true);
    request->RequestType = RequestTypes::DBConfigRequest;
    request->RequestSubType = RequestSubTypes::AmendQueueDetailsRequest;
    request->ResultCode = 0;
    request->SetAsyncID(9);
    request->SignalEvent = 40;
    request->Processed = true;
    request->AssignOwnErrors(FAILURE, 3, "x");
    ReturnCodes rc = FAILURE;
    // Puts the request into a finished state, with a used cursor, an error and a matching reply,
    // so the reset below has something to undo.
    request->Last(&rc);
    request->ProcessSignalEvent(40, 9, false);

    // Clears the errors, the asynchronous state with its event, and Processed, and returns the
    // cursor to the first item. A caller that wants to wait again must call Set_IsAsync once more.
    // The result code, the IDs and the types survive.
    request->ResetObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(request->LastError, SUCCESS);
    EXPECT_EQ(request->ErrorCode, -1);
    EXPECT_EQ(request->ErrorString, "");
    EXPECT_FALSE(request->IsAsync);
    EXPECT_FALSE(request->WaitEvent);
    EXPECT_EQ(CurrentIndex(request.Get()), 0);
    EXPECT_FALSE(request->Processed);
    EXPECT_EQ(request->ResultCode, 0);
    EXPECT_EQ(request->AsyncID, 9);
    EXPECT_EQ(request->SignalEvent, 40);
    EXPECT_EQ(request->RequestType, RequestTypes::DBConfigRequest);
    EXPECT_EQ(request->RequestSubType, RequestSubTypes::AmendQueueDetailsRequest);
}

// The hand-over between two threads: a worker serves the items and signals;
// the caller's wait returns and it reads the outcome.
TEST_F(TRequestBaseTest, WorkerHandsTheRequestBackBySignalling)
{
    auto request = ThreeItemRequest();
    request->Set_IsAsync(true);
    request->SetAsyncID(1);
    request->SignalEvent = 40;
    // The captured copy of the smart pointer holds its own reference, so the request outlives the
    // thread's use of it. With three items the loop gets -1, -1 and then 0.
    std::thread worker([r = request] {
        int32_t result = -1;
        while (result != 0) {
            // Written before ProcessSignalEvent, because the signal hands the request back and the
            // caller may read the result from then on.
            r->ResultCode = SUCCESS;
            result = r->ProcessSignalEvent(40, 1, true);
        }
    });
    // Waits without a time limit, so the test goes on only after the worker has walked through the
    // last item.
    EXPECT_EQ(request->Wait(TWaitEvent::kInfinite), TWaitEvent::kWaitObject0);
    worker.join();
    EXPECT_EQ(request->ResultCode, SUCCESS);
    // The worker's walk ended past the third item, which leaves no current one.
    EXPECT_EQ(CurrentIndex(request.Get()), -1);
}

class TNamedRecord : public TRecordItem {
public:
    // Knows the single property "Name", whose value is the record number as text, so record 8 is
    // filed under "8". Other names give an empty value and FAILURE.
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        const bool known = PropName == "Name";
        *PropValue = known ? std::to_string(Record) : BSTR();
        *RetVal = known ? SUCCESS : FAILURE;
        return com::S_OK;
    }
};

class TIndexedResponse : public TProbe<TResponseBase> {
public:
    void Initialize() override
    {
        TResponseBase::Initialize();
        // Set during the object's own setup, after the base has run, so the response has its index
        // registry when a test first calls AddIndex.
        MultiIndexed = true;
    }
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        *Item = static_cast<IDataItem*>(NewAuto<TNamedRecord>().Detach());
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    HRESULT VerifySourceType(DataSourceTypes, ReturnCodes* RetVal) override
    {
        *RetVal = SUCCESS;
        return com::S_OK;
    }
};

// With a response attached, the index operations and the records act on
// the response; the request's own items and indexes stay as they were.
TEST_F(TRequestBaseTest, IndexOperationsGoToTheAttachedResponse)
{
    auto request = NewAuto<TTestRequest>();
    ReturnCodes rc = SUCCESS;
    // No response is attached yet, so the call falls to the request itself, which has no index
    // registry; its counts read -1 for the same reason.
    request->AddIndex("Name", &rc);
    EXPECT_EQ(rc, NOT_MULTI_INDEXED);
    int32_t count = 0;
    request->Get_ItemsCount("Name", &count);
    EXPECT_EQ(count, -1);

    auto response = NewAuto<TIndexedResponse>();
    // From here the same calls on the request reach the response, which does have a registry.
    request->Set_Response(response.Get());
    request->AddIndex("Name", &rc);
    EXPECT_EQ(rc, SUCCESS);
    VARIANT_BOOL indexed = 0;
    request->Get_MultiIndexed(&indexed);
    // Compared with 0 and not with 1, because the usual true value of a VARIANT_BOOL is -1.
    EXPECT_NE(indexed, 0);
    for (uint32_t record : {7u, 8u}) request->ProcessNewInfo(record, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    request->Get_ItemsCount("Name", &count);
    EXPECT_EQ(count, 2);
    ComPtr<IDataItem> found;
    request->GetItemFromIndex("Name", "8", found.Put(), &rc);
    ASSERT_TRUE(found);
    EXPECT_EQ(static_cast<TNamedRecord*>(found.Get())->Record, 8u);

    EXPECT_FALSE(request->MultiIndexObj);
    int32_t own = 0;
    // The qualified name bypasses virtual dispatch and reads the count of the request's own items.
    // It is still the 1 it began with, while the response holds both records.
    request->TInfoObjectBase::Get_Count(&own);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(ItemAt(request.Get(), 0)->Record, 0u);
}

}  // namespace
}  // namespace admin::tests
