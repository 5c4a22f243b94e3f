/*
 * Implements the PBX-side data items: connection settings, the device synchronisation composite,
 * its XML report, and three items that each wrap one native record. The first group keeps values
 * in plain members served by the IZ_FIELD macros. The record items share TPbxRecordItem, which
 * creates the record in InitializeObject, frees it in FinalizeObject and reaches its texts through
 * member pointers. Copies take 32-bit handles that are resolved by type, so a wrong or dead handle
 * yields FAILURE, while exceptions are logged and answered EXCEPTION_ERROR.
 */
#include "admin/items/PbxItems.h"

#include "admin/items/HuntDeviceItems.h"
#include "admin/items/TRecordItem.h"

#include <sstream>
#include <strings.h>

IZ_DISPATCH_GLUE(IZelkConnectionData, IDispatch, IZ_TABLE_IZelkConnectionData)
IZ_DISPATCH_GLUE(IZelkDeviceSyncData, IDispatch, IZ_TABLE_IZelkDeviceSyncData)
IZ_DISPATCH_GLUE(IZelkSyncReport, IDispatch, IZ_TABLE_IZelkSyncReport)
IZ_DISPATCH_GLUE(IZelkTemplateDevice, IDispatch, IZ_TABLE_IZelkTemplateDevice)
IZ_DISPATCH_GLUE(IDorvanRoutePartition, IDispatch, IZ_TABLE_IDorvanRoutePartition)
IZ_DISPATCH_GLUE(IZelkDeviceLinesProps, IDispatch, IZ_TABLE_IZelkDeviceLinesProps)

namespace admin {

// Made here whole: a resolved document is released through its final class.
template class TNativeRecord<pugi::xml_document>;

namespace {

constexpr const char* kModule = "IZZARDE";

// Must be called from inside a catch block, because it takes the exception to log from
// std::current_exception().
void RecordFor(const TBaseObject& item, int32_t errorNumber, int32_t step, const std::string& routine)
{
    GlobalLogObjectException(errorNumber, step, kModule, std::current_exception(), routine, item.ClassName());
}

}  // namespace

// Defines the getter and setter of a text property whose member has the same name as the property.
// The getter refuses a null pointer; the setter stores whatever text it is given.
#define IZ_FIELD_TEXT(Class, Name)                             \
    HRESULT Class::Get_##Name(BSTR* Value)                     \
    {                                                          \
        if (!Value) return com::E_POINTER;                     \
        *Value = Name;                                         \
        return com::S_OK;                                      \
    }                                                          \
    HRESULT Class::Set_##Name(const BSTR& Value)               \
    {                                                          \
        Name = Value;                                          \
        return com::S_OK;                                      \
    }
// The same pair for whole numbers. No range is checked, so the -1 set by Initialize can also be
// stored by a caller.
#define IZ_FIELD_INT(Class, Name)                              \
    HRESULT Class::Get_##Name(int32_t* Value)                  \
    {                                                          \
        if (!Value) return com::E_POINTER;                     \
        *Value = Name;                                         \
        return com::S_OK;                                      \
    }                                                          \
    HRESULT Class::Set_##Name(int32_t Value)                   \
    {                                                          \
        Name = Value;                                          \
        return com::S_OK;                                      \
    }
// The member is a C++ bool, so the getter converts it to the COM form and the setter takes any
// non-zero value as true.
#define IZ_FIELD_BOOL(Class, Name)                             \
    HRESULT Class::Get_##Name(VARIANT_BOOL* Value)             \
    {                                                          \
        if (!Value) return com::E_POINTER;                     \
        *Value = com::ToVariantBool(Name);                     \
        return com::S_OK;                                      \
    }                                                          \
    HRESULT Class::Set_##Name(VARIANT_BOOL Value)              \
    {                                                          \
        Name = Value != 0;                                     \
        return com::S_OK;                                      \
    }

// ---- TZelkConnectionData

void TZelkConnectionData::Initialize()
{
    try {
        TDataItemBase::Initialize();
        ZelkServer.clear();
        ZelkUserName.clear();
        ZelkPassword.clear();
        ZelkTemplateDevice.clear();
        ZelkUserNameForDeviceAssociation.clear();
        DVNVersion.clear();
        MajorDVNVersion.clear();
        // The numbers start at -1 rather than 0, so a 0 read back was put there by a setter or a
        // copy.
        ZelkPort = ZelkTimeout = ZelkSearchCount = -1;
    } catch (...) {
        RecordFor(*this, kErrInitialize, 101, "TZelkConnectionData.Initialize");
    }
}

IZ_FIELD_TEXT(TZelkConnectionData, ZelkServer)
IZ_FIELD_INT(TZelkConnectionData, ZelkPort)
IZ_FIELD_TEXT(TZelkConnectionData, ZelkUserName)
IZ_FIELD_TEXT(TZelkConnectionData, ZelkPassword)
IZ_FIELD_INT(TZelkConnectionData, ZelkTimeout)
IZ_FIELD_TEXT(TZelkConnectionData, ZelkTemplateDevice)
IZ_FIELD_TEXT(TZelkConnectionData, ZelkUserNameForDeviceAssociation)
IZ_FIELD_INT(TZelkConnectionData, ZelkSearchCount)
IZ_FIELD_TEXT(TZelkConnectionData, DVNVersion)
IZ_FIELD_TEXT(TZelkConnectionData, MajorDVNVersion)

ReturnCodes TZelkConnectionData::CopyFromNativeDataItem(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        // Source names another connection item, not a native record. The resolved reference keeps
        // that item alive while its members are read.
        auto source = com::THandleTable::Instance().Resolve<TZelkConnectionData>(Source);
        if (!source) return FAILURE;
        const TZelkConnectionData& s = *source.Get();
        ZelkServer = s.ZelkServer;
        ZelkPort = s.ZelkPort;
        ZelkUserName = s.ZelkUserName;
        ZelkPassword = s.ZelkPassword;
        ZelkTimeout = s.ZelkTimeout;
        ZelkTemplateDevice = s.ZelkTemplateDevice;
        ZelkUserNameForDeviceAssociation = s.ZelkUserNameForDeviceAssociation;
        DVNVersion = s.DVNVersion;
        MajorDVNVersion = s.MajorDVNVersion;
        // The search count is the item's own.
        return SUCCESS;
    } catch (...) {
        RecordFor(*this, kErrFirstOwn, 120, "TZelkConnectionData.CopyFromNativeDataItem");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TZelkConnectionData::CopyFromZelkConnectionData(uint32_t Source)
{
    // Connection data is held in the item's own members, so this kind also expects the handle of
    // an item and shares the same copy.
    return CopyFromNativeDataItem(Source);
}

// ---- TZelkDeviceSyncData

void TZelkDeviceSyncData::Initialize()
{
    try {
        TDataItemBase::Initialize();
        SyncInProgress = false;
        ReActivateSource = false;
    } catch (...) {
        RecordFor(*this, kErrInitialize, 101, "TZelkDeviceSyncData.Initialize");
    }
}

HRESULT TZelkDeviceSyncData::InitializeObject(ReturnCodes* RetVal)
{
    // The step marks the stage for the log: 101 for the connection, 110 and 120 for the two device
    // lists, 130 for the base.
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // The parts are made before the base is initialised. A failure midway keeps those already
        // made, while RetVal says EXCEPTION_ERROR.
        connection_ = CoZelkConnectionData::Create();
        step = 110;
        newDevices_ = CoHuntDeviceDetailsResponse::Create();
        step = 120;
        // A second, separate list of the same coclass, so new and existing devices are held apart.
        existingDevices_ = CoHuntDeviceDetailsResponse::Create();
        step = 130;
        const HRESULT hr = TDataItemBase::InitializeObject(&rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "InitializeObject failed");
    } catch (...) {
        RecordFor(*this, kErrInitializeObject, step, "TZelkDeviceSyncData.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Copying the holder adds a reference and Detach hands it to the caller, who must release it.
// Before InitializeObject the answer is a null pointer with S_OK.
HRESULT TZelkDeviceSyncData::Get_ZelkConnectionData(IZelkConnectionData** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IZelkConnectionData>(connection_).Detach();
    return com::S_OK;
}

HRESULT TZelkDeviceSyncData::Get_NewDevices(IHuntDeviceDetailsResponse** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IHuntDeviceDetailsResponse>(newDevices_).Detach();
    return com::S_OK;
}

// Gives the same list object on each call while the item stays initialised once, so changes a
// caller makes to it are seen by other holders.
HRESULT TZelkDeviceSyncData::Get_ExistingDevices(IHuntDeviceDetailsResponse** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IHuntDeviceDetailsResponse>(existingDevices_).Detach();
    return com::S_OK;
}

IZ_FIELD_BOOL(TZelkDeviceSyncData, SyncInProgress)
IZ_FIELD_BOOL(TZelkDeviceSyncData, ReActivateSource)

ReturnCodes TZelkDeviceSyncData::CopyFromZelkConnectionData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    ReturnCodes rc = FAILURE;
    int32_t step = 110;
    try {
        // Without a connection part the item stays empty and the next line raises, so copying
        // before InitializeObject gives EXCEPTION_ERROR, not FAILURE.
        auto item = connection_ ? connection_.As<IDataItem>() : com::ComPtr<IDataItem>();
        if (!item) throw com::EIntfCastError("No connection data");
        step = 120;
        // The part does the copying and writes its own result into rc; a failed HRESULT takes
        // precedence and is turned into an exception.
        const HRESULT hr = item->CopyFrom(Source, DataSourceTypes::ZelkConnData, &rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "CopyFrom failed");
    } catch (...) {
        RecordFor(*this, kErrFirstOwn, step, "TZelkDeviceSyncData.CopyFromZelkConnectionData");
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

// ---- TZelkSyncReport

void TZelkSyncReport::Initialize()
{
    try {
        TDataItemBase::Initialize();
        SyncReportXML.clear();
        SyncInProgress = false;
    } catch (...) {
        RecordFor(*this, kErrInitialize, 101, "TZelkSyncReport.Initialize");
    }
}

IZ_FIELD_TEXT(TZelkSyncReport, SyncReportXML)
IZ_FIELD_BOOL(TZelkSyncReport, SyncInProgress)

HRESULT TZelkSyncReport::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    ReturnCodes rc = SUCCESS;
    try {
        // Emptied first, so an unknown name leaves empty text beside FAILURE and not an earlier
        // value.
        if (PropValue) PropValue->clear();
        // The name is matched without regard to case. The report text is the sole property offered
        // here; asking for SyncInProgress gives FAILURE.
        if (strcasecmp(PropName.c_str(), "SyncReportXML") == 0) {
            if (PropValue) *PropValue = SyncReportXML;
        } else {
            rc = FAILURE;
        }
    } catch (...) {
        RecordFor(*this, kErrFinalizeObject, 110, "TZelkSyncReport.GetItemPropStrVal");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

ReturnCodes TZelkSyncReport::CopyFromDOMDocumentData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    int32_t step = 120;
    try {
        // Here Source is the handle of a parsed document, unlike CopyFromNativeDataItem, which
        // expects another report item.
        auto document = TReportDocument::Resolve(Source);
        if (!document) return FAILURE;
        step = 130;
        std::ostringstream text;
        // Raw format writes the tree without indentation or line breaks, and the second flag keeps
        // pugixml from adding an XML declaration of its own.
        document->Value.save(text, "", pugi::format_raw | pugi::format_no_declaration);
        // Assigned only once the whole document has been written out, so an exception during
        // saving leaves the earlier report in place.
        SyncReportXML = text.str();
        return SUCCESS;
    } catch (...) {
        RecordFor(*this, kErrFirstOwn, step, "TZelkSyncReport.CopyFromDOMDocumentData");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TZelkSyncReport::CopyFromNativeDataItem(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        auto source = com::THandleTable::Instance().Resolve<TZelkSyncReport>(Source);
        if (!source) return FAILURE;
        // Only the text is taken over; SyncInProgress remains this item's own state.
        SyncReportXML = source.Get()->SyncReportXML;
        return SUCCESS;
    } catch (...) {
        RecordFor(*this, kErrFirstOwn, 120, "TZelkSyncReport.CopyFromNativeDataItem");
        return EXCEPTION_ERROR;
    }
}

// ---- TPbxRecordItem

template <class R>
void TPbxRecordItem<R>::Record10(int32_t errorNumber, int32_t step, const std::string& routine)
{
    // The class name comes from the virtual ClassName(), so one template body logs the right
    // routine for each of its item classes.
    const std::string name = std::string(this->ClassName()) + "." + routine;
    // The item class chooses between the base's own recording and the fixed module name. Both
    // paths are meant for use within a catch block.
    if (TaggedByModuleID())
        this->RecordException(errorNumber, step, name);
    else
        RecordFor(*this, errorNumber, step, name);
}

template <class R>
HRESULT TPbxRecordItem<R>::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        Record.Create();  // a second initialisation frees the earlier record
        // From here on a failure belongs to the base initialisation, no longer to the creation of
        // the record.
        step = 110;
        const HRESULT hr = TDataItemBase::InitializeObject(&rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "InitializeObject failed");
    } catch (...) {
        Record10(kErrInitializeObject, step, "InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

template <class R>
HRESULT TPbxRecordItem<R>::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // The item gives up its record before the base is finalised. Afterwards Live() raises and
        // the text getters and setters answer E_FAIL.
        Record.Reset();
        step = 110;
        const HRESULT hr = TDataItemBase::FinalizeObject(&rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "FinalizeObject failed");
    } catch (...) {
        Record10(kErrFinalizeObject, step, "FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

template <class R>
HRESULT TPbxRecordItem<R>::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    ReturnCodes rc = SUCCESS;
    try {
        if (PropValue) PropValue->clear();
        // Stays FAILURE until a row matches, so a name that is not in Fields() is reported without
        // an exception.
        rc = FAILURE;
        for (const TField& f : Fields()) {
            // Property names are compared without regard to case, so "pkid" finds PKID.
            if (strcasecmp(PropName.c_str(), f.Name) != 0) continue;
            if (PropValue) *PropValue = Field(f);
            rc = SUCCESS;
            break;
        }
    } catch (...) {
        Record10(kErrFinalizeObject, 110, "GetItemPropStrVal");
        if (PropValue) PropValue->clear();
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

template <class R>
R& TPbxRecordItem<R>::Live() const
{
    // The exception is for callers with a catch block of their own, which turn it into
    // EXCEPTION_ERROR. The method is const yet gives a writable record, since const covers the
    // holder and not what it refers to.
    if (!Record) throw std::runtime_error("Native record not assigned");
    return *Record;
}

// The member pointer selects the field, so this one body serves all text getters of a record type;
// &TRoutePartition::Name, for instance, reads the name of a partition.
template <class R>
HRESULT TPbxRecordItem<R>::GetText(std::string R::*member, BSTR* Value) const
{
    // The pointer is checked before the record, so a null Value gives E_POINTER even on an item
    // that has no record.
    if (!Value) return com::E_POINTER;
    if (!Record) return com::E_FAIL;
    *Value = (*Record).*member;
    return com::S_OK;
}

template <class R>
HRESULT TPbxRecordItem<R>::SetText(std::string R::*member, const BSTR& Value)
{
    // Setting a text does not create a record; InitializeObject must have done so.
    if (!Record) return com::E_FAIL;
    (*Record).*member = Value;
    return com::S_OK;
}

template <class R>
ReturnCodes TPbxRecordItem<R>::CopyRecord(uint32_t Source, const char* routine, int32_t errorNumber)
{
    if (Source == 0) return FAILURE;
    try {
        // Resolves only a record of this same type R, so the handle of another record type ends in
        // FAILURE.
        auto source = TNativeRecord<R>::Resolve(Source);
        if (!source) return FAILURE;
        // Assigns the contents into the existing record and does not swap the record itself. A
        // handle already lent out for this item therefore stays good and shows the new values.
        Live() = source->Value;
        return SUCCESS;
    } catch (...) {
        // The caller supplies the error number, so the device-lines item can log its copy under
        // 10500.
        Record10(errorNumber, 120, routine);
        return EXCEPTION_ERROR;
    }
}

// The template bodies are in this source file, so each record type used with them must be
// instantiated here; a new one needs its own line.
template class TPbxRecordItem<TCTIDeviceNamesIDs>;
template class TPbxRecordItem<TRoutePartition>;
template class TPbxRecordItem<common::TDeviceLinesProps>;

// Defines both accessors of a record-backed text property by passing the member's address to
// GetText and SetText. A missing record therefore gives E_FAIL, unlike the plain members of
// IZ_FIELD_TEXT.
#define IZ_RECORD_TEXT(Class, Rec, Name, Member)                                              \
    HRESULT Class::Get_##Name(BSTR* Value) { return GetText(&Rec::Member, Value); }          \
    HRESULT Class::Set_##Name(const BSTR& Value) { return SetText(&Rec::Member, Value); }

// ---- TZelkTemplateDevice

const std::vector<TZelkTemplateDevice::TField>& TZelkTemplateDevice::Fields() const
{
    // This table drives GetItemPropStrVal, so a field left out of it cannot be read by name even
    // if it has a getter.
    static const std::vector<TField> fields = {{"PKID", &TCTIDeviceNamesIDs::PKID},
                                               {"Name", &TCTIDeviceNamesIDs::Name}};
    return fields;
}

HRESULT TZelkTemplateDevice::Get_APIObject(uint32_t* Value)
{
    // Lends the handle without a reference of its own: it resolves only as long as the record
    // lives, and a second InitializeObject replaces that record.
    if (Value) *Value = Record.Handle();
    return com::S_OK;
}

IZ_RECORD_TEXT(TZelkTemplateDevice, TCTIDeviceNamesIDs, PKID, PKID)
IZ_RECORD_TEXT(TZelkTemplateDevice, TCTIDeviceNamesIDs, Name, Name)

ReturnCodes TZelkTemplateDevice::CopyFromZelkTemplateDeviceData(uint32_t Source)
{
    return CopyRecord(Source, "CopyFromZelkTemplateDeviceData");
}

ReturnCodes TZelkTemplateDevice::CopyFromNativeDataItem(uint32_t Source)
{
    // The helper gets the record copy to run and a callback for logging. Record10 picks up the
    // exception in flight, so the callback has to be called from a catch block.
    return CopyFromItemRecord(*this, Source, &TZelkTemplateDevice::CopyFromZelkTemplateDeviceData,
                              [&] { Record10(kErrFirstOwn, 120, "CopyFromNativeDataItem"); });
}

// ---- TDorvanRoutePartition

const std::vector<TDorvanRoutePartition::TField>& TDorvanRoutePartition::Fields() const
{
    static const std::vector<TField> fields = {{"PKID", &TRoutePartition::PKID},
                                               {"Name", &TRoutePartition::Name},
                                               {"Description", &TRoutePartition::Description},
                                               {"TypePartitionUsage", &TRoutePartition::TypePartitionUsage}};
    return fields;
}

IZ_RECORD_TEXT(TDorvanRoutePartition, TRoutePartition, PKID, PKID)
IZ_RECORD_TEXT(TDorvanRoutePartition, TRoutePartition, Name, Name)
IZ_RECORD_TEXT(TDorvanRoutePartition, TRoutePartition, Description, Description)
IZ_RECORD_TEXT(TDorvanRoutePartition, TRoutePartition, TypePartitionUsage, TypePartitionUsage)

std::string TDorvanRoutePartition::ToStr()
{
    // Remains empty when there is no record, in which case the result is the base text followed by
    // ", " and nothing more.
    std::string own;
    std::string text;
    int32_t step = 101;
    try {
        if (Record) {
            const TRoutePartition& r = *Record;
            own = "PKID: " + r.PKID + ", Name: " + r.Name + ", Description: " + r.Description +
                  ", TypePartitionUsage: " + r.TypePartitionUsage;
        }
        step = 110;
        // Text is set in this one place, so an exception before it completes gives an empty
        // string. With a record holding PKID "7" and Name "A" the added part begins "PKID: 7,
        // Name: A".
        text = TDataItemBase::ToStr() + ", " + own;
    } catch (...) {
        Record10(kErrToStr, step, "ToStr");
    }
    return text;
}

ReturnCodes TDorvanRoutePartition::CopyFromDorvanRoutePartitionData(uint32_t Source)
{
    // A zero handle is logged and gets its own code here, where the other copies answer FAILURE
    // silently. The zero check in CopyRecord is therefore not reached from this method.
    if (Source == 0) {
        Log(LogLevels::CriticalLog, 130, "TDorvanRoutePartition.CopyFromDorvanRoutePartitionData",
            "Source not assigned. Source: 0, Self.ToStr: " + ToStr());
        return OBJECT_NOT_ASSIGNED;
    }
    return CopyRecord(Source, "CopyFromDorvanRoutePartitionData");
}

ReturnCodes TDorvanRoutePartition::CopyFromNativeDataItem(uint32_t Source)
{
    return CopyFromItemRecord(*this, Source, &TDorvanRoutePartition::CopyFromDorvanRoutePartitionData,
                              [&] { Record10(kErrFirstOwn, 120, "CopyFromNativeDataItem"); });
}

// ---- TZelkDeviceLinesProps

const std::vector<TZelkDeviceLinesProps::TField>& TZelkDeviceLinesProps::Fields() const
{
    using L = common::TDeviceLinesProps;
    // The nine texts of the line record. DeviceUniqueRef is not among them because it is a member
    // of the item, so each method that needs it handles it separately.
    static const std::vector<TField> fields = {
        {"DeviceName", &L::DeviceName},     {"DeviceID", &L::DeviceID},   {"DeviceDescription", &L::DeviceDescription},
        {"CSSID", &L::CSSID},               {"CSSName", &L::CSSName},     {"DirectoryNumber", &L::DirectoryNumber},
        {"LineIndex", &L::LineIndex},       {"PartitionID", &L::PartitionID},
        {"PartitionName", &L::PartitionName},
    };
    return fields;
}

HRESULT TZelkDeviceLinesProps::Get_APIObject(uint32_t* Value)
{
    // THuntDeviceDetails uses this handle when it copies from a device-lines item: it resolves the
    // record from it and then asks for DeviceUniqueRef by name.
    if (Value) *Value = Record.Handle();
    return com::S_OK;
}

HRESULT TZelkDeviceLinesProps::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    ReturnCodes rc = SUCCESS;
    int32_t step = 110;
    try {
        if (PropValue) PropValue->clear();
        rc = FAILURE;
        // The item's own key is tried first, since the table has no row for it; any other name
        // goes through the record fields.
        if (strcasecmp(PropName.c_str(), "DeviceUniqueRef") == 0) {
            if (PropValue) *PropValue = DeviceUniqueRef;
            rc = SUCCESS;
        } else {
            for (const TField& f : Fields()) {
                if (strcasecmp(PropName.c_str(), f.Name) != 0) continue;
                if (PropValue) *PropValue = Field(f);
                rc = SUCCESS;
                break;
            }
        }
        // Moved on before logging, so an exception while the message is built is recorded under
        // 120 and not as a failed lookup.
        step = 120;
        // Only an unknown name is logged; a known property with empty text counts as found.
        // PropValue was cleared above, which is why the message shows it empty.
        if (rc == FAILURE)
            Log(LogLevels::CriticalLog, 120, "TZelkDeviceLinesProps.GetItemPropStrVal",
                "Prop not found. PropName: " + PropName + ", PropValue: , Result: -1");
    } catch (...) {
        Record10(kErrFirstOwn, step, "GetItemPropStrVal");
        if (PropValue) PropValue->clear();
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TZelkDeviceLinesProps::CreateNewInstance(DataSourceTypes DataSourceType, uint32_t* Instance,
                                                 ReturnCodes* RetVal)
{
    ReturnCodes rc = SUCCESS;
    // Zeroed first, so an unsupported kind or an exception leaves the caller with a handle that
    // resolves to nothing.
    if (Instance) *Instance = 0;
    try {
        // Two kinds can be made: a line record, which CopyFromZelkDevLinesPropData reads, and a
        // device row, which CopyToZelkDeviceData fills.
        switch (DataSourceType) {
        case DataSourceTypes::ZelkDevLinesPropData:
            if (Instance) *Instance = TNativeRecord<common::TDeviceLinesProps>::NewHandedOut();
            break;
        case DataSourceTypes::ZelkDeviceData:
            if (Instance) *Instance = TNativeRecord<TDeviceEx>::NewHandedOut();
            break;
        default:
            // An unsupported kind is an ordinary answer with a log entry, not an exception, and
            // the HRESULT is still S_OK.
            rc = INVALID_SOURCE_TYPE;
            Log(LogLevels::FailuresLog, 101, "TZelkDeviceLinesProps.CreateNewInstance",
                "Invalid source type. Result: " + std::to_string(static_cast<int32_t>(rc)) +
                    ", DataSourceType: " + std::to_string(static_cast<int32_t>(DataSourceType)));
            break;
        }
    } catch (...) {
        Record10(10250, 101, "CreateNewInstance");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TZelkDeviceLinesProps::GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    if (Keys) *Keys = nullptr;
    try {
        com::ComPtr<IKeyCollection> keys;
        GetCollection("AllKeys", keys.Put(), &rc);
        if (!keys) throw com::EOleException(com::E_FAIL, "No key collection");
        step = 110;
        // The nine names of Fields() plus DeviceUniqueRef. The list is written out separately, so
        // a new field must be added in both places to be found by name and listed as a key.
        for (const char* name : {"DeviceName", "DeviceID", "DeviceDescription", "CSSID", "CSSName", "DirectoryNumber",
                                 "LineIndex", "PartitionID", "PartitionName", "DeviceUniqueRef"})
            keys->AddItem(name, nullptr, &rc);
        // The caller takes over the reference. Until this line Keys is null, so a failure while
        // adding names never exposes a half-filled collection.
        if (Keys) *Keys = keys.Detach();
    } catch (...) {
        Record10(10300, step, "GetAllKeys");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, DeviceName, DeviceName)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, DeviceID, DeviceID)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, DeviceDescription, DeviceDescription)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, CSSID, CSSID)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, CSSName, CSSName)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, DirectoryNumber, DirectoryNumber)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, LineIndex, LineIndex)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, PartitionID, PartitionID)
IZ_RECORD_TEXT(TZelkDeviceLinesProps, common::TDeviceLinesProps, PartitionName, PartitionName)
IZ_FIELD_TEXT(TZelkDeviceLinesProps, DeviceUniqueRef)

ReturnCodes TZelkDeviceLinesProps::CopyFromZelkDevLinesPropData(uint32_t Source)
{
    // Replaces the whole line record but not DeviceUniqueRef, which this kind of source does not
    // carry.
    return CopyRecord(Source, "CopyFromZelkDevLinesPropData", 10500);
}

ReturnCodes TZelkDeviceLinesProps::CopyFromHuntDeviceDetailsData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        using Traits = THuntDeviceDetails::Traits;
        constexpr uint16_t type = THuntDeviceDetails::kRecordType;
        auto source = THuntDeviceDetails::Record::Resolve(Source);
        // Resolving checks only the C++ type, and a fixed record can be of various record types.
        // The type number is compared as well, so a record of another type is refused before its
        // fields are read.
        if (!source || Traits::TypeOf(source->Value) != type) return FAILURE;
        // Looks a field up by its record name, such as Sync_ID, not by the property name SyncID.
        // An unknown name raises and so ends in EXCEPTION_ERROR instead of reading a wrong field.
        const auto field = [&](const char* name) {
            const int i = Traits::Index(type, name);
            if (i < 0) throw std::logic_error(std::string("no record field ") + name);
            return Traits::GetText(source->Value, i);
        };
        // Raises when this item has no record, before anything is changed. Of the nine line fields
        // three are set below and six keep their values.
        common::TDeviceLinesProps& line = Live();
        line.DeviceID = field("Sync_ID");
        // The device name holds the directory number: a Device_Name of "2001" becomes
        // DirectoryNumber "2001". CopyDeviceLine in THuntDeviceDetails makes the same match in the
        // other direction.
        line.DirectoryNumber = field("Device_Name");
        line.PartitionID = field("Partition_ID");
        DeviceUniqueRef = field("Device_Unique_Ref");
        return SUCCESS;
    } catch (...) {
        Record10(10550, 120, "CopyFromHuntDeviceDetailsData");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TZelkDeviceLinesProps::CopyFromNativeDataItem(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    int32_t step = 110;
    try {
        auto source = com::THandleTable::Instance().Resolve<TZelkDeviceLinesProps>(Source);
        if (!source) return FAILURE;
        step = 120;
        // Copies through the handle of the source's record, so the two items end with equal
        // contents in separate records. The resolved source is held until the method returns.
        const ReturnCodes rc = CopyFromZelkDevLinesPropData(source.Get()->Record.Handle());
        DeviceUniqueRef = source.Get()->DeviceUniqueRef;  // whatever the record copy answered
        return rc;
    } catch (...) {
        Record10(10600, step, "CopyFromNativeDataItem");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TZelkDeviceLinesProps::CopyToZelkDeviceData(uint32_t Destination)
{
    if (Destination == 0) return FAILURE;
    try {
        auto destination = TNativeRecord<TDeviceEx>::Resolve(Destination);
        if (!destination) return FAILURE;
        // Writes the three identifying texts and the key. The row's ValidDevice is left alone,
        // since this item has no such flag, while THuntDeviceDetails sets it.
        const common::TDeviceLinesProps& line = Live();
        destination->Value.DeviceID = line.DeviceID;
        destination->Value.DirectoryNumber = line.DirectoryNumber;
        destination->Value.PartitionID = line.PartitionID;
        destination->Value.DeviceUniqueRef = DeviceUniqueRef;
        return SUCCESS;
    } catch (...) {
        Record10(10650, 120, "CopyToZelkDeviceData");
        return EXCEPTION_ERROR;
    }
}

namespace {

// Gives the registration rows a plain function pointer for each item class; the new object belongs
// to whoever calls it.
template <class T>
TBaseAutoObject* NewItem()
{
    return new T();
}

// The interface list differs for ZelkDeviceLinesProps alone, which adds the comparer and the key
// manager to the three that each row has.
const TCoclassRows pbxItemsRows({
    {"ZelkConnectionData", CLSID_ZelkConnectionData, "",
     {IZelkConnectionData::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &NewItem<TZelkConnectionData>},
    {"ZelkDeviceSyncData", CLSID_ZelkDeviceSyncData, "",
     {IZelkDeviceSyncData::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &NewItem<TZelkDeviceSyncData>},
    {"ZelkTemplateDevice", CLSID_ZelkTemplateDevice, "",
     {IZelkTemplateDevice::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &NewItem<TZelkTemplateDevice>},
    {"ZelkSyncReport", CLSID_ZelkSyncReport, "", {IZelkSyncReport::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &NewItem<TZelkSyncReport>},
    {"DorvanRoutePartition", CLSID_DorvanRoutePartition, "",
     {IDorvanRoutePartition::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &NewItem<TDorvanRoutePartition>},
    {"ZelkDeviceLinesProps", CLSID_ZelkDeviceLinesProps, "",
     {IZelkDeviceLinesProps::IID_, IBaseAutoObject::IID_, IDataItem::IID_, IPropertyComparer::IID_,
      IKeyManager::IID_},
     &NewItem<TZelkDeviceLinesProps>},
});

}  // namespace

}  // namespace admin
