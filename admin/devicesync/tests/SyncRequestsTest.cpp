// The synchronisation requests and the PBX items they carry: the family's
// rows (defaults, kinds taken, index keys), the device synchronisation
// request's sorting of hunt devices, the items' copies and lookups; and,
// through the library the front end loads, every data-item coclass and
// every synchronisation request by class and programmatic identifier.
#include "admin/configpath/tests/RegisteredLibrary.h"
#include "admin/devicesync/SyncRequests.h"
#include "admin/items/HuntDeviceItems.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace admin::tests {
namespace {

using com::ComPtr;
using K = DataSourceTypes;
using testing::TFrontEnd;

// Gives every coclass the same creator signature, so that Make<CoX> of unrelated classes can be
// stored side by side in TSyncRow::Create. The result is a plain IUnknown, and each test asks it
// for the interfaces it needs through As.
template <class Co>
ComPtr<IUnknown> Make()
{
    return Co::Create().template As<IUnknown>();
}

// Answers -1 for an object without ICollection, so a missing interface cannot pass for an empty
// collection, which answers 0.
int32_t Count(IUnknown* obj)
{
    auto c = ComPtr<IUnknown>(obj).As<ICollection>();
    int32_t n = -1;
    if (c) c->Get_Count(&n);
    return n;
}

// Offers a source to a request the way a data source would, by handle and kind. The kind has to
// fit what the handle stands for: a record's Handle() goes with a record kind, HandleOf(item) with
// an item kind. A handle of 0 stands for no source.
ReturnCodes Feed(IUnknown* request, uint32_t handle, K kind)
{
    ReturnCodes rc = SUCCESS;
    ComPtr<IUnknown>(request).As<IInfoObject>()->ProcessNewInfo(handle, kind, &rc);
    return rc;
}

// Fills an item from a source handle and returns the copy's result code. The same handle can be
// taken or refused by the kind alone, so the tests pass one handle with several kinds. Failure
// does not always mean an unchanged item: a device line still takes over its unique reference.
ReturnCodes CopyInto(IUnknown* item, uint32_t source, K kind)
{
    ReturnCodes rc = SUCCESS;
    ComPtr<IUnknown>(item).As<IDataItem>()->CopyFrom(source, kind, &rc);
    return rc;
}

// Returns the number under which the object itself is known, as distinct from the handle of the
// record it carries. A plain number holds no reference, so callers keep the object in a local
// pointer for as long as they use the handle.
uint32_t HandleOf(IUnknown* obj)
{
    uint32_t handle = 0;
    ComPtr<IUnknown>(obj).As<IBaseAutoObject>()->Get_NativeObject(&handle);
    return handle;
}

// Reads a property by its name. The text alone cannot tell an empty property from a name that is
// refused, since both give an empty string, so tests that care pass rc as well. The code starts as
// EXCEPTION_ERROR, and SUCCESS is therefore the call's own answer.
std::string Prop(IUnknown* item, const char* name, ReturnCodes* rc = nullptr)
{
    BSTR value;
    ReturnCodes code = EXCEPTION_ERROR;
    ComPtr<IUnknown>(item).As<IDataItem>()->GetItemPropStrVal(name, &value, &code);
    if (rc) *rc = code;
    return value;
}

// The expected behaviour of one request class. EveryClassOfTheFamilyByItsRow runs the same checks
// for each row, so a difference between classes belongs in a field here and not in a branch of the
// test.
struct TSyncRow {
    const char* Coclass;
    std::function<ComPtr<IUnknown>()> Create;
    // True for a request that is born with one item and has UpdateCurrent on, false for one that
    // starts empty with it off. The test derives both expectations, the flag and the count of 1 or
    // 0, from this field.
    bool OneItem;
    bool MultiIndexed;
    K DefaultSource;
    // The complete set of kinds the request takes. Any other value from 0 to 35 has to be refused
    // with FAILURE, so a kind newly taken by a class must be added here.
    std::vector<K> Kinds;
    // The state of UpdateCurrent after VerifySourceType, whether the kind was taken or refused.
    int UpdateAfterVerify;  // 1 on, 0 off, -1 left as it was
    const char* GoodKey;    // an index key that validates, lower case; null: not tried
    // A key that has to be refused. It is read only when GoodKey is set.
    const char* BadKey;
};

// Checks the six request classes against one table: first the state of a new object, then the
// answer to each source kind, then the index keys. EverySyncRequestIsCreatedByName lists the same
// six by programmatic identifier, so a class added to the family needs an entry in both places.
TEST(SyncRequestsTest, EveryClassOfTheFamilyByItsRow)
{
    const std::vector<TSyncRow> rows = {
        {"ZelkDeviceSyncRequest", Make<CoZelkDeviceSyncRequest>, true, false, K::UnknownDataSourceType,
         {K::ZelkConnData}, 1, nullptr, nullptr},
        {"ZelkTemplateDeviceRequest", Make<CoZelkTemplateDeviceRequest>, false, true, K::UnknownDataSourceType,
         {K::ZelkTemplateDeviceData}, -1, "pkid", "Description"},
        {"ZelkConnectionDataRequest", Make<CoZelkConnectionDataRequest>, true, false, K::UnknownDataSourceType,
         {K::ZelkConnData}, 1, nullptr, nullptr},
        {"ZelkSyncReportRequest", Make<CoZelkSyncReportRequest>, false, false, K::UnknownDataSourceType,
         {K::DOMDocumentData}, 0, "syncreportxml", "SyncInProgress"},
        {"DorvanRoutePartitionRequest", Make<CoDorvanRoutePartitionRequest>, false, true,
         K::DorvanRoutePartitionData, {K::DorvanRoutePartitionData}, 0, "TYPEPARTITIONUSAGE", "PartitionID"},
        {"ZelkDeviceLinesPropsRequest", Make<CoZelkDeviceLinesPropsRequest>, false, true, K::ZelkDevLinesPropData,
         {K::HuntDeviceDetailsData, K::ZelkDevLinesPropData, K::ZelkDeviceData}, 0, "deviceuniqueref", "LineNumber"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Coclass);
        auto request = row.Create();
        ASSERT_TRUE(request);
        auto req = request.As<IRequest>();
        auto info = request.As<IInfoObject>();
        auto indexed = request.As<IMultiIndexInfoObject>();
        // The interfaces are used without further checks below, so a missing one has to stop here.
        // A failed ASSERT leaves the whole test, and the remaining rows are then not tried.
        ASSERT_TRUE(req && info && indexed && request.As<IAsync>());
        RequestTypes type{};
        req->Get_RequestType(&type);
        EXPECT_EQ(type, RequestTypes::SyncRequest);
        // Starts at 0, so the expected -1000 has to come from the request and not from this
        // variable.
        int32_t signal = 0;
        request.As<IAsync>()->Get_SignalEvent(&signal);
        EXPECT_EQ(signal, -1000);
        VARIANT_BOOL flag = 0;
        indexed->Get_MultiIndexed(&flag);
        EXPECT_EQ(flag != 0, row.MultiIndexed);
        info->Get_UpdateCurrent(&flag);
        EXPECT_EQ(flag != 0, row.OneItem);
        K source{};
        info->Get_DefaultSourceType(&source);
        EXPECT_EQ(source, row.DefaultSource);
        EXPECT_EQ(Count(request.Get()), row.OneItem ? 1 : 0);

        // Each kind is tried with UpdateCurrent off and then on beforehand, because one starting
        // value could not tell "left as it was" from "set to that value". The template device row
        // (-1) must end off and then on; the sync report row (0) must end off both times, also for
        // the 35 kinds it refuses.
        for (int32_t kind = 0; kind <= 35; ++kind) {
            for (VARIANT_BOOL before : {VARIANT_BOOL(0), VARIANT_BOOL(-1)}) {
                info->Set_UpdateCurrent(before);
                ReturnCodes rc = EXCEPTION_ERROR;
                info->VerifySourceType(static_cast<K>(kind), &rc);
                const bool takes =
                    std::find(row.Kinds.begin(), row.Kinds.end(), static_cast<K>(kind)) != row.Kinds.end();
                EXPECT_EQ(rc, takes ? SUCCESS : FAILURE) << "kind " << kind;
                info->Get_UpdateCurrent(&flag);
                EXPECT_EQ(flag != 0, row.UpdateAfterVerify < 0 ? before != 0 : row.UpdateAfterVerify == 1)
                    << "kind " << kind;
            }
        }
        // The two requests that are born with one item have no keys to try. For the others the
        // good key is spelled in another case than the property, such as syncreportxml for
        // SyncReportXML, so this also checks that case does not matter.
        if (row.GoodKey) {
            ReturnCodes rc = EXCEPTION_ERROR;
            indexed->ValidateIndexKey(row.GoodKey, &rc);
            EXPECT_EQ(rc, SUCCESS);
            indexed->ValidateIndexKey(row.BadKey, &rc);
            EXPECT_EQ(rc, FAILURE);
        }
    }
}

// A hunt-device record or item lands in the new devices when its sync
// identifier is empty, else in the existing ones; connection data fills
// the one item.
TEST(SyncRequestsTest, DeviceSyncRequestSortsHuntDevicesBySyncIdentifier)
{
    using Traits = THuntDeviceDetails::Traits;
    auto request = CoZelkDeviceSyncRequest::Create();
    // The item and its two lists are fetched once and kept. All later counts are read through
    // these same pointers, so they also show that the request files devices into the item it
    // already has and does not replace it or its lists.
    ComPtr<IZelkDeviceSyncData> item;
    request->Get_RequestItem(item.Put());
    ASSERT_TRUE(item);
    ComPtr<IHuntDeviceDetailsResponse> fresh, known;
    item->Get_NewDevices(fresh.Put());
    item->Get_ExistingDevices(known.Put());
    ASSERT_TRUE(fresh && known);
    // If both getters gave the same list, the counts below could not show which one a device went
    // to.
    EXPECT_NE(fresh.Get(), known.Get());
    EXPECT_EQ(Count(fresh.Get()), 0);
    EXPECT_EQ(Count(known.Get()), 0);

    // Record fields are reached by an index looked up from the field name for this record type. A
    // blank record has an empty Sync_ID, so the first record needs no further setting and only the
    // second one gets an identifier.
    const int syncId = Traits::Index(THuntDeviceDetails::kRecordType, "Sync_ID");
    auto unsynced = THuntDeviceDetails::Record::New(Traits::Blank(THuntDeviceDetails::kRecordType));
    auto synced = THuntDeviceDetails::Record::New(Traits::Blank(THuntDeviceDetails::kRecordType));
    Traits::SetText(synced->Value, syncId, "{PBX-KEY-1}");
    // The counts of new and existing devices go from 0 and 0 to 1 and 0 with the record without an
    // identifier, then to 1 and 1 with the one that has it. Checking both lists after each step
    // shows that a device is filed once and not in both.
    EXPECT_EQ(Feed(request.Get(), unsynced->Handle(), K::HuntDeviceDetailsData), SUCCESS);
    EXPECT_EQ(Count(fresh.Get()), 1);
    EXPECT_EQ(Count(known.Get()), 0);
    EXPECT_EQ(Feed(request.Get(), synced->Handle(), K::HuntDeviceDetailsData), SUCCESS);
    EXPECT_EQ(Count(fresh.Get()), 1);
    EXPECT_EQ(Count(known.Get()), 1);
    // Without a record the answer is FAILURE, unlike the EXCEPTION_ERROR further down for a
    // request without a current item. Nothing may be filed here either, or the totals of 2
    // expected below would not come out.
    EXPECT_EQ(Feed(request.Get(), 0, K::HuntDeviceDetailsData), FAILURE);

    // Hunt-device items by their native object, sorted the same way.
    auto device = CoHuntDeviceDetails::Create();
    ASSERT_EQ(device->Set_SyncID("{PBX-KEY-2}"), com::S_OK);
    EXPECT_EQ(Feed(request.Get(), HandleOf(device.Get()), K::HuntDeviceDetailsNativeDataItem), SUCCESS);
    EXPECT_EQ(Count(known.Get()), 2);
    // The same object is offered a second time with its identifier emptied. It now goes to the new
    // devices, raising them from 1 to 2, so the identifier is read at the time of each feed, and
    // an object filed before is not turned away.
    device->Set_SyncID("");
    EXPECT_EQ(Feed(request.Get(), HandleOf(device.Get()), K::HuntDeviceDetailsNativeDataItem), SUCCESS);
    EXPECT_EQ(Count(fresh.Get()), 2);

    // Connection data goes into the one item; other kinds are refused.
    auto connection = CoZelkConnectionData::Create();
    connection->Set_ZelkServer("pbx.example");
    EXPECT_EQ(Feed(request.Get(), HandleOf(connection.Get()), K::ZelkConnData), SUCCESS);
    // Still 1, because connection data is copied into the current item and not added as a second
    // one. The server name is then read back through the item pointer fetched at the start, which
    // shows that it was filled in place.
    EXPECT_EQ(Count(request.Get()), 1);
    ComPtr<IZelkConnectionData> own;
    item->Get_ZelkConnectionData(own.Put());
    BSTR server;
    own->Get_ZelkServer(&server);
    EXPECT_EQ(server, "pbx.example");
    auto templ = CoZelkTemplateDevice::Create();
    EXPECT_EQ(Feed(request.Get(), HandleOf(templ.Get()), K::ZelkTemplateDeviceData), FAILURE);
    EXPECT_EQ(Count(request.Get()), 1);

    // Without a current item the hunt devices cannot be filed.
    auto empty = CoZelkDeviceSyncRequest::Create();
    // Clearing the collection takes away the item the request was born with. The record offered
    // next was accepted by the first request, so the different answer is due to the missing item
    // alone.
    ReturnCodes rc = FAILURE;
    empty.As<ICollection>()->Clear(&rc);
    EXPECT_EQ(Feed(empty.Get(), unsynced->Handle(), K::HuntDeviceDetailsData), EXCEPTION_ERROR);
}

// Follows the connection settings from their defaults through both kinds of copy. It also pins
// down the two special members: the password, which is copied but cannot be read as text or by
// name, and the search count, which is not copied at all.
TEST(PbxItemsTest, ConnectionDataDefaultsAndCopies)
{
    auto source = CoZelkConnectionData::Create();
    int32_t n = 0;
    // The three numeric settings share one getter signature, so a list of member pointers covers
    // them. Each reads -1 until it is set, which lets an unset number be told from a real 0.
    for (auto get : {&IZelkConnectionData::Get_ZelkPort, &IZelkConnectionData::Get_ZelkTimeout,
                     &IZelkConnectionData::Get_ZelkSearchCount}) {
        (source.Get()->*get)(&n);
        EXPECT_EQ(n, -1);
    }
    source->Set_ZelkServer("pbx");
    source->Set_ZelkPort(8443);
    source->Set_ZelkUserName("admin");
    source->Set_ZelkPassword("Secret#1");
    // Set to a value other than the default on purpose: the -1 found in the copies below then
    // means that the count was left out, not that the source never had one.
    source->Set_ZelkSearchCount(50);
    source->Set_DVNVersion("9.1.2");
    // The password is never part of the item's text.
    BSTR text;
    source.As<IBaseAutoObject>()->ToStr(&text);
    EXPECT_EQ(text.find("Secret#1"), std::string::npos);
    // Asking by name gives empty text for the password, while the typed getter on the copies below
    // returns it. Code that needs the password has to use the getter.
    EXPECT_EQ(Prop(source.Get(), "ZelkPassword"), "");

    for (K kind : {K::NativeDataItem, K::ZelkConnData}) {
        auto copy = CoZelkConnectionData::Create();
        EXPECT_EQ(CopyInto(copy.Get(), HandleOf(source.Get()), kind), SUCCESS);
        BSTR value;
        copy->Get_ZelkPassword(&value);
        EXPECT_EQ(value, "Secret#1");
        copy->Get_DVNVersion(&value);
        EXPECT_EQ(value, "9.1.2");
        copy->Get_ZelkPort(&n);
        EXPECT_EQ(n, 8443);
        copy->Get_ZelkSearchCount(&n);
        EXPECT_EQ(n, -1);  // the search count is not copied
    }
    auto sync = CoZelkDeviceSyncData::Create();
    // The handle is the same in both calls and the kind decides. As NativeDataItem the connection
    // item is refused by the sync data; as ZelkConnData it fills the connection data held inside
    // it.
    EXPECT_EQ(CopyInto(sync.Get(), HandleOf(source.Get()), K::NativeDataItem), FAILURE);
    EXPECT_EQ(CopyInto(sync.Get(), HandleOf(source.Get()), K::ZelkConnData), SUCCESS);
    ComPtr<IZelkConnectionData> own;
    sync->Get_ZelkConnectionData(own.Put());
    BSTR server;
    own->Get_ZelkServer(&server);
    EXPECT_EQ(server, "pbx");
}

// Covers what a report item takes from a document and what it passes on to another item. The XML
// text travels in both cases, while the progress flag belongs to the single item: a copy from a
// document leaves it alone and a copy from another item does not bring it along.
TEST(PbxItemsTest, SyncReportFromAParsedDocument)
{
    auto document = TReportDocument::New();
    ASSERT_TRUE(document->Value.load_string("<report><device id=\"1\">ok</device><device id=\"2\"/></report>"));
    auto report = CoZelkSyncReport::Create();
    // Set before the copy, so that reading -1 afterwards shows the document copy did not reset it.
    report->Set_SyncInProgress(-1);
    EXPECT_EQ(CopyInto(report.Get(), document->Handle(), K::DOMDocumentData), SUCCESS);
    ReturnCodes rc = FAILURE;
    // The text has to come back character for character, with no XML declaration, indentation or
    // line breaks added when the document is written out.
    EXPECT_EQ(Prop(report.Get(), "syncreportxml", &rc), "<report><device id=\"1\">ok</device><device id=\"2\"/></report>");
    EXPECT_EQ(rc, SUCCESS);
    VARIANT_BOOL running = 0;
    report->Get_SyncInProgress(&running);
    EXPECT_EQ(running, -1);
    // The flag has a getter but is not a property by name, so the lookup answers FAILURE with
    // empty text although the flag is on at this moment.
    EXPECT_EQ(Prop(report.Get(), "SyncInProgress", &rc), "");
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(CopyInto(report.Get(), 0, K::DOMDocumentData), FAILURE);

    auto copy = CoZelkSyncReport::Create();
    EXPECT_EQ(CopyInto(copy.Get(), HandleOf(report.Get()), K::NativeDataItem), SUCCESS);
    EXPECT_EQ(Prop(copy.Get(), "SyncReportXML"), Prop(report.Get(), "SyncReportXML"));
    // The variable still holds -1 from the first report, so the 0 is the copy's own answer.
    copy->Get_SyncInProgress(&running);
    EXPECT_EQ(running, 0);
}

// Takes the three lookup items through copies from their records, lookups by name and the loss of
// the record. The later blocks build on the same line item, so its contents from the first copy
// (number 4001, reference HD-7) must last until it is finalised at the end.
TEST(PbxItemsTest, LookupItemsByNameAndTheirCopies)
{
    // Route partitions: names in any case; no record, no own text.
    auto partitionRecord = TNativeRecord<TRoutePartition>::New({"{P-1}", "Internal", "inside", "General"});
    auto partition = CoDorvanRoutePartition::Create();
    EXPECT_EQ(CopyInto(partition.Get(), partitionRecord->Handle(), K::DorvanRoutePartitionData), SUCCESS);
    ReturnCodes rc = FAILURE;
    EXPECT_EQ(Prop(partition.Get(), "pkid", &rc), "{P-1}");
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Prop(partition.Get(), "TYPEPARTITIONUSAGE"), "General");
    EXPECT_EQ(Prop(partition.Get(), "Usage", &rc), "");
    EXPECT_EQ(rc, FAILURE);
    // The refused copy must leave the item as it was: the text read next still shows {P-1} and
    // Internal from the first copy.
    EXPECT_EQ(CopyInto(partition.Get(), 0, K::DorvanRoutePartitionData), OBJECT_NOT_ASSIGNED);
    BSTR text;
    partition.As<IBaseAutoObject>()->ToStr(&text);
    EXPECT_NE(text.find(", PKID: {P-1}, Name: Internal"), std::string::npos) << text;
    // Finalising takes the record away while the item itself stays usable. Its text then stops at
    // the separator after which PKID and Name stood before.
    partition.As<IBaseAutoObject>()->FinalizeObject(&rc);
    partition.As<IBaseAutoObject>()->ToStr(&text);
    EXPECT_EQ(text.substr(text.size() - 2), ", ");

    // Template devices.
    auto deviceRecord = TNativeRecord<TCTIDeviceNamesIDs>::New({"{D-1}", "SEP0001"});
    auto templ = CoZelkTemplateDevice::Create();
    EXPECT_EQ(CopyInto(templ.Get(), deviceRecord->Handle(), K::ZelkTemplateDeviceData), SUCCESS);
    EXPECT_EQ(Prop(templ.Get(), "name"), "SEP0001");
    // The handle is a valid template device record, so only the kind can be the reason for the
    // refusal.
    EXPECT_EQ(CopyInto(templ.Get(), deviceRecord->Handle(), K::DorvanRoutePartitionData), FAILURE);

    // Device lines: DeviceUniqueRef outlives the record and travels with
    // a copy from a freed item.
    auto lineRecord = TNativeRecord<common::TDeviceLinesProps>::New(
        {"SEP001", "{PKID-1}", "desk", "css", "CSS", "4001", "1", "{PART-1}", "Internal"});
    auto line = CoZelkDeviceLinesProps::Create();
    // Set before the copy from the record. The value is held by the item itself, which is why the
    // copy does not overwrite it and why it can outlive the record.
    line->Set_DeviceUniqueRef("HD-7");
    EXPECT_EQ(CopyInto(line.Get(), lineRecord->Handle(), K::ZelkDevLinesPropData), SUCCESS);
    EXPECT_EQ(Prop(line.Get(), "directorynumber"), "4001");
    EXPECT_EQ(Prop(line.Get(), "deviceuniqueref"), "HD-7");
    EXPECT_EQ(Prop(line.Get(), "LineNumber", &rc), "");
    EXPECT_EQ(rc, FAILURE);
    // Its keys, and a key value read through them.
    ComPtr<IKeyCollection> keys;
    line.As<IKeyManager>()->GetAllKeys(keys.Put(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    ASSERT_TRUE(keys);
    // The same number of keys is expected of this class through the library in
    // EveryDataItemCoclassIsCreatable, so a change to its keys has to be made in both places.
    EXPECT_EQ(Count(keys.Get()), 10);
    BSTR key;
    line.As<IKeyManager>()->GetKeyValue("PartitionName", &key, &rc);
    EXPECT_EQ(key, "Internal");
    // The opposite direction: the item writes into a record the caller has already made. Key,
    // number and partition come from the line record, the reference HD-7 from the item itself, so
    // the device record joins both sources.
    auto device = TNativeRecord<TDeviceEx>::New();
    line.As<IDataItem>()->CopyTo(device->Handle(), K::ZelkDeviceData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(device->Value.DeviceID, "{PKID-1}");
    EXPECT_EQ(device->Value.DirectoryNumber, "4001");
    EXPECT_EQ(device->Value.PartitionID, "{PART-1}");
    EXPECT_EQ(device->Value.DeviceUniqueRef, "HD-7");

    // From a hunt-device record: key, number, partition and reference; an
    // empty sync identifier empties the key, the line's other fields stay.
    {
        using Traits = THuntDeviceDetails::Traits;
        constexpr uint16_t type = THuntDeviceDetails::kRecordType;
        auto hunt = THuntDeviceDetails::Record::New(Traits::Blank(type));
        // The hunt device's Device_Name ends up as the line's DirectoryNumber, not as its
        // DeviceName. That is why 4002 is expected as the number below while DeviceName remains
        // SEP001.
        Traits::SetText(hunt->Value, Traits::Index(type, "Device_Name"), "4002");
        Traits::SetText(hunt->Value, Traits::Index(type, "Partition_ID"), "{PART-2}");
        Traits::SetText(hunt->Value, Traits::Index(type, "Device_Unique_Ref"), "HD-8");
        auto fromHunt = CoZelkDeviceLinesProps::Create();
        // Filled from the line record first, so that DeviceID holds {PKID-1} before the hunt
        // device is copied. Without this step an empty DeviceID would not show that the second
        // copy cleared it.
        EXPECT_EQ(CopyInto(fromHunt.Get(), lineRecord->Handle(), K::ZelkDevLinesPropData), SUCCESS);
        EXPECT_EQ(CopyInto(fromHunt.Get(), hunt->Handle(), K::HuntDeviceDetailsData), SUCCESS);
        EXPECT_EQ(Prop(fromHunt.Get(), "DeviceID"), "");
        EXPECT_EQ(Prop(fromHunt.Get(), "DirectoryNumber"), "4002");
        EXPECT_EQ(Prop(fromHunt.Get(), "PartitionID"), "{PART-2}");
        EXPECT_EQ(Prop(fromHunt.Get(), "DeviceUniqueRef"), "HD-8");
        EXPECT_EQ(Prop(fromHunt.Get(), "DeviceName"), "SEP001");
        EXPECT_EQ(CopyInto(fromHunt.Get(), hunt->Handle(), K::ZelkDeviceData), FAILURE);
    }

    // New empty records for the caller, by kind: a line record, a device
    // record, none for any other kind.
    {
        const struct {
            K Kind;
            ReturnCodes Result;
            bool LineRecord, DeviceRecord;
        } cases[] = {
            {K::ZelkDevLinesPropData, SUCCESS, true, false},
            {K::ZelkDeviceData, SUCCESS, false, true},
            {K::HuntDeviceDetailsData, INVALID_SOURCE_TYPE, false, false},
            {K::UnknownDataSourceType, INVALID_SOURCE_TYPE, false, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.Kind));
            // Starts at a value other than 0, so for a refused kind the call has to write the 0
            // itself and may not leave the caller with a number that looks like a handle.
            uint32_t instance = 77;
            rc = SUCCESS;
            line.As<IDataItem>()->CreateNewInstance(c.Kind, &instance, &rc);
            EXPECT_EQ(rc, c.Result);
            EXPECT_EQ(instance != 0, c.LineRecord || c.DeviceRecord);
            // Resolving a handle depends on the record type. The handle is looked up under both
            // types to show that the new record is of the requested one and does not answer as the
            // other.
            EXPECT_EQ(bool(TNativeRecord<common::TDeviceLinesProps>::Resolve(instance)), c.LineRecord);
            EXPECT_EQ(bool(TNativeRecord<TDeviceEx>::Resolve(instance)), c.DeviceRecord);
            if (instance == 0) continue;
            // The caller owns it: copied into, then freed.
            if (c.DeviceRecord) {
                line.As<IDataItem>()->CopyTo(instance, K::ZelkDeviceData, &rc);
                EXPECT_EQ(rc, SUCCESS);
                EXPECT_EQ(TNativeRecord<TDeviceEx>::Resolve(instance)->Value.DirectoryNumber, "4001");
            }
            // Takes over the record and lets it go at once, since the result is not kept.
            // Afterwards the handle must resolve under neither type.
            AdoptRecord(instance);
            EXPECT_FALSE(TNativeRecord<common::TDeviceLinesProps>::Resolve(instance));
            EXPECT_FALSE(TNativeRecord<TDeviceEx>::Resolve(instance));
        }
    }

    line.As<IBaseAutoObject>()->FinalizeObject(&rc);
    auto copy = CoZelkDeviceLinesProps::Create();
    // FAILURE reports that the source has no record to copy, yet the unique reference HD-7 has
    // arrived. A caller may not take this code to mean that the target is unchanged.
    EXPECT_EQ(CopyInto(copy.Get(), HandleOf(line.Get()), K::NativeDataItem), FAILURE);
    EXPECT_EQ(Prop(copy.Get(), "DeviceUniqueRef"), "HD-7");
    EXPECT_EQ(Prop(copy.Get(), "DeviceName"), "");
}

// Tests in this fixture create their objects through Front(), by class or programmatic identifier,
// where the tests above use the linked Co classes directly. They therefore also cover registration
// and access to properties by name.
class LibrarySyncTest : public RegisteredLibrary {};

// Every data-item coclass of the library, by class identifier (as
// published) and by programmatic identifier; two creations give two objects.
TEST_F(LibrarySyncTest, EveryDataItemCoclassIsCreatable)
{
    // The order counts: it is compared with the class table at the end of the test. A new data
    // item has to be entered at the position it has there, and the number checked below raised
    // with it.
    const std::vector<std::pair<const char*, const char*>> items = {
        {"AgentDetails", "{DB3E7DC0-F7ED-4738-8BAD-A2F5FF049B5A}"},
        {"Configuration", "{4FA7F8CC-1A25-426F-A7CA-D9687F078937}"},
        {"HuntDeviceDetails", "{7DD96037-5E4E-40E9-BB42-A5B3B50265B3}"},
        {"EnvironmentProperty", "{36DCB82A-E773-4C82-BA87-1E219C2512F7}"},
        {"DefaultDetails", "{5B023592-1664-4597-8CDD-CADC8C63DAD8}"},
        {"ExtSourceProp", "{FD2FB14C-1064-49D5-AE3F-99BE47D1A95A}"},
        {"ExtSourceMapping", "{9DB1AAE8-D325-413E-BCE7-780751CE65AB}"},
        {"ExtSourceDetails", "{2BAD27E7-62D0-496D-B789-D2F4BC8B8F1D}"},
        {"ExtSourceRuleHeader", "{1665AFA2-E922-4A8E-8017-9374310D8D21}"},
        {"ExtSourceRuleGroup", "{0CD7DE5E-3E4E-407C-8833-842E029471E7}"},
        {"QueueDetails", "{655A2A5A-09EB-4BAB-8477-7C88A73BDEE2}"},
        {"FilterItemDetails", "{AA370653-EC01-4C5F-98F3-552A03799979}"},
        {"QueueOverflowDetails", "{B96606B9-EFE2-4173-9368-1FB2550DC62A}"},
        {"QueueConfigurationItems", "{3482B03A-9969-4C20-B487-E452B5D1A033}"},
        {"BHBreak", "{599F9C59-A214-487D-BE78-F1EBA9F80047}"},
        {"BHBreakItem", "{764477B2-F2FF-4921-A191-CC0C753E960A}"},
        {"BHBreaksConfigurationItems", "{46B0E7D3-F39A-4A49-BE1F-F7DE538CA885}"},
        {"BHBreakDetails", "{D01D60E5-F6BE-4C7B-91B1-E33CD2944F6B}"},
        {"ServerControlData", "{560D37A4-C398-4E88-827D-A0B792749DC0}"},
        {"QuarnServerRegistrySettings", "{96E79537-E6B7-45E1-A97B-B314111BB697}"},
        {"ServerProperty", "{7D6C9BB3-28A8-439C-988E-1D89D4D0AF35}"},
        {"ZelkConnectionData", "{79F98AC4-57AA-4B06-BD34-362541E9BB7A}"},
        {"ZelkDeviceSyncData", "{6BF02080-2F46-47CF-937E-32943B3B5C7E}"},
        {"ZelkTemplateDevice", "{61E24C6C-537A-4E54-B47C-ADFF27DF10BA}"},
        {"RegistryKey", "{42942BD1-4AF5-4CE1-A168-3D9E2CE5CEED}"},
        {"DirectoryGroupDetails", "{31119D72-A673-49A4-92A9-EB1A6665209D}"},
        {"ReasonCodeDetails", "{1D7200C1-F391-4F57-85AA-EFBA9E5EA297}"},
        {"QuarnServerStatistics", "{C1ACA4EC-12C3-4089-A293-BF006DF70828}"},
        {"QuarnUlmetraStatistics", "{7CDF7559-2E66-4441-9642-575664680B8B}"},
        {"DirectoryGroupAllocation", "{DFF3A396-7BB1-4897-9213-2033EB5978E6}"},
        {"AgentTeamConfiguration", "{886D092B-BC54-4F6F-BB66-DFBBF3E17341}"},
        {"ExtSourceRuleItem", "{F4B45316-7981-4DF2-AD65-31A04BDB61D5}"},
        {"ExtSourceTeamConfig", "{B6BB90CD-30AE-45CB-A82E-2726A6D0E894}"},
        {"ZelkSyncReport", "{D8262DF9-1299-4CFD-985F-125EF32EE2DD}"},
        {"DorvanRoutePartition", "{C43C9CD3-7206-493B-8EF4-4A5993C6DD56}"},
        {"ZelkDeviceLinesProps", "{C4F8507E-2E42-4272-BEAB-2200BA91A4AE}"},
    };
    ASSERT_EQ(items.size(), 36u);
    for (const auto& [name, guid] : items) {
        SCOPED_TRACE(name);
        com::CLSID published;
        ASSERT_TRUE(com::StringToGuid(guid, published));
        com::CLSID clsid;
        ASSERT_EQ(Front().CLSIDFromProgID(std::string("Izzarde.") + name, clsid), com::S_OK);
        EXPECT_EQ(clsid, published);
        ComPtr<IDispatch> byName;
        ASSERT_EQ(Front().CreateByProgID(std::string("Izzarde.") + name, byName), com::S_OK);
        ComPtr<IUnknown> first;
        ASSERT_EQ(Front().CreateInstance(published, IDataItem::IID_, reinterpret_cast<void**>(first.Put())),
                  com::S_OK);
        // Under COM rules only the IUnknown pointers of two objects may be compared for identity,
        // so both sides are asked for IUnknown first.
        EXPECT_NE(first.As<IUnknown>().Get(), byName.As<IUnknown>().Get());
        VARIANT_BOOL initialized = 0;
        first.As<IBaseAutoObject>()->Get_Initialized(&initialized);
        EXPECT_EQ(initialized, -1);

        // Each answers the data-item base's comparer and key manager; the
        // two classes that name their keys give them, every other answers
        // NOT_IMPLEMENTED.
        EXPECT_TRUE(first.As<IPropertyComparer>() && first.As<IObjectComparer>());
        auto manager = first.As<IKeyManager>();
        ASSERT_TRUE(manager);
        const std::string_view n = name;
        // Eight keys for hunt devices, ten for device lines and 0 for the rest. The 0 stands for
        // NOT_IMPLEMENTED and for a key collection that may be missing, which is why the count
        // below tests the pointer first.
        const int32_t ownKeys = n == "HuntDeviceDetails" ? 8 : n == "ZelkDeviceLinesProps" ? 10 : 0;
        ComPtr<IKeyCollection> keys;
        ReturnCodes rc = EXCEPTION_ERROR;
        manager->GetAllKeys(keys.Put(), &rc);
        EXPECT_EQ(rc, ownKeys ? SUCCESS : NOT_IMPLEMENTED);
        EXPECT_EQ(keys ? Count(keys.Get()) : 0, ownKeys);
    }

    // The class table registers them once each, together and in this order,
    // each with its constructor.
    std::vector<std::string> registered;
    // The table also holds classes that are not data items. They have a negative index and are
    // passed over, so the names collected here keep the table's own order.
    for (const TCoclassInfo& row : CoclassTable()) {
        if (DataItemCoclassIndex(row.Name) < 0) continue;
        EXPECT_NE(row.New, nullptr) << row.Name;
        EXPECT_EQ(row.Clsid, DataItemClsid(row.Name)) << row.Name;
        registered.push_back(row.Name);
    }
    std::vector<std::string> expected;
    for (const auto& item : items) expected.push_back(item.first);
    // Comparing the whole lists finds a missing, doubled or misplaced entry at once, which a
    // lookup of each single name would not.
    EXPECT_EQ(registered, expected);
}

// Through the library: a route partition's and a template device's
// properties are their keys; a copy from an item whose record is gone runs
// the record copy without a source, which the route partition answers with
// OBJECT_NOT_ASSIGNED and the template device with FAILURE, changing
// nothing; a property of the record asked for by name without the record,
// and a copy into an item without it, answer EXCEPTION_ERROR; a name that is
// none FAILURE.
TEST_F(LibrarySyncTest, PbxLookupItemsByKeyAndCopiedFromAnItemWithoutItsRecord)
{
    // Both classes go through the same steps and differ only in the code for a source without its
    // record, so that code is the second half of the pair.
    for (const auto& [progId, withoutRecord] : {std::pair{"Izzarde.DorvanRoutePartition", OBJECT_NOT_ASSIGNED},
                                                std::pair{"Izzarde.ZelkTemplateDevice", FAILURE}}) {
        SCOPED_TRACE(progId);
        ComPtr<IDispatch> from, to;
        ASSERT_EQ(Front().CreateByProgID(progId, from), com::S_OK);
        ASSERT_EQ(Front().CreateByProgID(progId, to), com::S_OK);
        ASSERT_TRUE(TFrontEnd::Put(from.Get(), "PKID", "{P-9}").Ok());
        ASSERT_TRUE(TFrontEnd::Put(from.Get(), "Name", "Internal").Ok());
        BSTR key;
        ReturnCodes rc = FAILURE;
        from.As<IKeyManager>()->GetKeyValue("pkid", &key, &rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(key, "{P-9}");

        EXPECT_EQ(CopyInto(to.Get(), HandleOf(from.Get()), K::NativeDataItem), SUCCESS);
        EXPECT_EQ(TFrontEnd::Get(to.Get(), "Name").Value.Bstr(), "Internal");
        // A value different from the source's Internal, so that a copy which fails but still
        // writes would be noticed.
        ASSERT_TRUE(TFrontEnd::Put(to.Get(), "Name", "Kept").Ok());
        from.As<IBaseAutoObject>()->FinalizeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        EXPECT_EQ(CopyInto(to.Get(), HandleOf(from.Get()), K::NativeDataItem), withoutRecord);
        EXPECT_EQ(TFrontEnd::Get(to.Get(), "Name").Value.Bstr(), "Kept");

        // Without the record a known name gives EXCEPTION_ERROR, and an unknown one such as Usage
        // still gives FAILURE. The two codes let a caller tell a lost record from a wrong name.
        EXPECT_EQ(Prop(from.Get(), "name", &rc), "");
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        Prop(from.Get(), "Usage", &rc);
        EXPECT_EQ(rc, FAILURE);
        // Nor can an item without its record be copied into.
        ComPtr<IDispatch> live;
        ASSERT_EQ(Front().CreateByProgID(progId, live), com::S_OK);
        EXPECT_EQ(CopyInto(from.Get(), HandleOf(live.Get()), K::NativeDataItem), EXCEPTION_ERROR);
    }

    // A device line copied into one without its record: the record copy
    // fails, the line's own unique reference still comes.
    ComPtr<IDispatch> line, freed;
    ASSERT_EQ(Front().CreateByProgID("Izzarde.ZelkDeviceLinesProps", line), com::S_OK);
    ASSERT_EQ(Front().CreateByProgID("Izzarde.ZelkDeviceLinesProps", freed), com::S_OK);
    ASSERT_TRUE(TFrontEnd::Put(line.Get(), "DeviceUniqueRef", "HD-3").Ok());
    ReturnCodes rc = FAILURE;
    freed.As<IBaseAutoObject>()->FinalizeObject(&rc);
    // Here the target lacks its record and the answer is EXCEPTION_ERROR; in
    // LookupItemsByNameAndTheirCopies the source lacks it and the answer is FAILURE. The unique
    // reference is taken over in both cases.
    EXPECT_EQ(CopyInto(freed.Get(), HandleOf(line.Get()), K::NativeDataItem), EXCEPTION_ERROR);
    EXPECT_EQ(TFrontEnd::Get(freed.Get(), "DeviceUniqueRef").Value.Bstr(), "HD-3");
}

// Checks that each name leads to the class identifier the code uses, and that an object made by
// that name answers property access through IDispatch.
TEST_F(LibrarySyncTest, EverySyncRequestIsCreatedByName)
{
    const std::vector<std::pair<const char*, com::CLSID>> requests = {
        {"ZelkDeviceSyncRequest", CLSID_ZelkDeviceSyncRequest},
        {"ZelkTemplateDeviceRequest", CLSID_ZelkTemplateDeviceRequest},
        {"ZelkConnectionDataRequest", CLSID_ZelkConnectionDataRequest},
        {"ZelkSyncReportRequest", CLSID_ZelkSyncReportRequest},
        {"DorvanRoutePartitionRequest", CLSID_DorvanRoutePartitionRequest},
        {"ZelkDeviceLinesPropsRequest", CLSID_ZelkDeviceLinesPropsRequest},
    };
    for (const auto& [name, id] : requests) {
        SCOPED_TRACE(name);
        com::CLSID clsid;
        ASSERT_EQ(Front().CLSIDFromProgID(std::string("Izzarde.") + name, clsid), com::S_OK);
        EXPECT_EQ(clsid, id);
        ComPtr<IDispatch> request;
        ASSERT_EQ(Front().CreateByProgID(std::string("Izzarde.") + name, request), com::S_OK);
        // Only the success of the call is checked. Four of the six requests start without an item,
        // so nothing can be expected of the value here; the device synchronisation request's item
        // is looked into separately below.
        EXPECT_TRUE(TFrontEnd::Get(request.Get(), "RequestItem").Ok());
    }
    // The device synchronisation request's item holds its two lists.
    ComPtr<IDispatch> request;
    ASSERT_EQ(Front().CreateByProgID("Izzarde.ZelkDeviceSyncRequest", request), com::S_OK);
    auto item = ComPtr<IUnknown>(TFrontEnd::Get(request.Get(), "RequestItem").Value.Unknown()).As<IDispatch>();
    ASSERT_TRUE(item);
    EXPECT_TRUE(ComPtr<IUnknown>(TFrontEnd::Get(item.Get(), "NewDevices").Value.Unknown()).As<IResponse>());
}

// A device synchronisation request without a current item cannot file a
// hunt device: the exception record in the run file of the library the front
// end loads names the routine, its step and its module, the library's for a
// hunt device record, the request's own ("R") for a hunt device item.
TEST_F(LibrarySyncTest, HuntDevicesWithoutACurrentItemAreRecordedUnderTheirModule)
{
    // The library keeps its run file in "Log/" under its folder (BRENVO_HOME
    // when set), as it found that folder at its first record.
    const char* home = getenv("BRENVO_HOME");
    // Has to come to the same folder as the library does, or the test reads the wrong file. An
    // empty BRENVO_HOME counts as not set, and the folder is then the library's path without its
    // file name.
    const std::filesystem::path runFile =
        (home && *home ? std::filesystem::path(home) : std::filesystem::path(IZZARDE_LIBRARY).parent_path()) / "Log" /
        "izzarderun.log";
    std::error_code ec;
    // The size before the two feeds marks where the new records begin, so entries left by earlier
    // runs cannot satisfy the search. A file that does not exist yet counts as 0, and everything
    // in it is then new.
    const auto before = std::filesystem::exists(runFile, ec) ? std::filesystem::file_size(runFile, ec) : 0;

    ComPtr<IDispatch> request, device;
    ASSERT_EQ(Front().CreateByProgID("Izzarde.ZelkDeviceSyncRequest", request), com::S_OK);
    ASSERT_EQ(Front().CreateByProgID("Izzarde.HuntDeviceDetails", device), com::S_OK);
    ReturnCodes rc = FAILURE;
    // Removes the item the request was made with. The result is asserted because the feeds below
    // would otherwise find an item and leave no exception record.
    ComPtr<IUnknown>(request.Get()).As<ICollection>()->Clear(&rc);
    ASSERT_EQ(rc, SUCCESS);
    uint32_t record = 0;
    // Fetches the record inside the item, while HandleOf gives the item itself. The two handles
    // lead the request into two different routines, each of which must leave its own entry.
    ComPtr<IUnknown>(device.Get()).As<IDataItem>()->Get_APIObject(&record);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(Feed(request.Get(), record, K::HuntDeviceDetailsData), EXCEPTION_ERROR);
    EXPECT_EQ(Feed(request.Get(), HandleOf(device.Get()), K::HuntDeviceDetailsNativeDataItem), EXCEPTION_ERROR);

    std::ifstream in(runFile, std::ios::binary);
    // The file is opened in binary mode so that this offset counts the same bytes as the size
    // taken before. The records must have reached the file by the time Feed returns, as the
    // library is still loaded while it is read.
    in.seekg(static_cast<std::streamoff>(before));
    const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Error code and subcode are searched for as one connected string, so both have to stand next
    // to each other in the same record. The subcode carries module, class, routine and step in
    // that order, and renaming the class or a routine changes the expected text.
    for (const char* subCode :
         {"\"SubCode:Izzarde-TZelkDeviceSyncRequest-TZelkDeviceSyncRequest.ProcessHuntDeviceDetailsData-120\"",
          "\"SubCode:R-TZelkDeviceSyncRequest-TZelkDeviceSyncRequest.ProcessHuntDeviceDetailsNativeDataItem-120\""})
        EXPECT_NE(added.find(std::string("\"ErrorCode:10210\",") + subCode), std::string::npos)
            << subCode << "\n" << runFile << ":\n" << added;
}

}  // namespace
}  // namespace admin::tests
