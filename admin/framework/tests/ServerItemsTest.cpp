// The server control, statistics and settings items: their properties by
// name, their defaults, and their copies from records, clients and items.
#include "admin/framework/Coclasses.h"
#include "admin/framework/ServerItems.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/framework/tests/RegistryFixture.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using com::Variant;
using testing::TFrontEnd;

// Checks the automation items for server control, statistics, registry settings and server
// properties through two routes: properties reached by name over IDispatch, and copies in which a
// 32-bit handle and a DataSourceTypes value select the source. CheckProperties drives the first
// route from tables, while HandleOf and CopyFrom serve the second. The sources are other items,
// native records, or a test client registered in the handle table. Where a test must see behind
// the interface it creates the class with NewAuto and reads its fields or Record directly. Steps
// within a test build on each other, because later checks rely on values that an earlier table run
// or copy left in the item.
class ServerItems : public RegisteredOnTempRegistry {};

// One property by name: its value on a new item, a value put, the value then read.
struct PropertyCase {
    const char* name;
    // Compared by type as well as by value, so an entry must carry the variant type the item
    // returns, not just an equal number.
    Variant initial;
    Variant put;
    // Kept apart from put because an item may normalise what it is given: Connected is put as the
    // raw boolean 5 and reads back as plain true.
    Variant readBack;
};

// Compares without conversion: a signed 5 and an unsigned 5 differ, which is how the tables pin
// down the type of each property.
bool Same(const Variant& a, const Variant& b)
{
    if (a.Type() != b.Type()) return false;
    switch (a.Type()) {
    case com::VT_BSTR:
        return a.Bstr() == b.Bstr();
    case com::VT_BOOL:
        return a.BoolVal() == b.BoolVal();
    case com::VT_UI4:
        return a.UI4() == b.UI4();
    // Everything that is not a string, boolean or unsigned value is read as a signed integer, so a
    // table that uses a further variant type needs its own case above.
    default:
        return a.I4() == b.I4();
    }
}

// Each row is read, put and read again before the next row starts. A put that spilled into a
// property further down the table would therefore show up as a wrong initial value there. The item
// is left holding the put values, and some tests go on to use them.
void CheckProperties(IDispatch* item, const std::vector<PropertyCase>& cases)
{
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = TFrontEnd::Get(item, c.name);
        // A failed read leaves no value worth comparing, so the check stops here. The assertion
        // returns from this helper only; the calling test carries on.
        ASSERT_EQ(got.hr, com::S_OK);
        EXPECT_TRUE(Same(got.Value, c.initial));
        EXPECT_EQ(TFrontEnd::Put(item, c.name, c.put).hr, com::S_OK);
        got = TFrontEnd::Get(item, c.name);
        ASSERT_EQ(got.hr, com::S_OK);
        EXPECT_TRUE(Same(got.Value, c.readBack));
    }
}

template <class Itf>
uint32_t HandleOf(const ComPtr<Itf>& item)
{
    // Stays 0 if the call writes nothing, and the HRESULT is not looked at, so a failed lookup
    // reaches the copy as handle 0.
    uint32_t h = 0;
    item.template As<IBaseAutoObject>()->Get_NativeObject(&h);
    return h;
}

// A copy reports on two levels: the HRESULT must be S_OK even when the copy is refused, and the
// outcome itself comes back in rc, which is what the tests compare.
template <class Itf>
ReturnCodes CopyFrom(const ComPtr<Itf>& item, uint32_t source, DataSourceTypes kind)
{
    // Starts as a code that no caller here expects, so an item that forgets to write its result
    // cannot pass for SUCCESS or FAILURE.
    ReturnCodes rc = NOT_IMPLEMENTED;
    EXPECT_EQ(item.template As<IDataItem>()->CopyFrom(source, kind, &rc), com::S_OK);
    return rc;
}

// A service-port client as the statistics item reads it.
class TStatisticsStandIn : public com::THandleTarget, public IServerStatisticsSource {
public:
    // The table hands out the number by which a copy finds this object, so the client can be used
    // as a source as soon as it is constructed.
    TStatisticsStandIn() { handle_ = com::THandleTable::Instance().Add(this); }
    bool TryAddRef() noexcept override
    {
        ++count_;
        return true;
    }
    // Only counts and does not delete at zero, because the test owns the client as a local
    // variable.
    void ReleaseRef() noexcept override { --count_; }
    // Takes the handle out of the table before the object's storage goes, so that a later lookup
    // cannot reach a dead client.
    ~TStatisticsStandIn() override { com::THandleTable::Instance().Remove(handle_); }
    bool CTIDriverActive() const override { return true; }
    // The one flag that differs from the other three, so a copy that swapped it with one of them
    // would be noticed.
    bool StaticDBActive() const override { return false; }
    bool DynamicDBActive() const override { return true; }
    bool CommsActive() const override { return true; }
    // 12 here and 3 console users differ from each other and from the -1 of a new item, so a
    // missed or crossed counter shows.
    int32_t ActiveCalls() const override { return 12; }
    int32_t ActiveConsoleUsers() const override { return 3; }
    std::string EventDataStr() const override { return "Obrantis 9.1"; }
    uint32_t Handle() const { return handle_; }

private:
    std::atomic<int> count_{1};
    uint32_t handle_ = 0;
};

TEST_F(ServerItems, OwnValueItemsByName)
{
    auto control = CoServerControlData::Create();
    // The status and port numbers that start at -1 can be told from a real 0, while the action and
    // ServiceStatus start at 0. The Connected row shows that a nonzero boolean other than the
    // usual true value is accepted and normalised.
    CheckProperties(control.As<IDispatch>().Get(),
                    {{"ServerControlAction", Variant(0), Variant(9), Variant(9)},
                     {"ServerStatus", Variant(-1), Variant(1234), Variant(1234)},
                     {"ServiceStatus", Variant(0), Variant(4), Variant(4)},
                     {"ServerName", Variant(""), Variant("pbx-host"), Variant("pbx-host")},
                     {"ServerPort", Variant(-1), Variant(5001), Variant(5001)},
                     {"ServiceName", Variant(""), Variant("Obrantis"), Variant("Obrantis")},
                     {"ServicePort", Variant(-1), Variant(5002), Variant(5002)},
                     {"Connected", Variant::Bool(false), Variant::FromVariantBool(5), Variant::Bool(true)}});
    auto stats = CoQuarnServerStatistics::Create();
    CheckProperties(stats.As<IDispatch>().Get(),
                    {{"CTIDriverActive", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"StaticDBActive", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"DynamicDBActive", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"CommsActive", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"DRTDActiveCalls", Variant(-1), Variant(7), Variant(7)},
                     {"ActiveConsoleUsers", Variant(-1), Variant(2), Variant(2)},
                     {"VersionInfo", Variant(""), Variant("9.0"), Variant("9.0")}});

    // The control item copies nothing in and nothing out.
    for (DataSourceTypes kind : {DataSourceTypes::NativeDataItem, DataSourceTypes::QuarnServerStatisticsData,
                                 DataSourceTypes::QuarnServerRegSettingsData}) {
        // The source is a live statistics item, so the refusal comes from the control item and not
        // from a dead handle.
        EXPECT_EQ(CopyFrom(control, HandleOf(stats), kind), FAILURE);
        // Set to the opposite of the expected result, so FAILURE must have been written by CopyTo.
        ReturnCodes rc = SUCCESS;
        control.As<IDataItem>()->CopyTo(HandleOf(stats), kind, &rc);
        EXPECT_EQ(rc, FAILURE);
    }
    // The name put by CheckProperties is still there after six refused copies, three in and three
    // out.
    EXPECT_EQ(TFrontEnd::Get(control.As<IDispatch>().Get(), "ServerName").Value.Bstr(), "pbx-host");
}

TEST_F(ServerItems, StatisticsCopiesKeepWhatTheOtherCopyBrought)
{
    TStatisticsStandIn client;
    auto stats = NewAuto<TQuarnServerStatistics>();
    // Both pointers refer to one object: the class pointer reads the fields, the interface pointer
    // is what CopyFrom needs.
    auto item = ComPtr<IQuarnServerStatistics>(stats.Get());
    TLogRecorder::Instance().Take();
    EXPECT_EQ(CopyFrom(item, 0, DataSourceTypes::QuarnServerStatisticsData), FAILURE);
    EXPECT_EQ(stats->DRTDActiveCalls, -1);

    // A marker that differs from the client's own version text, so a statistics copy that also
    // fetched the version would overwrite it visibly.
    stats->VersionInfo = "earlier";
    EXPECT_EQ(CopyFrom(item, client.Handle(), DataSourceTypes::QuarnServerStatisticsData), SUCCESS);
    EXPECT_TRUE(stats->CTIDriverActive);
    EXPECT_FALSE(stats->StaticDBActive);
    EXPECT_TRUE(stats->DynamicDBActive && stats->CommsActive);
    EXPECT_EQ(stats->DRTDActiveCalls, 12);
    EXPECT_EQ(stats->ActiveConsoleUsers, 3);
    EXPECT_EQ(stats->VersionInfo, "earlier");  // the statistics copy leaves the version
    // Moved away from the client's 12, so a version copy that refreshed the counters as well would
    // bring 12 back.
    stats->DRTDActiveCalls = 40;
    EXPECT_EQ(CopyFrom(item, client.Handle(), DataSourceTypes::VersionInfoData), SUCCESS);
    EXPECT_EQ(stats->VersionInfo, "Obrantis 9.1");
    EXPECT_EQ(stats->DRTDActiveCalls, 40);  // and the version copy the counters

    auto other = NewAuto<TQuarnServerStatistics>();
    // An item-to-item copy takes counters and version together. The 40 checked below exists only
    // in stats, which shows that the values come from the item and not from the client behind it.
    EXPECT_EQ(CopyFrom(ComPtr<IQuarnServerStatistics>(other.Get()), stats->NativeObject(),
                       DataSourceTypes::NativeDataItem),
              SUCCESS);
    EXPECT_EQ(other->VersionInfo, "Obrantis 9.1");
    EXPECT_EQ(other->DRTDActiveCalls, 40);
    EXPECT_TRUE(other->CommsActive);

    // A handle of something else: nothing copied.
    auto control = CoServerControlData::Create();
    auto fresh = NewAuto<TQuarnServerStatistics>();
    auto freshItem = ComPtr<IQuarnServerStatistics>(fresh.Get());
    EXPECT_EQ(CopyFrom(freshItem, HandleOf(control), DataSourceTypes::QuarnServerStatisticsData), FAILURE);
    EXPECT_EQ(CopyFrom(freshItem, HandleOf(control), DataSourceTypes::NativeDataItem), FAILURE);
    // The kind decides what the handle must refer to: this same handle was a good source as
    // NativeDataItem, but a version copy wants a client and refuses an item.
    EXPECT_EQ(CopyFrom(freshItem, stats->NativeObject(), DataSourceTypes::VersionInfoData), FAILURE);
    // Three refused copies leave the values of a new item, so a refusal does not reset or
    // half-fill the target.
    EXPECT_EQ(fresh->DRTDActiveCalls, -1);
    EXPECT_EQ(fresh->VersionInfo, "");
}

TEST_F(ServerItems, RecordItemsHaveTheirRecordOnlyWhileInitialised)
{
    auto ulmetra = CoQuarnUlmetraStatistics::Create();
    ComPtr<IDispatch> d = ulmetra.As<IDispatch>();
    // ActiveSources is put as 0xFFFFFFFF to show that the whole unsigned range survives the round
    // trip and does not come back as a signed -1.
    CheckProperties(d.Get(), {{"StaticDBStatus", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                              {"DynamicDBStatus", Variant::Bool(false), Variant::FromVariantBool(2),
                               Variant::Bool(true)},
                              {"PrimaryMSIState", Variant(0), Variant(7), Variant(7)},
                              {"ActiveSources", Variant(0u), Variant(0xFFFFFFFFu), Variant(0xFFFFFFFFu)},
                              {"ActiveSynchSources", Variant(0u), Variant(5u), Variant(5u)}});
    // Nonzero beforehand, so the 0 expected below must have been written by the call.
    uint32_t api = 1;
    ulmetra.As<IDataItem>()->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);

    ReturnCodes rc = FAILURE;
    ulmetra.As<IBaseAutoObject>()->FinalizeObject(&rc);
    // The item itself is still alive, held by d and ulmetra. Reads and writes fail because
    // finalising took away the record behind the properties, and they must report that instead of
    // returning a default.
    EXPECT_NE(TFrontEnd::Get(d.Get(), "ActiveSources").hr, com::S_OK);
    EXPECT_NE(TFrontEnd::Put(d.Get(), "ActiveSources", Variant(1u)).hr, com::S_OK);

    auto settings = CoQuarnServerRegistrySettings::Create();
    auto property = CoServerProperty::Create();
    // The common base interface lets two unrelated item types share the loop. The raw pointers own
    // nothing; settings and property keep the items alive.
    for (IUnknown* item : {static_cast<IUnknown*>(settings.Get()), static_cast<IUnknown*>(property.Get())}) {
        auto base = ComPtr<IUnknown>(item).As<IBaseAutoObject>();
        base->FinalizeObject(&rc);
    }
    EXPECT_NE(TFrontEnd::Get(settings.As<IDispatch>().Get(), "RuntimeLoggingFileName").hr, com::S_OK);
    EXPECT_NE(TFrontEnd::Get(property.As<IDispatch>().Get(), "PropertyValue").hr, com::S_OK);
}

TEST_F(ServerItems, DirectoryServiceStatisticsFromItsRecord)
{
    auto record = TNativeRecord<common::TRealtimeGlobalStatisEvent>::New();
    record->Value.StaticDBStatus = 1;
    record->Value.PrimaryMSIState = 4;
    // Nonzero in the source on purpose: the matching counter in the item must still be 0 after the
    // copy, which shows that the record is not copied as a whole.
    record->Value.ActivityCounters[3] = 99;
    record->Value.ActiveSources = 2;
    record->Value.ActiveSynchSources = 1;
    auto item = NewAuto<TQuarnUlmetraStatistics>();
    auto itf = ComPtr<IQuarnUlmetraStatistics>(item.Get());
    EXPECT_EQ(CopyFrom(itf, record->Handle(), DataSourceTypes::QuarnUlmetraStatisticsData), SUCCESS);
    EXPECT_EQ(item->Record->StaticDBStatus, 1);
    EXPECT_EQ(item->Record->PrimaryMSIState, 4);
    EXPECT_EQ(item->Record->ActiveSources, 2u);
    EXPECT_EQ(item->Record->ActiveSynchSources, 1u);
    EXPECT_EQ(item->Record->ActivityCounters[3], 0);  // the item reaches five fields only

    auto other = NewAuto<TQuarnUlmetraStatistics>();
    auto otherItf = ComPtr<IQuarnUlmetraStatistics>(other.Get());
    EXPECT_EQ(CopyFrom(otherItf, item->NativeObject(), DataSourceTypes::NativeDataItem), SUCCESS);
    EXPECT_EQ(other->Record->PrimaryMSIState, 4);
    // A record of another type, and a freed record: nothing.
    auto wrong = TNativeRecord<common::TServerPropertyEvent>::New();
    // The handle is live but its record has another type, so the copy must check what it finds and
    // not only that it finds something.
    EXPECT_EQ(CopyFrom(otherItf, wrong->Handle(), DataSourceTypes::QuarnUlmetraStatisticsData), FAILURE);
    // Saved first, because the number cannot be asked for once the record has been released.
    const uint32_t stale = record->Handle();
    record.Reset();
    wrong.Reset();
    // Replaces the 4 that the earlier copy brought. The freed record also held 4, so a copy that
    // still reached it would turn this 0 back into 4.
    other->Record->PrimaryMSIState = 0;
    EXPECT_EQ(CopyFrom(otherItf, stale, DataSourceTypes::QuarnUlmetraStatisticsData), FAILURE);
    EXPECT_EQ(other->Record->PrimaryMSIState, 0);
}

TEST_F(ServerItems, RegistrySettingsCopiedOutChangeOnlyTheLoggingSettings)
{
    auto config = TNativeRecord<common::TServiceConfigurationFields>::New();
    // A reference into the record, so what CopyTo later writes through the handle is seen in c
    // without fetching it again.
    auto& c = config->Value;
    c.CTDriverName = "ctdrv.dll";
    c.ServerName = "pbx1";
    c.ServerPortNo = 5001;
    c.ServicePortNo = 5002;
    c.CalendarServerName = "cal";
    c.LoggingFileName = "server.log";
    c.RouterProcess = true;
    c.LoggingNoOfFiles = 5;
    // A copy by value, taken before the item touches anything. It serves first as the expected
    // content of the item and later as the base of the expected result.
    const common::TServiceConfigurationFields before = c;

    auto item = NewAuto<TQuarnServerRegistrySettings>();
    auto itf = ComPtr<IQuarnServerRegistrySettings>(item.Get());
    EXPECT_EQ(CopyFrom(itf, config->Handle(), DataSourceTypes::QuarnServerRegSettingsData), SUCCESS);
    EXPECT_EQ(*item->Record, before);  // every field in, those without a property too
    ComPtr<IDispatch> d = itf.As<IDispatch>();
    // The first column holds the copied record's values, not those of a new item: the file name,
    // the router switch and the 5 files come from config. The puts change only the item's record;
    // config stays as it was until CopyTo.
    CheckProperties(d.Get(),
                    {{"RuntimeLoggingFileName", Variant("server.log"), Variant("new.log"), Variant("new.log")},
                     {"RuntimeLoggingMainProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingRouterProcess", Variant::Bool(true), Variant::Bool(false), Variant::Bool(false)},
                     {"RuntimeLoggingDatabaseProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingCommsProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingCTIFeed", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingRecordProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingCalendarProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingXMLProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"RuntimeLoggingPSProcess", Variant::Bool(false), Variant::Bool(true), Variant::Bool(true)},
                     {"ServiceRuntimeLoggingFileName", Variant(""), Variant("svc.log"), Variant("svc.log")},
                     {"RuntimeLoggingTraceNoOfFiles", Variant(5u), Variant(7u), Variant(7u)},
                     {"RuntimeLoggingTraceLinesPerFile", Variant(0u), Variant(0xFFFFFFFFu), Variant(0xFFFFFFFFu)}});
    // Each switch is its own field.
    EXPECT_TRUE(item->Record->MessagingProcess && item->Record->PresenceManagement && item->Record->CalendarProcess);

    ReturnCodes rc = FAILURE;
    itf.As<IDataItem>()->CopyTo(config->Handle(), DataSourceTypes::QuarnServerRegSettingsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    // Starting from the snapshot means that each field not named below is expected unchanged, so a
    // setting wrongly written back fails the comparison.
    common::TServiceConfigurationFields expected = before;
    expected.LoggingFileName = "new.log";
    expected.MainProcess = expected.DatabaseProcess = expected.CommunicationsProcess = expected.CTIFeed = true;
    expected.RecordingProcess = expected.CalendarProcess = expected.MessagingProcess = true;
    expected.PresenceManagement = true;
    // The one switch that goes from true to false, which shows that cleared switches are written
    // out too and not only set ones.
    expected.RouterProcess = false;
    expected.ServiceLoggingFileName = "svc.log";
    expected.LoggingNoOfFiles = 7;
    // The property is unsigned but the field is signed, so the 0xFFFFFFFF put above is stored as
    // -1.
    expected.LoggingLinesPerFile = -1;
    EXPECT_EQ(c, expected);  // the database and connection settings stay as they were

    // rc still holds SUCCESS from the copy before, so the FAILURE checked next is newly written
    // for handle 0.
    itf.As<IDataItem>()->CopyTo(0, DataSourceTypes::QuarnServerRegSettingsData, &rc);
    EXPECT_EQ(rc, FAILURE);
    config.Reset();
}

// A copy from another item of the class runs the record copy on that
// item's record: a copy into an item whose record is gone is that copy's
// failure, recorded under its name; an item whose record is gone gives
// nothing.
TEST_F(ServerItems, RecordItemCopiesFromAnotherItemRunTheRecordCopy)
{
    struct Case {
        const char* recordCopy;
        // Four separate items per class, because finalising is done once up front and the live
        // pair must stay usable for the last check.
        ComPtr<IDataItem> source, target, finalisedSource, finalisedTarget;
    };
    // Brings the differing results of the Create calls to one interface, so both classes fit in
    // the same list of cases.
    auto item = [](auto created) { return created.template As<IDataItem>(); };
    std::vector<Case> cases = {
        {"TQuarnServerRegistrySettings.CopyFromQuarnServerRegSettingsData",
         item(CoQuarnServerRegistrySettings::Create()), item(CoQuarnServerRegistrySettings::Create()),
         item(CoQuarnServerRegistrySettings::Create()), item(CoQuarnServerRegistrySettings::Create())},
        {"TServerProperty.CopyFromServerPropertyData", item(CoServerProperty::Create()),
         item(CoServerProperty::Create()), item(CoServerProperty::Create()), item(CoServerProperty::Create())},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.recordCopy);
        ReturnCodes rc = FAILURE;
        c.finalisedSource.As<IBaseAutoObject>()->FinalizeObject(&rc);
        c.finalisedTarget.As<IBaseAutoObject>()->FinalizeObject(&rc);

        // Emptied just before the copy, so the single record expected below can only come from it.
        ClearExceptionRecords();
        EXPECT_EQ(CopyFrom(c.finalisedTarget, HandleOf(c.source), DataSourceTypes::NativeDataItem), EXCEPTION_ERROR);
        const auto records = RecentExceptionRecords();
        // Stops the test if the count is wrong, since the lines below index the first record.
        ASSERT_EQ(records.size(), 1u);
        // The request was for NativeDataItem, yet the recorded name is that of the record copy,
        // which shows that the one runs through the other.
        EXPECT_EQ(records[0].Text, c.recordCopy);
        EXPECT_EQ(records[0].ErrorNumber, 10200);
        EXPECT_EQ(records[0].Step, 120);
        EXPECT_EQ(records[0].ModuleID, "IZZARDE");

        // A missing record on the source side is a plain FAILURE, unlike the EXCEPTION_ERROR for a
        // missing record in the target. Callers can tell the two apart.
        EXPECT_EQ(CopyFrom(c.target, HandleOf(c.finalisedSource), DataSourceTypes::NativeDataItem), FAILURE);
        // The same live source and target as in the two checks above now succeed together, so each
        // refusal was due to the finalised partner.
        EXPECT_EQ(CopyFrom(c.target, HandleOf(c.source), DataSourceTypes::NativeDataItem), SUCCESS);
    }
}

TEST_F(ServerItems, ServerPropertyMapsItsTextsExactly)
{
    auto item = NewAuto<TServerProperty>();
    ComPtr<IDispatch> d = ComPtr<IServerProperty>(item.Get()).As<IDispatch>();
    struct Case {
        const char* property;
        int32_t put;
        // A pointer to member, so one loop can check whichever text field the property is stored
        // in.
        std::string common::TServerPropertyEvent::*field;
        const char* stored;
        // Differs from put where a number has no text: PropertyType 4 stores an empty text, and
        // that reads back as 0.
        int32_t readBack;
    } cases[] = {
        {"PropertyType", 2, &common::TServerPropertyEvent::Key, "Defaults", 2},
        {"PropertyType", 1, &common::TServerPropertyEvent::Key, "CT Connection", 1},
        {"PropertyType", 4, &common::TServerPropertyEvent::Key, "", 0},
        {"PropertySubType", 1, &common::TServerPropertyEvent::SubKey, "Primary", 1},
        {"PropertySubType", 0, &common::TServerPropertyEvent::SubKey, "", 0},
        {"PropertyName", 8, &common::TServerPropertyEvent::Name, "Lines Per File", 8},
        {"PropertyName", 7, &common::TServerPropertyEvent::Name, "No. of Logging Files", 7},
        {"PropertyName", 9, &common::TServerPropertyEvent::Name, "", 0},
    };
    // The order of the rows matters, as all of them work on one item. Each row that expects an
    // empty text follows one that stored a real text in the same field, so the unknown number must
    // clear the old text: PropertyType 4 has to remove "CT Connection".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.put));
        EXPECT_EQ(TFrontEnd::Put(d.Get(), c.property, Variant(c.put)).hr, com::S_OK);
        EXPECT_EQ((*item->Record).*(c.field), c.stored);
        EXPECT_EQ(TFrontEnd::Get(d.Get(), c.property).Value.I4(), c.readBack);
    }
    EXPECT_EQ(TFrontEnd::Put(d.Get(), "PropertyValue", "20000").hr, com::S_OK);
    EXPECT_EQ(item->Record->Value, "20000");

    // Texts from elsewhere, copied as they are: one the tables do not hold reads 0.
    auto record = TNativeRecord<common::TServerPropertyEvent>::New();
    // Filled by position: key, subkey, name, value. The key differs from the known "Defaults" only
    // in its first letter, so it is kept as text but reads as type 0, while the known subkey and
    // name still read as 1.
    record->Value = {"defaults", "Primary", "Management Level", "3"};
    auto itf = ComPtr<IServerProperty>(item.Get());
    EXPECT_EQ(CopyFrom(itf, record->Handle(), DataSourceTypes::ServerPropertyData), SUCCESS);
    EXPECT_EQ(item->Record->Key, "defaults");
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "PropertyType").Value.I4(), 0);
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "PropertySubType").Value.I4(), 1);
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "PropertyName").Value.I4(), 1);
    EXPECT_EQ(TFrontEnd::Get(d.Get(), "PropertyValue").Value.Bstr(), "3");
    record.Reset();

    // Starts as a value that neither lookup below should give, so the first one must really set
    // it.
    ServerPropertyName name = ServerPropertyName::LoggingFileName;
    EXPECT_EQ(TServerProperty::StrToPropertyName("Lines Per File", name), 0);
    EXPECT_EQ(name, ServerPropertyName::LinesPerFileProperty);
    for (const char* text : {"lines Per File", "Lines per File", "LINES PER FILE", ""}) {
        // The match is exact in case, and an empty text is not a match. A miss returns -1 and also
        // overwrites the output with the unknown value, so a caller cannot count on its earlier
        // value surviving: the first pass comes in with LinesPerFileProperty and loses it.
        EXPECT_EQ(TServerProperty::StrToPropertyName(text, name), -1) << text;
        EXPECT_EQ(name, ServerPropertyName::UnknownServerPropertyName);
    }
}

}  // namespace
}  // namespace admin::tests
