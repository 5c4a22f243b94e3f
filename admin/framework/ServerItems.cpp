/*
 * Implements data items that expose server status, settings and properties through generated Get
 * and Set methods. Two items keep their values in their own members; the other three delegate to a
 * native record that InitializeObject creates and FinalizeObject resets, so their properties work
 * only between those calls. Copy routines take a numeric handle, resolve it through the shared
 * handle table and answer FAILURE when it is zero or does not resolve to the expected kind. Macros
 * produce the repetitive accessors, with small converter functions bridging interface types and
 * stored fields.
 */
#include "admin/framework/ServerItems.h"

#include <stdexcept>

namespace admin {

namespace {
// The tag passed with every exception logged here, in place of a module name of each item's own.
constexpr const char* kItemsModule = "IZZARDE";

// Looks up a handle that must stand for a record of type R. The result can be empty, so callers
// test it before they read Value.
template <class R>
com::THandleRef<TNativeRecord<R>> RecordOf(uint32_t handle)
{
    return com::THandleTable::Instance().Resolve<TNativeRecord<R>>(handle);
}

// A copy's exception (from its catch block), caught while the copy ran.
void RecordCopyFailure(const TBaseObject& item, const char* routine)
{
    // Needs to run inside a catch block, since it reads the exception being handled. Error number
    // and step match those that the other copy routines log directly.
    GlobalLogObjectException(kErrFirstOwn, 120, kItemsModule, std::current_exception(), routine, item.ClassName());
}
}  // namespace

// Own-value properties: stored and returned unchanged; booleans read -1 for
// true and store true for any non-zero value.
#define IZ_VALUE_PROPERTY(Class, Name, Type)              \
    HRESULT Class::Get_##Name(Type* Value)                \
    {                                                     \
        if (Value) *Value = Name;                         \
        return com::S_OK;                                 \
    }                                                     \
    HRESULT Class::Set_##Name(Type Value)                 \
    {                                                     \
        Name = Value;                                     \
        return com::S_OK;                                 \
    }
// Text needs its own macro because its setter takes a const reference where IZ_VALUE_PROPERTY
// takes the value. The member must carry the same name as the property, since Name serves as both.
#define IZ_TEXT_PROPERTY(Class, Name)                     \
    HRESULT Class::Get_##Name(BSTR* Value)                \
    {                                                     \
        if (Value) *Value = Name;                         \
        return com::S_OK;                                 \
    }                                                     \
    HRESULT Class::Set_##Name(const BSTR& Value)          \
    {                                                     \
        Name = Value;                                     \
        return com::S_OK;                                 \
    }
// The member is a C++ bool while the interface uses VARIANT_BOOL, so both directions convert:
// setting 5 stores true, and reading it back gives -1, not 5.
#define IZ_BOOL_PROPERTY(Class, Name)                     \
    HRESULT Class::Get_##Name(VARIANT_BOOL* Value)        \
    {                                                     \
        if (Value) *Value = com::ToVariantBool(Name);     \
        return com::S_OK;                                 \
    }                                                     \
    HRESULT Class::Set_##Name(VARIANT_BOOL Value)         \
    {                                                     \
        Name = Value != 0;                                \
        return com::S_OK;                                 \
    }

// Record properties: one field of the record each; without a record the
// call fails.
#define IZ_RECORD_PROPERTY(Class, Name, Type, Field, ToProp, ToField) \
    HRESULT Class::Get_##Name(Type* Value)                            \
    {                                                                 \
        return com::SafeCall(#Class ".Get_" #Name, [&] {              \
            auto& r = R();                                            \
            if (Value) *Value = ToProp(r.Field);                      \
        });                                                           \
    }                                                                 \
    HRESULT Class::Set_##Name(Type Value)                             \
    {                                                                 \
        return com::SafeCall(#Class ".Set_" #Name, [&] {              \
            auto& r = R();                                            \
            r.Field = ToField(Value);                                 \
        });                                                           \
    }
// R() runs before Value is tested or the field is written, so a missing record makes the call fail
// even when the caller passes a null pointer. No converter is needed because the field is already
// text.
#define IZ_RECORD_TEXT(Class, Name, Field)                            \
    HRESULT Class::Get_##Name(BSTR* Value)                            \
    {                                                                 \
        return com::SafeCall(#Class ".Get_" #Name, [&] {              \
            auto& r = R();                                            \
            if (Value) *Value = r.Field;                              \
        });                                                           \
    }                                                                 \
    HRESULT Class::Set_##Name(const BSTR& Value)                      \
    {                                                                 \
        return com::SafeCall(#Class ".Set_" #Name, [&] { R().Field = Value; }); \
    }

namespace {
// Overloaded so that one converter name serves record flags kept as bool and flags kept as a byte;
// the field's type picks the version.
VARIANT_BOOL AsVariantBool(bool v) { return com::ToVariantBool(v); }
// Any non-zero byte counts as true, so 1 and 255 both read as -1.
VARIANT_BOOL AsVariantBool(uint8_t v) { return com::ToVariantBool(v != 0); }
bool StoredBool(VARIANT_BOOL v) { return v != 0; }
// The comparison matters here: VARIANT_TRUE is -1, and a plain cast to a byte would store 255
// instead of 1.
uint8_t StoredByte(VARIANT_BOOL v) { return v != 0 ? 1 : 0; }
// The pass-through converter for fields whose type already matches the property;
// IZ_RECORD_PROPERTY expects a function in both places.
template <class T>
T Same(T v)
{
    return v;
}
// The record holds the state as a plain integer. The casts check no range, so a number outside the
// named states passes through in both directions unchanged.
CTStateType AsCTState(int32_t v) { return static_cast<CTStateType>(v); }
int32_t FromCTState(CTStateType v) { return static_cast<int32_t>(v); }
// The record keeps these counts signed while the property is unsigned. The bits are preserved: a
// stored -1 reads as 4294967295, and writing that number back stores -1 again.
uint32_t AsUnsigned(int32_t v) { return static_cast<uint32_t>(v); }
int32_t FromUnsigned(uint32_t v) { return static_cast<int32_t>(v); }
}  // namespace

// ---------------------------------------------------------------- TServerControlData

void TServerControlData::Initialize()
{
    // The base is initialised first, then the item's own fields. If the base throws, the
    // assignments below are skipped and the fields keep what they held.
    try {
        TDataItemBase::Initialize();
        ServerControlAction = ServerControlActionType::UnknownServerControlAction;
        ServerStatus = -1;
        ServiceStatus = ServiceStateType::UnknownServiceState;
        ServerName.clear();
        // A port number is never negative, so -1 cannot be mistaken for a configured port.
        ServerPort = -1;
        ServiceName.clear();
        ServicePort = -1;
        Connected = false;
    } catch (...) {
        // The method returns nothing, so this log entry is the sole sign that initialisation
        // failed.
        GlobalLogObjectException(kErrInitialize, 101, kItemsModule, std::current_exception(),
                                 "TServerControlData.Initialize", ClassName());
    }
}

// These values live in the item itself, so the properties can be read and written without a record
// and before InitializeObject. Each line yields a Get and a Set method, whose declarations must
// match the type given here.
IZ_VALUE_PROPERTY(TServerControlData, ServerControlAction, ServerControlActionType)
IZ_VALUE_PROPERTY(TServerControlData, ServerStatus, int32_t)
IZ_VALUE_PROPERTY(TServerControlData, ServiceStatus, ServiceStateType)
IZ_TEXT_PROPERTY(TServerControlData, ServerName)
IZ_VALUE_PROPERTY(TServerControlData, ServerPort, int32_t)
IZ_TEXT_PROPERTY(TServerControlData, ServiceName)
IZ_VALUE_PROPERTY(TServerControlData, ServicePort, int32_t)
IZ_BOOL_PROPERTY(TServerControlData, Connected)

// ---------------------------------------------------------------- TQuarnServerStatistics

void TQuarnServerStatistics::Initialize()
{
    try {
        TDataItemBase::Initialize();
        // All four flags start as false, so an item that was never filled looks the same as one
        // whose parts are all inactive; the counts below are what tells them apart.
        CTIDriverActive = StaticDBActive = DynamicDBActive = CommsActive = false;
        // Zero is a real count, so -1 marks that no figure has been copied in yet.
        DRTDActiveCalls = -1;
        ActiveConsoleUsers = -1;
        VersionInfo.clear();
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, kItemsModule, std::current_exception(),
                                  "TQuarnServerStatistics.Initialize", ClassName());
    }
}

IZ_BOOL_PROPERTY(TQuarnServerStatistics, CTIDriverActive)
IZ_BOOL_PROPERTY(TQuarnServerStatistics, StaticDBActive)
IZ_BOOL_PROPERTY(TQuarnServerStatistics, DynamicDBActive)
IZ_BOOL_PROPERTY(TQuarnServerStatistics, CommsActive)
IZ_VALUE_PROPERTY(TQuarnServerStatistics, DRTDActiveCalls, int32_t)
IZ_VALUE_PROPERTY(TQuarnServerStatistics, ActiveConsoleUsers, int32_t)
IZ_TEXT_PROPERTY(TQuarnServerStatistics, VersionInfo)

ReturnCodes TQuarnServerStatistics::CopyFromQuarnServerStatisticsData(uint32_t Source)
{
    // Handle 0 means no source and is turned away before the table is asked.
    if (Source == 0) return FAILURE;
    // The source is reached in two stages: the handle is resolved as a general target, then that
    // object is asked at run time whether it offers the statistics interface. A live handle of
    // another kind therefore gives FAILURE, not a wrong read.
    auto target = com::THandleTable::Instance().Resolve<com::THandleTarget>(Source);
    const auto* source = target ? dynamic_cast<const IServerStatisticsSource*>(target.Get()) : nullptr;
    if (!source) return FAILURE;
    // Fills the flags and counts and leaves VersionInfo as it was; that text comes from
    // CopyFromVersionInfoData. A caller who wants the full picture from such a source needs both
    // calls.
    CTIDriverActive = source->CTIDriverActive();
    StaticDBActive = source->StaticDBActive();
    DynamicDBActive = source->DynamicDBActive();
    CommsActive = source->CommsActive();
    DRTDActiveCalls = source->ActiveCalls();
    ActiveConsoleUsers = source->ActiveConsoleUsers();
    return SUCCESS;
}

ReturnCodes TQuarnServerStatistics::CopyFromVersionInfoData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        auto target = com::THandleTable::Instance().Resolve<com::THandleTarget>(Source);
        // The same lookup as for the statistics, because the version text is read through the same
        // interface.
        const auto* source = target ? dynamic_cast<const IServerStatisticsSource*>(target.Get()) : nullptr;
        if (!source) return FAILURE;
        // Just this text changes; flags and counts keep their values. An exception here is logged
        // and answered with EXCEPTION_ERROR.
        VersionInfo = source->EventDataStr();
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, 120, kItemsModule, std::current_exception(),
                                 "TQuarnServerStatistics.CopyFromVersionInfoData", ClassName());
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerStatistics::CopyFromNativeDataItem(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        // Here the handle must stand for another item of this class, not a statistics source, so
        // the members are read directly.
        auto source = com::THandleTable::Instance().Resolve<TQuarnServerStatistics>(Source);
        if (!source) return FAILURE;
        CTIDriverActive = source->CTIDriverActive;
        StaticDBActive = source->StaticDBActive;
        DynamicDBActive = source->DynamicDBActive;
        CommsActive = source->CommsActive;
        DRTDActiveCalls = source->DRTDActiveCalls;
        ActiveConsoleUsers = source->ActiveConsoleUsers;
        // The text goes last. Should its copy throw, the flags and counts above have already been
        // replaced and the item holds a mix of new figures and old text. A member added to the
        // class needs a line in this list too.
        VersionInfo = source->VersionInfo;
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, 120, kItemsModule, std::current_exception(),
                                 "TQuarnServerStatistics.CopyFromNativeDataItem", ClassName());
        return EXCEPTION_ERROR;
    }
}

// ---------------------------------------------------------------- record items

#define IZ_RECORD_ITEM_LIFECYCLE(Class)                                                              \
    HRESULT Class::InitializeObject(ReturnCodes* RetVal)                                             \
    {                                                                                                \
        ReturnCodes rc = FAILURE;                                                                    \
        int32_t step = 101;                                                                          \
        try {                                                                                        \
            Record.Create();                                                                         \
            step = 110;                                                                              \
            const HRESULT hr = TDataItemBase::InitializeObject(&rc);                                 \
            if (com::Failed(hr)) throw com::EOleException(hr, "InitializeObject failed");            \
        } catch (...) {                                                                              \
            GlobalLogObjectException(kErrInitializeObject, step, kItemsModule, std::current_exception(), \
                                     #Class ".InitializeObject", ClassName());                       \
            rc = EXCEPTION_ERROR;                                                                    \
        }                                                                                            \
        if (RetVal) *RetVal = rc;                                                                    \
        return com::S_OK;                                                                            \
    }                                                                                                \
    HRESULT Class::FinalizeObject(ReturnCodes* RetVal)                                               \
    {                                                                                                \
        ReturnCodes rc = FAILURE;                                                                    \
        int32_t step = 101;                                                                          \
        try {                                                                                        \
            Record.Reset();                                                                          \
            step = 110;                                                                              \
            const HRESULT hr = TDataItemBase::FinalizeObject(&rc);                                   \
            if (com::Failed(hr)) throw com::EOleException(hr, "FinalizeObject failed");              \
        } catch (...) {                                                                              \
            GlobalLogObjectException(kErrFinalizeObject, step, kItemsModule, std::current_exception(), \
                                     #Class ".FinalizeObject", ClassName());                         \
            rc = EXCEPTION_ERROR;                                                                    \
        }                                                                                            \
        if (RetVal) *RetVal = rc;                                                                    \
        return com::S_OK;                                                                            \
    }                                                                                                \
    void Class::Initialize()                                                                         \
    {                                                                                                \
        try {                                                                                        \
            TDataItemBase::Initialize();                                                             \
        } catch (...) {                                                                              \
            GlobalLogObjectException(kErrInitialize, 101, kItemsModule, std::current_exception(),    \
                                     #Class ".Initialize", ClassName());                             \
        }                                                                                            \
    }

// ---------------------------------------------------------------- TQuarnUlmetraStatistics

IZ_RECORD_ITEM_LIFECYCLE(TQuarnUlmetraStatistics)

common::TRealtimeGlobalStatisEvent& TQuarnUlmetraStatistics::R()
{
    // The record exists from the start of InitializeObject, which creates it before calling the
    // base, until FinalizeObject, which resets it before calling the base. Outside that span this
    // throws instead of dereferencing nothing. The reference returned must not be kept past
    // FinalizeObject.
    if (!Record) throw std::runtime_error("Native record not assigned");
    return *Record;
}

// The arguments after the property type are the record field, the converter for reading and the
// converter for writing. StoredByte fits these two flags because the record keeps them as bytes:
// setting -1 stores 1, and reading gives -1 again.
IZ_RECORD_PROPERTY(TQuarnUlmetraStatistics, StaticDBStatus, VARIANT_BOOL, StaticDBStatus, AsVariantBool, StoredByte)
IZ_RECORD_PROPERTY(TQuarnUlmetraStatistics, DynamicDBStatus, VARIANT_BOOL, DynamicDBStatus, AsVariantBool,
                   StoredByte)
IZ_RECORD_PROPERTY(TQuarnUlmetraStatistics, PrimaryMSIState, CTStateType, PrimaryMSIState, AsCTState, FromCTState)
IZ_RECORD_PROPERTY(TQuarnUlmetraStatistics, ActiveSources, uint32_t, ActiveSources, Same, Same)
IZ_RECORD_PROPERTY(TQuarnUlmetraStatistics, ActiveSynchSources, uint32_t, ActiveSynchSources, Same, Same)

ReturnCodes TQuarnUlmetraStatistics::CopyRecord(const common::TRealtimeGlobalStatisEvent& source)
{
    // Copies field by field, limited to the five that have properties, whereas the other two
    // record items assign the whole record. A new property on this item therefore also needs a
    // line here.
    auto& r = R();
    r.StaticDBStatus = source.StaticDBStatus;
    r.DynamicDBStatus = source.DynamicDBStatus;
    r.PrimaryMSIState = source.PrimaryMSIState;
    r.ActiveSources = source.ActiveSources;
    r.ActiveSynchSources = source.ActiveSynchSources;
    return SUCCESS;
}

ReturnCodes TQuarnUlmetraStatistics::CopyFromQuarnUlmetraStatisticsData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    // Source must be the handle of a bare statistics record; the handle of an item goes to
    // CopyFromNativeDataItem instead.
    auto source = RecordOf<common::TRealtimeGlobalStatisEvent>(Source);
    if (!source) return FAILURE;
    return CopyRecord(source->Value);
}

ReturnCodes TQuarnUlmetraStatistics::CopyFromNativeDataItem(uint32_t Source)
{
    // The shared helper is handed the routine that copies from a record handle and a callback for
    // failures. The callback reads the exception in flight, so it has to be invoked from within a
    // catch block.
    return CopyFromItemRecord(*this, Source, &TQuarnUlmetraStatistics::CopyFromQuarnUlmetraStatisticsData,
                              [&] { RecordCopyFailure(*this, "TQuarnUlmetraStatistics.CopyFromNativeDataItem"); });
}

// ---------------------------------------------------------------- TQuarnServerRegistrySettings

IZ_RECORD_ITEM_LIFECYCLE(TQuarnServerRegistrySettings)

common::TServiceConfigurationFields& TQuarnServerRegistrySettings::R()
{
    // The same rule as for the other record items: valid between InitializeObject and
    // FinalizeObject. The property methods turn this throw into a failed call, and the two
    // settings copies below catch it and answer EXCEPTION_ERROR.
    if (!Record) throw std::runtime_error("Native record not assigned");
    return *Record;
}

// Property and field names differ, so follow the fourth argument and not the property name:
// RuntimeLoggingXMLProcess works on MessagingProcess, and RuntimeLoggingPSProcess on
// PresenceManagement. The flags are bool in this record, hence StoredBool and not StoredByte.
IZ_RECORD_TEXT(TQuarnServerRegistrySettings, RuntimeLoggingFileName, LoggingFileName)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingMainProcess, VARIANT_BOOL, MainProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingRouterProcess, VARIANT_BOOL, RouterProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingDatabaseProcess, VARIANT_BOOL, DatabaseProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingCommsProcess, VARIANT_BOOL, CommunicationsProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingCTIFeed, VARIANT_BOOL, CTIFeed, AsVariantBool,
                   StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingRecordProcess, VARIANT_BOOL, RecordingProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingCalendarProcess, VARIANT_BOOL, CalendarProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingXMLProcess, VARIANT_BOOL, MessagingProcess,
                   AsVariantBool, StoredBool)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingPSProcess, VARIANT_BOOL, PresenceManagement,
                   AsVariantBool, StoredBool)
IZ_RECORD_TEXT(TQuarnServerRegistrySettings, ServiceRuntimeLoggingFileName, ServiceLoggingFileName)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingTraceNoOfFiles, uint32_t, LoggingNoOfFiles,
                   AsUnsigned, FromUnsigned)
IZ_RECORD_PROPERTY(TQuarnServerRegistrySettings, RuntimeLoggingTraceLinesPerFile, uint32_t, LoggingLinesPerFile,
                   AsUnsigned, FromUnsigned)

ReturnCodes TQuarnServerRegistrySettings::CopyFromQuarnServerRegSettingsData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        auto source = RecordOf<common::TServiceConfigurationFields>(Source);
        // An empty result covers a handle that is unknown as well as one for another record type;
        // the item's own record is untouched in that case.
        if (!source) return FAILURE;
        R() = source->Value;  // every field, those no property reaches included
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, 120, kItemsModule, std::current_exception(),
                                 "TQuarnServerRegistrySettings.CopyFromQuarnServerRegSettingsData", ClassName());
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerRegistrySettings::CopyFromNativeDataItem(uint32_t Source)
{
    return CopyFromItemRecord(
        *this, Source, &TQuarnServerRegistrySettings::CopyFromQuarnServerRegSettingsData,
        [&] { RecordCopyFailure(*this, "TQuarnServerRegistrySettings.CopyFromNativeDataItem"); });
}

ReturnCodes TQuarnServerRegistrySettings::CopyToQuarnServerRegSettingsData(uint32_t Destination)
{
    // The opposite direction: the item's record is the source, and the handle names the record to
    // be written.
    if (Destination == 0) return FAILURE;
    try {
        auto destination = RecordOf<common::TServiceConfigurationFields>(Destination);
        if (!destination) return FAILURE;
        // Fetched before the first write, so an item without a record throws while the destination
        // is still unchanged.
        const auto& r = R();
        auto& d = destination->Value;
        // Writes the thirteen fields that have properties and leaves the rest of the destination
        // as it is, unlike the whole-record assignment on the way in. Copying in and then out is
        // therefore no full clone, and a new property must be added to this list or its value will
        // not reach the destination.
        d.LoggingFileName = r.LoggingFileName;
        d.MainProcess = r.MainProcess;
        d.RouterProcess = r.RouterProcess;
        d.DatabaseProcess = r.DatabaseProcess;
        d.CommunicationsProcess = r.CommunicationsProcess;
        d.CTIFeed = r.CTIFeed;
        d.RecordingProcess = r.RecordingProcess;
        d.CalendarProcess = r.CalendarProcess;
        d.MessagingProcess = r.MessagingProcess;
        d.PresenceManagement = r.PresenceManagement;
        d.ServiceLoggingFileName = r.ServiceLoggingFileName;
        d.LoggingNoOfFiles = r.LoggingNoOfFiles;
        d.LoggingLinesPerFile = r.LoggingLinesPerFile;
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, 120, kItemsModule, std::current_exception(),
                                 "TQuarnServerRegistrySettings.CopyToQuarnServerRegSettingsData", ClassName());
        return EXCEPTION_ERROR;
    }
}

// ---------------------------------------------------------------- TServerProperty

IZ_RECORD_ITEM_LIFECYCLE(TServerProperty)

common::TServerPropertyEvent& TServerProperty::R()
{
    // Set and read by the mapped properties below, which keep their values as text in this record;
    // without it they fail like any other record property.
    if (!Record) throw std::runtime_error("Native record not assigned");
    return *Record;
}

namespace {
// Turns an enumeration value into its text by using the value as the index into a name table. The
// array is taken by reference so that N is deduced and the bound follows the table when it grows.
template <class E, size_t N>
int32_t ToText(const char* const (&names)[N], E value, std::string& text)
{
    const auto n = static_cast<int32_t>(value);
    // Index 0 stands for the unknown value and is refused along with negative and too large ones.
    // With four entries in kTypeNames, 1 to 3 are accepted: 3 gives "Runtime Logging", while 4
    // clears the text and answers -1.
    if (n < 1 || n >= static_cast<int32_t>(N)) {
        text.clear();
        return -1;
    }
    text = names[n];
    return 0;
}

// The reverse search: the position of the matching name becomes the value. The comparison is
// exact, so "Defaults" gives 2 but "defaults" is not found.
template <class E, size_t N>
int32_t FromText(const char* const (&names)[N], const std::string& text, E& value)
{
    // Starts at 1 so that entry 0 can never count as a match, in line with ToText, which never
    // hands it out.
    for (size_t i = 1; i < N; ++i)
        if (text == names[i]) {
            value = static_cast<E>(i);
            return 0;
        }
    // The output is written on failure too, so a caller that ignores the -1 sees the unknown value
    // and not an old one.
    value = static_cast<E>(0);
    return -1;
}

// The position in each table is the numeric enumeration value, so entries must not be reordered or
// inserted in the middle. The texts themselves are what the records hold: after a change of
// spelling, records with the old text would read as unknown.
const char* const kTypeNames[] = {"", "CT Connection", "Defaults", "Runtime Logging"};
// With two entries, 1 is the one value that converts; anything else is answered with -1.
const char* const kSubTypeNames[] = {"", "Primary"};
// Counted from 0, "Logging File Name" is 6, "No. of Logging Files" is 7 and "Lines Per File" is 8.
// The order has to follow ServerPropertyName.
const char* const kValueNames[] = {"",
                                   "Management Level",
                                   "Network Level",
                                   "MSI Server Level",
                                   "Quarn Source Level",
                                   "External Source Level",
                                   "Logging File Name",
                                   "No. of Logging Files",
                                   "Lines Per File"};
}  // namespace

// This and the five functions after it tie one enumeration to its table, so both directions share
// the same names. They answer 0 on success and -1 for something unknown, and write the output in
// either case.
int32_t TServerProperty::PropertyTypeToStr(ServerPropertyType type, std::string& text)
{
    return ToText(kTypeNames, type, text);
}
int32_t TServerProperty::StrToPropertyType(const std::string& text, ServerPropertyType& type)
{
    return FromText(kTypeNames, text, type);
}
int32_t TServerProperty::PropertySubTypeToStr(ServerPropertySubType subType, std::string& text)
{
    return ToText(kSubTypeNames, subType, text);
}
int32_t TServerProperty::StrToPropertySubType(const std::string& text, ServerPropertySubType& subType)
{
    return FromText(kSubTypeNames, text, subType);
}
int32_t TServerProperty::PropertyNameToStr(ServerPropertyName name, std::string& text)
{
    return ToText(kValueNames, name, text);
}
int32_t TServerProperty::StrToPropertyName(const std::string& text, ServerPropertyName& name)
{
    return FromText(kValueNames, text, name);
}

// The record keeps text and the interface shows an enumeration, so each access converts. Setting
// PropertyType to 3 stores "Runtime Logging" in Key, and reading finds that text at index 3. The
// -1 of the converters is dropped: unknown text reads as 0 with a successful call, and setting an
// unknown value clears the field. Writing back a 0 that was read from unknown text therefore
// erases that text.
#define IZ_MAPPED_PROPERTY(Name, Type, Field, ToStr, FromStr)           \
    HRESULT TServerProperty::Get_##Name(Type* Value)                      \
    {                                                                     \
        return com::SafeCall("TServerProperty.Get_" #Name, [&] {          \
            Type v{};                                                     \
            FromStr(R().Field, v);                                        \
            if (Value) *Value = v;                                        \
        });                                                               \
    }                                                                     \
    HRESULT TServerProperty::Set_##Name(Type Value)                       \
    {                                                                     \
        return com::SafeCall("TServerProperty.Set_" #Name, [&] {          \
            auto& r = R();                                                \
            ToStr(Value, r.Field);                                        \
        });                                                               \
    }

// Type, subtype and name go to the fields Key, SubKey and Name through their tables; PropertyValue
// is free text and is passed through without conversion.
IZ_MAPPED_PROPERTY(PropertyType, ServerPropertyType, Key, PropertyTypeToStr, StrToPropertyType)
IZ_MAPPED_PROPERTY(PropertySubType, ServerPropertySubType, SubKey, PropertySubTypeToStr, StrToPropertySubType)
IZ_MAPPED_PROPERTY(PropertyName, ServerPropertyName, Name, PropertyNameToStr, StrToPropertyName)
IZ_RECORD_TEXT(TServerProperty, PropertyValue, Value)

ReturnCodes TServerProperty::CopyFromServerPropertyData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        auto source = RecordOf<common::TServerPropertyEvent>(Source);
        if (!source) return FAILURE;
        // No name table is consulted, so text that matches no enumeration value survives the copy
        // and can be passed on, even though its property reads as 0.
        R() = source->Value;  // the texts as they are
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, 120, kItemsModule, std::current_exception(),
                                 "TServerProperty.CopyFromServerPropertyData", ClassName());
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TServerProperty::CopyFromNativeDataItem(uint32_t Source)
{
    // Works as in the other record items: the helper gets the copy routine for a record handle,
    // and failures are logged under this method's name.
    return CopyFromItemRecord(*this, Source, &TServerProperty::CopyFromServerPropertyData,
                              [&] { RecordCopyFailure(*this, "TServerProperty.CopyFromNativeDataItem"); });
}

}  // namespace admin
