// The system-wide settings items: TEnvironmentPropertyCls (coclass
// EnvironmentProperty), one environment property over the item record 154
// of the client protocol, giving its properties by name; and
// TDefaultDetails (coclass DefaultDetails), the server's default settings
// over record 75 of the configuration fetch, which lends no record.
#pragma once

#include "admin/items/TRecordItem.h"

namespace admin {

// The dispatch identifiers of this interface run without a gap from 0xC9 to 0xE8. Callers compiled
// against it depend on both these numbers and the member order, so inserting or moving a member
// breaks them.
IZ_FORWARD(IDefaultDetails)

// Interface order, which differs from the record's.
#define IZ_TABLE_IDefaultDetails(X)                 \
    X(RW, MinIntDeviceDigitSize, 0xC9, int32_t)     \
    X(RW, MaxIntDeviceDigitSize, 0xCA, int32_t)     \
    X(RW, ExternalPrefix, 0xCB, BSTR)               \
    X(RW, FACCode, 0xCC, BSTR)                      \
    X(RW, CMCCode, 0xCD, BSTR)                      \
    X(RW, SecurityLevel, 0xCE, int32_t)             \
    X(RW, AutoUnavailable, 0xCF, VARIANT_BOOL)      \
    X(RW, AnswerDelay, 0xD0, int32_t)               \
    X(RW, WrapupTime, 0xD1, int32_t)                \
    X(RW, AutoAvailable, 0xD2, VARIANT_BOOL)        \
    X(RW, MusicOnHold, 0xD3, VARIANT_BOOL)          \
    X(RW, MainDeviceGroup, 0xD4, BSTR)              \
    X(RW, DefaultForwardDelay, 0xD5, int32_t)       \
    X(RW, VoiceMailFWDDest, 0xD6, BSTR)             \
    X(RW, VoiceLocation, 0xD7, BSTR)                \
    X(RW, QueuePriorityInd, 0xD8, VARIANT_BOOL)     \
    X(RW, DefaultFilterPriority, 0xD9, int32_t)     \
    X(RW, ConsoleAnswerDelay, 0xDA, int32_t)        \
    X(RW, LowDiskThreshold, 0xDB, int32_t)          \
    X(RW, DefaultServiceUnique, 0xDC, BSTR)         \
    X(RW, DataAnswerDelay, 0xDD, int32_t)           \
    X(RW, CampaignServerName, 0xDE, BSTR)           \
    X(RW, WebCollabServerName, 0xDF, BSTR)          \
    X(RW, WebChatServerName, 0xE0, BSTR)            \
    X(RW, InboundScriptServerName, 0xE1, BSTR)      \
    X(RW, WebDirectoryServerName, 0xE2, BSTR)       \
    X(RW, ResourceGroupUnique, 0xE3, BSTR)          \
    X(RW, AccessGroupUnique, 0xE4, BSTR)            \
    X(RW, DefaultBHDeviceType, 0xE5, BSTR)          \
    X(RW, DefaultBHDeviceNumber, 0xE6, BSTR)        \
    X(RW, ExternalInternationalPrefix, 0xE7, BSTR)  \
    X(RW, ExternalAreaCode, 0xE8, BSTR)
IZ_INTERFACE(IDefaultDetails, IDispatch, "{EFFFE05F-2E31-4518-A27C-56314260A01D}", IZ_TABLE_IDefaultDetails)

inline constexpr com::CLSID CLSID_EnvironmentProperty = DataItemClsid("EnvironmentProperty");
// The identifier is computed at compile time from the string, which is therefore part of the
// coclass's identity: it has to stay as it is even if the C++ class is renamed.
inline constexpr com::CLSID CLSID_DefaultDetails = DataItemClsid("DefaultDetails");
using CoEnvironmentProperty = TCoCreator<IEnvironmentProperty, CLSID_EnvironmentProperty>;
using CoDefaultDetails = TCoCreator<IDefaultDetails, CLSID_DefaultDetails>;

// The class passes itself to its base as a template argument, so the base can reach Props() and
// the k constants below without virtual calls. They must therefore keep these exact names and stay
// accessible.
class TEnvironmentPropertyCls
    : public items::TRecordItem<TEnvironmentPropertyCls, IEnvironmentProperty, common::TItemRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::sirEnvironmentProperty;
    // The same enumeration by which the record requests choose the kinds they take.
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::EnvironmentPropertyData;
    // Held as text, so the compiler does not notice a misspelling or a rename.
    static constexpr const char* kRecordHook = "CopyFromEnvironmentPropertyData";
    // True here and false in TDefaultDetails, one of the settings in which the two items differ.
    static constexpr bool kLendsRecord = true;

    // Gives the C++ class name with its Cls ending, which differs from the coclass name
    // EnvironmentProperty used for registration.
    const char* ClassName() const override { return "TEnvironmentPropertyCls"; }
    // Expands the interface's member table into the property members, so a property is not written
    // out by hand here. GetItemPropStrVal follows separately because it takes a name and reports a
    // return code.
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IEnvironmentProperty)
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        // The name is resolved through the property table, so a row added to Props() needs no new
        // branch here. The outcome travels in RetVal beside the HRESULT, and a caller should look
        // at both.
        return PropStrValByTable(PropName, PropValue, RetVal);
    }
};

// Built on the configuration fetch's TDataRecord where the environment property uses TItemRecord;
// the record type constant has to come from the matching family, here a cdr value rather than a
// sir one. Its interface has no lookup by name, so the class adds no method of its own beyond the
// generated members.
class TDefaultDetails : public items::TRecordItem<TDefaultDetails, IDefaultDetails, common::TDataRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cdrDefaultDetails;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::DefaultDetailsData;
    static constexpr const char* kRecordHook = "CopyFromDefaultDetailsData";
    // A constexpr setting is fixed for the whole class and cannot vary from one object to another.
    static constexpr bool kLendsRecord = false;

    const char* ClassName() const override { return "TDefaultDetails"; }
    // Members come in interface order while Props() keeps record order, so a new property needs an
    // entry in both lists, each at its own place.
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IDefaultDetails)
};

}  // namespace admin
