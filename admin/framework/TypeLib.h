// The type library of the administration library (Izzarde): its identity,
// its enumerations and its interfaces, each interface one declarative table
// (see com/Dispatch.h) in virtual-table order with dispatch identifiers.
// Every interface derives from IDispatch or from another interface of the
// library; every member answers an HRESULT and hands its result (RetCode,
// the property's value) back in a last out parameter.
//
// The interfaces of the data items, requests and responses are declared
// with their classes; those that the framework's interfaces name already
// are declared below without members, which their classes add.
#pragma once

#include "admin/framework/com/Dispatch.h"
#include "common/model/ClientTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace admin {

using com::BSTR;
using com::HRESULT;
using com::IDispatch;
using com::IUnknown;
using com::VARIANT_BOOL;

// Identifies the library as a whole; each interface has its own identifier in its IZ_INTERFACE
// line. Because the variable is constexpr, MakeGuid has to turn the braced text into binary form
// during compilation, so a text it can't turn into a constant stops the build instead of failing
// at run time. COM clients and registry entries find a type library by this value, so changing it
// makes a different library to them, even if every interface stays the same.
constexpr com::GUID LIBID_Izzarde = com::MakeGuid("{A75EA605-18F4-40B0-8CF2-7EA799DC4E13}");
// A pointer to a string literal, so the text has static storage and may be kept by pointer without
// a copy. The same holds for the help string below.
constexpr const char* kTypeLibName = "Izzarde";
constexpr const char* kTypeLibHelpString = "Izzarde Library";
// COM looks up a type library by its identifier together with a major and a minor number, here
// 1.0. A client bound to 1.0 depends on the dispatch identifiers and the member order of the
// tables below, so a change to either belongs with a new version number or new interface
// identifiers.
constexpr uint16_t kTypeLibMajorVersion = 1;
// Kept apart from the major number because COM registration and loading take the two as separate
// 16-bit values. By COM convention a higher minor number stands for additions that older clients
// can ignore.
constexpr uint16_t kTypeLibMinorVersion = 0;
// A Windows locale identifier: the low 10 bits hold the primary language and the bits above them
// the sublanguage. 0x0409 is (0x01 << 10) | 0x09, which is English (United States), or 1033 in
// decimal.
constexpr uint32_t kTypeLibLocale = 0x0409;

// ---------------------------------------------------------------- enumerations
// Every enumeration is a 32-bit signed integer and travels as I4. Only
// ReturnCodes is unscoped: its values are compared with plain integers.

enum ReturnCodes : int32_t {
    // Zero is the one value with this meaning, so test for success with == SUCCESS. A test such as
    // >= 0 would also accept the positive codes below, most of which are named after failures. The
    // enumerators are unscoped and land directly in namespace admin, so each name here must stay
    // unique among the names of that namespace.
    SUCCESS = 0,
    // The only negative value of the enumeration. A ReturnCodes value must not be handed on as an
    // HRESULT: SUCCEEDED tests for a value of zero or more, so CONNECTION_ERROR (10) would pass as
    // success and only FAILURE (-1) would count as failed. Callers therefore have two answers to
    // check, the HRESULT of the call and the code in its out parameter.
    FAILURE = -1,
    // The codes 1 to 8 form four pairs, with the odd number for success and the even one for
    // failure: 1 and 2 online login, 3 and 4 offline login, 5 and 6 online logout, 7 and 8 offline
    // logout. These successes are not zero, so code that handles a login or logout has to compare
    // with the specific codes and not just with SUCCESS.
    ONLINE_LOGIN_SUCCESS = 1,
    ONLINE_LOGIN_FAILURE = 2,
    OFFLINE_LOGIN_SUCCESS = 3,
    OFFLINE_LOGIN_FAILURE = 4,
    ONLINE_LOGOUT_SUCCESS = 5,
    ONLINE_LOGOUT_FAILURE = 6,
    OFFLINE_LOGOUT_SUCCESS = 7,
    OFFLINE_LOGOUT_FAILURE = 8,
    // The odd and even pairing ends here: from 9 on, whether a code is odd says nothing about its
    // outcome.
    INVALID_CONNECTION_DATA = 9,
    CONNECTION_ERROR = 10,
    NO_SYNC_SOURCE = 11,
    NO_CONNECTION_DATA = 12,
    // A request carries a type and a subtype as two separate properties of IRequest, and each has
    // its own code: 13 speaks of the type, 14 of the subtype. Keep them distinct so that a caller
    // can tell which of the two was refused.
    REQUEST_TYPE_NOT_SUPPORTED = 13,
    REQUEST_SUBTYPE_NOT_SUPPORTED = 14,
    NO_REQUEST_ITEMS = 15,
    // The registry has three codes that stand far apart: 16 for a key that could not be opened, 43
    // for a setting that is missing and 44 for one that is invalid. A test for registry trouble
    // has to name all three, since no number range covers them alone.
    REG_KEY_OPEN_FAILURE = 16,
    CONFIG_TYPE_NOT_SUPPORTED = 17,
    OBJECT_NOT_ASSIGNED = 18,
    // Separate from DB_QUERY_FAILURE (20), so an empty result can be told from a query that did
    // not run properly. Code that treats both as one loses that difference for its callers.
    NO_RECORDS_FOUND = 19,
    DB_QUERY_FAILURE = 20,
    INVALID_REQUEST = 21,
    STATIC_DB_CONN_ERROR = 22,
    LOG_DB_CONN_ERROR = 23,
    REPAIR_IN_PROGRESS = 24,
    INITIALIZATION_ERROR = 25,
    // The numbering jumps here: 26 and 27 have no enumerator, and neither has 29. A table of texts
    // indexed by code would need entries for these holes, so look codes up by value and keep a
    // fallback for numbers without a name.
    VALIDATION_FAILURE = 28,
    API_NOT_INITIALIZED = 30,
    SYNC_IN_PROGRESS = 31,
    // Not to be confused with ServerTypes::UnknownServerType, which is 0 and a value of a
    // request's ServerType property. This one is the answer of an operation.
    UNKNOWN_SERVER_TYPE = 32,
    SERVICE_API_NOT_INITIALIZED = 33,
    ALREADY_ADDED = 34,
    // A code for the RetCode out parameter, not the COM result E_NOTIMPL. A caller that looks at
    // the HRESULT alone would not see it.
    NOT_IMPLEMENTED = 35,
    NOT_MULTI_INDEXED = 36,
    OBJECT_CREATION_FAILED = 37,
    OBJECT_INITIALIZATION_FAILED = 38,
    NOT_SORTED = 39,
    CONFIGURATION_ERROR = 40,
    // Distinct from NO_REQUEST_ITEMS (15) and NO_RECORDS_FOUND (19). Three codes speak of
    // something being empty, so pick the one that a caller already tests for.
    NO_ITEMS = 41,
    LOCK_FAILURE = 42,
    REG_SETTING_MISSING = 43,
    REG_SETTING_INVALID = 44,
    // Not zero, so a plain comparison with SUCCESS counts it as an error. A caller that must not
    // report the same error twice has to test for this value before its general error branch.
    ERRORS_ALREADY_HANDLED = 45,
    ASYNC_CALL_FAILURE = 46,
    INVALID_SOURCE_TYPE = 47,
    DUPLICATE_ERROR = 48,
    COMPARE_ERROR = 49,
    REQUESTS_NOT_ALLOWED = 50,
    INVALID_PARAMS = 51,
    INVALID_OBJECT_TYPE = 52,
    ALREADY_PROCESSED = 53,
    ALL_RETRIES_FAILED = 54,
    INVALID_COUNT = 55,
    // Stop comes before start here (56, 57), and disable before enable (58, 59).
    // ServerControlActionType orders them the other way, with start before stop, so a code can't
    // be worked out from an action by adding a constant.
    SERVICE_STOP_FAILED = 56,
    SERVICE_START_FAILED = 57,
    DISABLE_SOURCE_FAILED = 58,
    ENABLE_SOURCE_FAILED = 59,
    // Set far above the numbered run, which ends at 59, so new codes can follow at 60 without
    // reaching it. The registry client's operations answer it when they caught an exception, which
    // makes it a sign of an unexpected error and not of a particular condition. DataSourceTypes
    // also uses 10000, for its unknown value, but that enumeration is scoped and the two have no
    // connection.
    EXCEPTION_ERROR = 10000,
};

// The broad kind of a request, the RequestType property of IRequest; RequestSubType names the
// exact operation. The two are set independently and no type in this header ties a subtype to its
// type, so code that dispatches on them must cope with pairs that don't belong together. As with
// the other enumerations, the fixed 32-bit base lets a variable hold numbers that have no
// enumerator, so a switch over a value that came in from a client needs a default branch.
enum class RequestTypes : int32_t {
    UnknownRequestType = 0,
    DBConfigRequest = 1,
    ServerRequest = 2,
    SyncRequest = 3,
    DBServerConfigRequest = 4,
};

// The exact operation of a request. The numbers travel to clients, so add new operations at the
// end and don't close the gaps: a client built earlier would otherwise ask for a different
// operation under the same number. The order follows no grouping. Login is 1 and logout 27, and
// the delete operations stand at 28, 29, 32 and 44, so don't test for a family of operations with
// a number range.
enum class RequestSubTypes : int32_t {
    UnknownRequestSubType = 0,
    AgentLoginRequest = 1,
    ConfigurationFetchRequest = 2,
    AmendDeviceRequest = 3,
    AmendEnvPropRequest = 4,
    AmendDefaultDetailsRequest = 5,
    AmendAgentDetailsRequest = 6,
    AmendExtSourcePropRequest = 7,
    AmendExtSourceDetailsRequest = 8,
    AmendQueueDetailsRequest = 9,
    AmendCallFilterRequest = 10,
    AmendQueueOverflowRequest = 11,
    ControlServerRequest = 12,
    InitializeAPIRequest = 13,
    GetServerRegSettingsRequest = 14,
    SetServerRegSettingsRequest = 15,
    GetServerPropertyRequest = 16,
    SetServerPropertyRequest = 17,
    SynchronizeDevicesRequest = 18,
    GetTemplateDevicesRequest = 19,
    AmendBHBreakDetailsRequest = 20,
    LoadRegistryKeysRequest = 21,
    SaveRegistryKeysRequest = 22,
    AmendExtSourceMappingRequest = 23,
    AmendExtSourceRuleDetailsRequest = 24,
    AmendExtSourceRuleGroupRequest = 25,
    AmendDirectoryGroupDetailsRequest = 26,
    AgentLogoutRequest = 27,
    DeleteBHBreakDetailsRequest = 28,
    DeleteEnvironmentPropertyRequest = 29,
    // The numbers 30 and 31 are not assigned, so this follows 29 directly. Code that walks the
    // values from 0 upwards meets numbers without a name here and again at 40 and 41.
    DeleteDeviceRequest = 32,
    ConnectionTestRequest = 33,
    RepairRequest = 34,
    GetServerStatisticsRequest = 35,
    GetAgentTeamConfigRequest = 36,
    GetAgentConfigurationRequest = 37,
    GetExtSourceTeamConfigRequest = 38,
    AmendExtSourceRuleItemRequest = 39,
    // The second gap: 40 and 41 are not assigned.
    GetServerVersionRequest = 42,
    GetSyncReportRequest = 43,
    DeleteExtSourceMappingRequest = 44,
    GetDorvanRoutePartitionsRequest = 45,
    // Differs from the next enumerator by a single letter, Dev against Devs, and by one in its
    // number, 46 against 47. The compiler accepts either in a switch or a comparison, so check
    // which of the two is meant.
    GetDevLinesPropsRequest = 46,
    GetDevsLinesPropsRequest = 47,
    GetSyncStatusRequest = 48,
};

// The broad kind of a response, the ResponseType property of IResponse. DBConfigResponse happens
// to share the value 1 with RequestTypes::DBConfigRequest, but request types 2 to 4 have no
// partner here, so a request type can't be cast to a response type in general.
enum class ResponseTypes : int32_t {
    UnknownResponseType = 0,
    DBConfigResponse = 1,
};

// Tells which kind of configuration a response holds. The values run from 1 to 16 without a gap
// and are independent of RequestSubTypes: 1 is the agent configuration here but the agent login
// there. They also differ from ICDConfigurationType, which names the same sixteen kinds in the
// same order under other numbers.
enum class ResponseSubTypes : int32_t {
    UnknownResponseSubType = 0,
    AgentConfigurationResponse = 1,
    DeviceConfigurationResponse = 2,
    ExtSourceDetailsConfigResponse = 3,
    ExtSourcePropConfigResponse = 4,
    DefaultDetailsConfigResponse = 5,
    QueueConfigurationResponse = 6,
    FilterItemConfigurationResponse = 7,
    EnvironmentPropConfigResponse = 8,
    BHBreaksConfigurationResponse = 9,
    ExtSourceMappingConfigResponse = 10,
    DirectoryGroupDetailsConfigResponse = 11,
    ExtSourceRuleHeaderConfigResponse = 12,
    ExtSourceRuleGroupConfigResponse = 13,
    OOHRSNCodesConfigResponse = 14,
    DirGroupAllocationConfigResponse = 15,
    ExtSourceRuleItemConfigResponse = 16,
};

// The enumerators stand in the order of ResponseSubTypes, but the numbers do not: a queue
// configuration is 2 here and 6 there, and a rule item 75 here and 16 there. Going from one to the
// other needs an explicit mapping, not a cast. Because the declaration order is not the number
// order either, check a new value against the whole list for duplicates, which C++ would accept
// silently until both names meet in one switch.
enum class ICDConfigurationType : int32_t {
    UnknownConfiguration = 0,
    AgentConfiguration = 1,
    // Corresponds by position to ResponseSubTypes::DeviceConfigurationResponse, whose name leaves
    // out the word Hunt and whose value is 2.
    HuntDeviceConfiguration = 8,
    ExtSourceDetailsConfiguration = 40,
    ExtSourcePropConfiguration = 72,
    // Shows that the values are plain numbers and not flags, although 1, 2, 4, 8 and 16 are among
    // them: AgentConfiguration | HuntDeviceConfiguration would be 1 | 8 = 9, which is this kind.
    // Do not combine them with a bitwise or, and do not test them with a mask.
    DefaultDetailsConfiguration = 9,
    QueueConfiguration = 2,
    FilterItemConfiguration = 4,
    EnvironmentPropConfiguration = 29,
    BHBreaksConfiguration = 21,
    ExtSourceMappingConfiguration = 41,
    DirectoryGroupDetailsConfiguration = 16,
    ExtSourceRuleHeaderConfiguration = 73,
    ExtSourceRuleGroupConfiguration = 74,
    OOHRSNCodesConfiguration = 22,
    DirGroupAllocationsConfiguration = 18,
    ExtSourceRuleItemConfiguration = 75,
};

// The tag that goes with the uint32_t source or target in the copy and compare members of
// IDataItem and IInfoObject. The number by itself has no type, so this tag is the only thing in
// those signatures that says what it refers to, and a wrong tag can't be detected by the compiler.
// Pass the kind that belongs to the number and don't rely on a default.
enum class DataSourceTypes : int32_t {
    // Zero is a real kind here, unlike in most enumerations of this header. A variable that was
    // merely zero-initialised therefore claims to hold session information, so set
    // UnknownDataSourceType explicitly where the kind is not known yet.
    SessionInformationData = 0,
    AgentDetailsData = 1,
    HuntDeviceDetailsData = 2,
    NativeDataItem = 3,
    ExtSourceDetailsData = 4,
    ExtSourcePropData = 5,
    DefaultDetailsData = 6,
    QueueDetailsData = 7,
    FilterItemDetailsData = 8,
    EnvironmentPropertyData = 9,
    QueueOverflowDetailsData = 10,
    BHBreakData = 11,
    BHBreakItemData = 12,
    QuarnServerRegSettingsData = 13,
    ServerPropertyData = 14,
    ZelkConnData = 15,
    ZelkTemplateDeviceData = 16,
    ExtSourceMappingData = 17,
    DirectoryGroupDetailsData = 18,
    ExtSourceRuleHeaderData = 19,
    ExtSourceRuleGroupData = 20,
    ReasonCodeDetailsData = 21,
    QuarnServerStatisticsData = 22,
    QuarnUlmetraStatisticsData = 23,
    DirectoryGroupAllocationData = 24,
    ExtSourceRuleItemData = 25,
    // The number 26 is not assigned: the values go from 25 to 27 at this point.
    ServerInformationData = 27,
    VersionInfoData = 28,
    DOMDocumentData = 29,
    DorvanRoutePartitionData = 30,
    ListCollectionData = 31,
    ZelkDevLinesPropData = 32,
    ZelkDeviceData = 33,
    // A kind of its own beside ZelkDevLinesPropData (32). In the same way
    // HuntDeviceDetailsNativeDataItem (35) stands beside HuntDeviceDetailsData (2). Since the tag
    // describes the object behind a number, the two forms can't stand in for each other.
    ZelkDevLinesPropNativeDataItem = 34,
    HuntDeviceDetailsNativeDataItem = 35,
    // Placed far from the run that ends at 35, since 0 is taken by a real kind. A check for
    // unknown has to compare with this enumerator; comparing with 0 would pick out session
    // information instead.
    UnknownDataSourceType = 10000,
};

// The numbers come from common/model/ClientTypes.h, so both sides agree without a mapping and a
// value can be converted by a cast. The price is that a change to a constant there also changes
// the number that travels to this library's clients. IICDClientTypeProperty holds a value of this
// type.
enum class ICDClientType : int32_t {
    Agent = common::ctAgent,
    Supervisor = common::ctSupervisor,
    Wallboard = common::ctWallboard,
    Application = common::ctApplication,
    // Named differently from its source: Console here is ctOperator there. Search for both names
    // when you follow this value through the program.
    Console = common::ctOperator,
    WebDirectory = common::ctWebDirectory,
    // Takes the value of ctOther, so don't assume that it is 0 as in the other enumerations;
    // compare with the enumerator. Two constants with equal values in the common header would
    // still compile here, but would clash as cases of one switch.
    Unknown = common::ctOther,
};

// Starts at 1, and its unknown value is 3, in the middle of the real kinds. A zero-initialised
// variable holds no named device type at all, so it must be set before use, and a test for an
// unknown device has to name UnknownDevice.
enum class ICDDeviceType : int32_t {
    GatewayDevice = 1,
    TrunkDevice = 2,
    UnknownDevice = 3,
    PrequeueDevice = 4,
    ServiceDevice = 5,
    ParkDevice = 6,
    VoicemailDevice = 7,
    UserDevice = 8,
};

// Zero means that there is no connection, so a zero-initialised value is meaningful here. There is
// no separate value for a connection that is not known.
enum class DeviceConnectionType : int32_t {
    NoConnection = 0,
    HeadsetConnection = 1,
    HandsetConnection = 2,
    UserConnection = 3,
};

// The values run from 0 to 12 without a gap, with 0 for a kind that is not known. They have
// nothing to do with ICDConfigurationType, where 2 is the configuration of queues in general; here
// 2 is one kind of queue.
enum class ICDQueueType : int32_t {
    UnknownQueue = 0,
    ACDQueue = 1,
    CallQueue = 2,
    AutoQueue = 3,
    IVRQueue = 4,
    AppQueue = 5,
    ConsoleQueue = 6,
    ServiceQueue = 7,
    WebQueue = 8,
    CampaignQueue = 9,
    EmailQueue = 10,
    CONDQQueue = 11,
    PICKQQueue = 12,
};

// Has no value for unknown or none, and 0 names no method. A variable of this type needs one of
// the two values from the start.
enum class ICDDistributionType : int32_t {
    LongestWaitingDistribution = 1,
    CircularDistribution = 2,
};

// The values run from 1 to 21 without a gap, and 0 has no name, so a zero-initialised filter type
// is not a valid one. The QFT_ prefix is part of the names even though the enumeration is scoped,
// so a use reads ICDQueueFilterType::QFT_ALL. Several names differ in the last letter alone, such
// as QFT_CLIE (2) and QFT_CLIM (4), or QFT_DIVE (20) and QFT_DIVM (21); compare the numbers when
// you read or change a mapping.
enum class ICDQueueFilterType : int32_t {
    QFT_ALL = 1,
    QFT_CLIE = 2,
    QFT_DDIE = 3,
    QFT_CLIM = 4,
    QFT_DDIM = 5,
    QFT_AGTM = 6,
    QFT_AGTL = 7,
    QFT_QUEM = 8,
    QFT_TNM = 9,
    QFT_VIPM = 10,
    QFT_AAM = 11,
    // Five names begin with DIV but don't stand together: this one is 12 and the other four are 18
    // to 21. A range test for them would either leave this one out or take in unrelated types.
    QFT_DIVRT = 12,
    QFT_EXT = 13,
    QFT_INT = 14,
    QFT_LABEL = 15,
    QFT_RTAG = 16,
    QFT_NODM = 17,
    QFT_DIVINT = 18,
    QFT_DIVEXT = 19,
    QFT_DIVE = 20,
    QFT_DIVM = 21,
};

// The values run from 0 to 5. NoAgentsOverflow (3) and NoServiceAgentsOverflow (5) are separate
// reasons with EmergencyOverflow (4) between them, so a check for either has to name both.
enum class ICDOverflowType : int32_t {
    UnknownOverflow = 0,
    MaxwaitOverflow = 1,
    QueuedLimitOverflow = 2,
    NoAgentsOverflow = 3,
    EmergencyOverflow = 4,
    NoServiceAgentsOverflow = 5,
};

// No redirection is 1, not 0. A test for a nonzero value would therefore report a redirection
// where there is none; compare with NoRedirection. Zero has no name in this enumeration.
enum class ICDRedirectionType : int32_t {
    NoRedirection = 1,
    DeviceRedirection = 2,
    QueueRedirection = 3,
    AgentRedirection = 4,
};

// The state of the server, not of its service: IServerControlData keeps the two in separate
// properties, ServerStatus and ServiceStatus. ServerStatus is declared as a plain int32_t, so the
// compiler doesn't guard against mixing the number sets, and 4 is inactive here but running in
// ServiceStateType.
enum class QuarnServerStatusType : int32_t {
    QuarnServerStatusUnknown = 0,
    QuarnServerStatusStartup = 1,
    QuarnServerStatusActive = 2,
    QuarnServerStatusShutdown = 3,
    QuarnServerStatusInactive = 4,
};

// Selects the server that a request is for, through the ServerType property of IServerRequest.
// Zero means that no server has been chosen, so a request needs one of the other two values set
// before it can be directed anywhere.
enum class ServerTypes : int32_t {
    UnknownServerType = 0,
    QuarnServer = 1,
    QuarnUlmetra = 2,
};

// Two groups of three in the same order: start, stop and status for the server (1 to 3), then for
// the service (4 to 6). The service action is the server action plus 3, for instance
// StopServerAction 2 and StopServiceAction 5. Insert nothing between them if code is to use that
// distance. IServerControlData carries the action together with a name and port for each of the
// two targets.
enum class ServerControlActionType : int32_t {
    UnknownServerControlAction = 0,
    StartServerAction = 1,
    StopServerAction = 2,
    ServerStatusAction = 3,
    StartServiceAction = 4,
    StopServiceAction = 5,
    ServiceStatusAction = 6,
};

// From 1 to 7 these are the numbers of the Windows service states, from SERVICE_STOPPED (1) to
// SERVICE_PAUSED (7), so a state reported by the service control manager can be converted by a
// cast. Renumbering would break that match. Zero is not a Windows state and is left for a state
// that could not be found out.
enum class ServiceStateType : int32_t {
    UnknownServiceState = 0,
    ServiceStopped = 1,
    // The pending states (2, 3, 5 and 6) are passing ones: in Windows a service reports them while
    // it moves to another state. Code that waits for a start or a stop has to go on past them
    // until it sees ServiceRunning or ServiceStopped, and should limit the wait, since a service
    // can stay pending.
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    ServiceContinuePending = 5,
    ServicePausePending = 6,
    ServicePaused = 7,
};

// The first of three parts that together say which server property is meant; IServerProperty holds
// type, subtype and name next to the value. The value itself is a BSTR for every property, so a
// number such as a level or a count of files travels as text and has to be converted at both ends.
enum class ServerPropertyType : int32_t {
    UnknownServerPropType = 0,
    CTConnectionPropType = 1,
    DefaultsPropType = 2,
    RuntimeLoggingPropType = 3,
};

// The middle part of a property's identity. Only one real subtype exists, but it differs from 0,
// so an item whose subtype was never set can still be recognised.
enum class ServerPropertySubType : int32_t {
    UnknownServerPropSubType = 0,
    PrimaryPropSubType = 1,
};

// The last part of a property's identity. The numbers run on through all names and do not restart
// for each ServerPropertyType, so a name's number is unique by itself. The type of the property is
// not encoded in it.
enum class ServerPropertyName : int32_t {
    UnknownServerPropertyName = 0,
    ManagementLevelProperty = 1,
    NetworkLevelProperty = 2,
    MSIServerLevelProperty = 3,
    QuarnSourceLevelProperty = 4,
    ExternalSourceLevelProperty = 5,
    // Lacks the Property ending that the other real names have, so a text search for that ending
    // passes over it.
    LoggingFileName = 6,
    NoOfLoggingFilesProperty = 7,
    LinesPerFileProperty = 8,
};

// Says how a property stores its value. It is chosen when the property is made, as an argument of
// AddEnvironmentSetting or of a registry key's AddValues, and can be read back through
// PropertyType of IProperty, which has no put. Each of the four real kinds has its own interface
// with a PropertyValue member, so a further kind needs a value here, such an interface with its
// entry in IZ_ALL_INTERFACES, and handling wherever kinds are switched on.
enum class DataTypes : int32_t {
    UnknownDataType = 0,
    IntegerDataType = 1,
    StringDataType = 2,
    // IEnvironmentSettingsMgr has typed get and set members for strings, integers and unsigned
    // integers but none for this kind. Such a setting is reached through GetEnvironmentSetting,
    // which hands out the property itself, and then through IICDClientTypeProperty.
    ICDClientTypeDataType = 3,
    // Kept apart from IntegerDataType because the two ranges differ: 4294967295 fits a uint32_t,
    // but the same 32 bits read as an int32_t are -1. Use the unsigned members for such a setting
    // from end to end.
    UnsignedIntDataType = 4,
};

// Small ordinals of this library, not the predefined Windows key handles. The order is that of the
// handles, which start at 0x80000000, so the distance is constant: HKEYLocalMachine is 3 and its
// handle 0x80000002. A value has to be translated before a Windows registry function can take it.
// IRegistryKey types its RootKey with this enumeration, while IRegistryClient has a plain
// uint32_t, so watch which form a piece of code holds.
enum class RegistryRootKeys : int32_t {
    // Has no handle behind it, so a translation to a Windows key must treat it as an error and not
    // subtract its way to a number below 0x80000000.
    UnknownRootKey = 0,
    HKEYClassesRoot = 1,
    HKEYCurrentUser = 2,
    HKEYLocalMachine = 3,
    HKEYUsers = 4,
    HKEYPerformanceData = 5,
    HKEYCurrentConfig = 6,
    HKEYDynData = 7,
};

// Two schemes share one number. The values 0 to 7 are grades and fit in the low byte; the three
// special levels are single bits above it and can be added to a grade. For example GeneralLog with
// object lifetimes is 5 + 256 = 261, or 0x105. To take it apart, mask with 0xFF for the grade (5)
// and test 0x100 for the bit.
enum class LogLevels : int32_t {
    NoLog = 0,
    // The grades are numbers in sequence and not bits, so two of them can't be combined:
    // ExceptionLog | CriticalLog is 1 | 2 = 3, which is NormalLog.
    ExceptionLog = 1,
    CriticalLog = 2,
    NormalLog = 3,
    FailuresLog = 4,
    GeneralLog = 5,
    ExtraLog = 6,
    DebugLog = 7,
    // The first bit above the low byte. A further special level has to be a power of two, the next
    // free one being 2048, and needs its 1-based position in SpecialLogLevelBits as well.
    ObjectLifetimeLog = 256,
    ZelkActivityLog = 512,
    HeartbeatsLog = 1024,
};

// The bit (1-based) of each special level in a module's level value.
enum class SpecialLogLevelBits : int32_t {
    // Bit n stands for the value 1 << (n - 1), so 9 gives 1 << 8 = 256, which is
    // ObjectLifetimeLog. Shifting by the bit number itself would give 512 and switch on the Zelk
    // activity level instead. These numbers and the special values of LogLevels describe the same
    // bits and have to be changed together.
    ObjectLifetimeBit = 9,
    // 1 << 9 = 512, which is ZelkActivityLog.
    ZelkActivityBit = 10,
    // 1 << 10 = 1024, which is HeartbeatsLog.
    HeartbeatsBit = 11,
};

// A different number set from ReturnCodes, although both speak of errors: 9 is a communication
// error here and INVALID_CONNECTION_DATA there. Members that carry both, such as
// AssignErrorsToAll, take a ReturnCodes and a plain int32_t side by side, so keep the order of the
// arguments in mind.
enum class ICDErrorCode : int32_t {
    // Zero is an error that is not known, not the absence of one. Testing an ICDErrorCode against
    // 0 to find out whether a call succeeded would misread it; that is what SUCCESS in ReturnCodes
    // is for.
    UnknownError = 0,
    NotLoggedInError = 1,
    AlreadyLoggedOnError = 2,
    InvalidLoginError = 3,
    InvalidPasswordError = 4,
    InvalidExtensionError = 5,
    // The number 6 is not assigned: the values go from 5 to 7 here.
    NoPrivilegeError = 7,
    AdministratorError = 8,
    CommunicationError = 9,
    InvalidParamError = 10,
    InvalidStateError = 11,
    AlreadyError = 12,
    InvalidTypeError = 13,
    InvalidReferenceError = 14,
};

// The type of PrimaryMSIState in IQuarnUlmetraStatistics. ActiveCTState is the value 1 alone, and
// a higher number does not mean a better state: initializing is 4 and standing by is 5, so compare
// for equality and not by order.
enum class CTStateType : int32_t {
    UnknownCTState = 0,
    ActiveCTState = 1,
    NotConfiguredCTState = 2,
    NotAvailableCTState = 3,
    InitializingCTState = 4,
    StandByCTState = 5,
};

// The result of the comparison members of IObjectComparer and of ICustomSort, handed back through
// a pointer beside the ReturnCodes result. Check the code first: the relation is a second output
// and says nothing about whether the comparison could be made.
enum class CompareRelation : int32_t {
    // The values -1, 0 and 1 follow the usual three-way convention, so they can be tested against
    // 0 as with strcmp, and swapping the two operands corresponds to changing the sign.
    LessThanRelation = -1,
    EqualsRelation = 0,
    GreaterThanRelation = 1,
    // Says that two items differ without giving them an order, so it lies outside the three-way
    // convention. A test for a value above 0 would take it for greater than, and changing its sign
    // gives -2, which has no name. Sorting code needs to handle it before it looks at the sign.
    NotEqualsRelation = 2,
};

// Codes of the events that an upgrade manager raises. The dedicated members of IUpgradeMgrEvent
// and IUpgradeMgrEventProcessor take this type, while the general members they inherit from
// ISystemEvent and ISystemEventProcessor take an int32_t, where a scoped value has to be cast
// explicitly.
enum class UpgradeMgrEventCodes : int32_t {
    UnknownUpgradeMgrEvent = 0,
    UpgradeMgrStateEvent = 1,
    UpgradeMgrCompStateEvt = 2,
};

// Tells a general event processor how to read the int32_t code that comes with an event. The code
// alone is ambiguous: 1 is UpgradeMgrStateEvent for an upgrade manager but UpgMgrsCollAddEvent for
// a collection of them. A new family of events needs a value here and a code enumeration of its
// own.
enum class SystemEventTypes : int32_t {
    UnknownSystemEvent = 0,
    UpgradeMgrEvent = 1,
    UpgradeMgrsCollEvent = 2,
};

// Codes of the events of a collection of upgrade managers, numbered from 0 independently of
// UpgradeMgrEventCodes. IUpgMgrsCollEvtProcessor has a member for events in general and one for
// additions, which matches the single real code here.
enum class UpgradeMgrsCollEventCodes : int32_t {
    UnknownUpgMgrsCollEvent = 0,
    UpgMgrsCollAddEvent = 1,
};

// The numbers are those of the LDAP protocol for the scope of a search, so they can be passed to
// an LDAP library by a cast and must not be renumbered. The scopes are the entry itself, its
// direct children without the entry, and the entry with everything below it. Zero is a real scope,
// so a zero-initialised value searches the base entry alone.
enum class LDAPSearchScopes : int32_t {
    LDAPScopeBase = 0,
    LDAPScopeOneLevel = 1,
    LDAPScopeSubTree = 2,
};

// Each value is the ASCII code of the first letter of its name: 65 is 'A', 67 is 'C' and 83 is
// 'S'. A value can therefore be shown as a single character, and the numbers have gaps and no
// zero. A new module whose name begins with a letter already taken needs some other number, so the
// pattern can't be relied on to work out a value from a name.
enum class ModuleIDs : int32_t {
    APIClientsModule = 65,
    ClientsModule = 67,
    DataObjectsModule = 68,
    ExternalAPIsModule = 69,
    InternalObjectsModule = 73,
    ManagementModule = 77,
    RequestResponseModule = 82,
    SystemModule = 83,
};

// ---------------------------------------------------------------- interfaces
// Forward declarations
IZ_FORWARD(IAPIError)
IZ_FORWARD(IArrayCollection)
IZ_FORWARD(IArrayCollectionItem)
IZ_FORWARD(IAsync)
IZ_FORWARD(IBaseAutoObject)
IZ_FORWARD(IClientEventLogger)
IZ_FORWARD(ICollection)
IZ_FORWARD(ICollectionItem)
IZ_FORWARD(IComparerProvider)
IZ_FORWARD(ICustomSort)
IZ_FORWARD(IDataItem)
IZ_FORWARD(IDorvanAutoUpgradeMgr)
IZ_FORWARD(IDorvanEnvPropsUpgMgr)
IZ_FORWARD(IDorvanExtSourceUpgradeMgr)
IZ_FORWARD(IDorvanExtSrcMappingUpgMgr)
IZ_FORWARD(IDorvanExtSrcPropsUpgMgr)
IZ_FORWARD(IDorvanExtSrcRuleItemsUpgMgr)
IZ_FORWARD(IEnumerator)
IZ_FORWARD(IEnvPropsUpgMgr)
IZ_FORWARD(IEnvironmentProperty)
IZ_FORWARD(IEnvironmentPropertyRequest)
IZ_FORWARD(IEnvironmentSettingsClient)
IZ_FORWARD(IEnvironmentSettingsMgr)
IZ_FORWARD(IExtSourceDetailsRequest)
IZ_FORWARD(IExtSourceMappingRequest)
IZ_FORWARD(IExtSourcePropRequest)
IZ_FORWARD(IExtSourceRuleItem)
IZ_FORWARD(IExtSourceRuleItemRequest)
IZ_FORWARD(IExtSrcHeaderUpgMgr)
IZ_FORWARD(IExtSrcPropsUpgMgr)
IZ_FORWARD(IExtSrcRuleItemsUpgMgr)
IZ_FORWARD(IICDClientTypeProperty)
IZ_FORWARD(IInfoObject)
IZ_FORWARD(IIntegerProperty)
IZ_FORWARD(IKeyCollection)
IZ_FORWARD(IKeyCollectionItem)
IZ_FORWARD(IKeyManager)
IZ_FORWARD(IKeyManagerProvider)
IZ_FORWARD(ILoginStatus)
IZ_FORWARD(IMultiIndexInfoObject)
IZ_FORWARD(IMultiKeyCollection)
IZ_FORWARD(IMultiKeyInfoObject)
IZ_FORWARD(IObjectComparer)
IZ_FORWARD(IOrderedCollection)
IZ_FORWARD(IProperty)
IZ_FORWARD(IRegistryKey)
IZ_FORWARD(IRegistryClient)
IZ_FORWARD(IRegistryKeyRequest)
IZ_FORWARD(IServerControlData)
IZ_FORWARD(IQuarnServerStatistics)
IZ_FORWARD(IQuarnUlmetraStatistics)
IZ_FORWARD(IQuarnServerRegistrySettings)
IZ_FORWARD(IServerProperty)
IZ_FORWARD(IPropertyComparer)
IZ_FORWARD(IRequest)
IZ_FORWARD(IRequestExecutor)
IZ_FORWARD(IResponse)
IZ_FORWARD(IServerRequest)
IZ_FORWARD(IStringProperty)
IZ_FORWARD(ISystemEvent)
IZ_FORWARD(ISystemEventProcessor)
IZ_FORWARD(ISystemInitializer)
IZ_FORWARD(ISystemInitializerEvents)
IZ_FORWARD(IThreeKeyCollection)
IZ_FORWARD(ITwoKeyCollection)
IZ_FORWARD(IUnsignedIntProperty)
IZ_FORWARD(IUpgMgrsCollEvtProcessor)
IZ_FORWARD(IUpgradeMgr)
IZ_FORWARD(IUpgradeMgrEvent)
IZ_FORWARD(IUpgradeMgrEventProcessor)
IZ_FORWARD(IUpgradeMgrsCollection)
IZ_FORWARD(IUpgradeMgrsCollectionEvent)

// Interfaces of the data items and requests that the framework names.
#define IZ_TABLE_IEnvironmentProperty(X)   \
    X(RW, PropertyName, 0xC9, BSTR)        \
    X(RW, PropertyUnique, 0xCA, BSTR)      \
    X(RW, PropertyData, 0xCB, BSTR)        \
    X(RW, PropertyValue, 0xCC, int32_t)    \
    X(RW, PropertyDescription, 0xCD, BSTR) \
    X(RW, PropertyType, 0xCE, BSTR)
IZ_INTERFACE(IEnvironmentProperty, IDispatch, "{FB1EF076-4409-4DB6-AAE1-73E7F487C533}", IZ_TABLE_IEnvironmentProperty)
#define IZ_TABLE_IEnvironmentPropertyRequest(X)
IZ_INTERFACE(IEnvironmentPropertyRequest, IDispatch, "{497FE423-204E-4DE7-87CC-157547EAE726}", IZ_TABLE_IEnvironmentPropertyRequest)
#define IZ_TABLE_IExtSourceDetailsRequest(X)
IZ_INTERFACE(IExtSourceDetailsRequest, IDispatch, "{FF57867B-10A7-4EC8-9361-1EE9C04D2FDA}", IZ_TABLE_IExtSourceDetailsRequest)
#define IZ_TABLE_IExtSourceMappingRequest(X)
IZ_INTERFACE(IExtSourceMappingRequest, IDispatch, "{D46744C6-97F2-4166-94AE-517B638423EB}", IZ_TABLE_IExtSourceMappingRequest)
#define IZ_TABLE_IExtSourcePropRequest(X)
IZ_INTERFACE(IExtSourcePropRequest, IDispatch, "{246FE2D0-F6CA-40A0-8C2D-788112905183}", IZ_TABLE_IExtSourcePropRequest)
#define IZ_TABLE_IExtSourceRuleItem(X)     \
    X(RW, SourceUniqueRef, 0xC9, BSTR)     \
    X(RW, SourceRuleUniqueRef, 0xCA, BSTR) \
    X(RW, RuleSeq, 0xCB, int32_t)          \
    X(RW, PropertyName, 0xCC, BSTR)        \
    X(RW, PropertyValue, 0xCD, BSTR)       \
    X(RW, RuleOperator, 0xCE, BSTR)
IZ_INTERFACE(IExtSourceRuleItem, IDispatch, "{834FD32D-E9C9-4F89-BFB4-7D67CED5BC75}", IZ_TABLE_IExtSourceRuleItem)
#define IZ_TABLE_IExtSourceRuleItemRequest(X)
IZ_INTERFACE(IExtSourceRuleItemRequest, IDispatch, "{16333DB7-549B-4AFF-84B5-E12BCC085979}", IZ_TABLE_IExtSourceRuleItemRequest)

#define IZ_TABLE_IRequestExecutor(X) \
    X(METHOD, ExecuteRequest, 0xC9, ReturnCodes, IRequest*)
IZ_INTERFACE(IRequestExecutor, IDispatch, "{6FED7A0B-ABA7-41E5-95BD-7A6A02F6C0BD}", IZ_TABLE_IRequestExecutor)

#define IZ_TABLE_ILoginStatus(X) \
    X(GET, IsLoggedIn, 0xC9, VARIANT_BOOL) \
    X(GET, OnlineLogin, 0xCA, VARIANT_BOOL)
IZ_INTERFACE(ILoginStatus, IDispatch, "{AB1491CC-4D65-4C0E-BD60-9AEEC9921E07}", IZ_TABLE_ILoginStatus)

#define IZ_TABLE_ISystemInitializer(X) \
    X(GET, EventLogger, 0xC9, IClientEventLogger*) \
    X(GET, EnvironmentSettingsMgr, 0xCA, IEnvironmentSettingsMgr*) \
    X(GET, SystemVersion, 0xCB, BSTR)
IZ_INTERFACE(ISystemInitializer, IDispatch, "{B26E1BD7-C39B-4A0C-95BF-101A5C48846E}", IZ_TABLE_ISystemInitializer)

#define IZ_TABLE_IEnvironmentSettingsMgr(X) \
    X(METHOD, AddEnvironmentSetting, 0xC9, ReturnCodes, const BSTR&, DataTypes) \
    X(METHOD, RemoveEnvironmentSetting, 0xCA, ReturnCodes, const BSTR&) \
    X(METHOD, GetStringEnvSetting, 0xCB, ReturnCodes, const BSTR&, BSTR*) \
    X(METHOD, SetStringEnvSetting, 0xCC, ReturnCodes, const BSTR&, const BSTR&) \
    X(METHOD, GetIntegerEnvSetting, 0xCD, ReturnCodes, const BSTR&, int32_t*) \
    X(METHOD, SetIntegerEnvSetting, 0xCE, ReturnCodes, const BSTR&, int32_t) \
    X(METHOD, GetUnsignedIntEnvSetting, 0xCF, ReturnCodes, const BSTR&, uint32_t*) \
    X(METHOD, SetUnsignedIntEnvSetting, 0xD0, ReturnCodes, const BSTR&, uint32_t) \
    X(METHOD, GetEnvironmentSetting, 0xD1, ReturnCodes, const BSTR&, IProperty**) \
    X(METHOD, LoadEnvironmentSettings, 0xD2, ReturnCodes) \
    X(METHOD, ClearEnvironmentSettings, 0xD3, ReturnCodes) \
    X(METHOD, ReloadEnvironmentSettings, 0xD4, ReturnCodes)
IZ_INTERFACE(IEnvironmentSettingsMgr, IDispatch, "{7B4BCBBD-8907-4EC2-B4D1-296CC3C0E94D}", IZ_TABLE_IEnvironmentSettingsMgr)

// A registry key item: its path below its root, whether it may be created,
// its values (typed properties) and its sub-keys (registry key items).
#define IZ_TABLE_IRegistryKey(X) \
    X(RW, Name, 0xC9, BSTR) \
    X(RW, CanCreate, 0xCA, VARIANT_BOOL) \
    X(GET, Values, 0xCB, ICollection*) \
    X(GET, SubKeys, 0xCC, ICollection*) \
    X(METHOD, AddValues, 0xCD, ReturnCodes, int32_t, DataTypes) \
    X(METHOD, AddSubKeys, 0xD0, ReturnCodes, int32_t) \
    X(RW, RootKey, 0xD1, RegistryRootKeys)
IZ_INTERFACE(IRegistryKey, IDispatch, "{94D46DB6-D1A0-4A0B-97DD-C9A42D5E0ACB}", IZ_TABLE_IRegistryKey)

#define IZ_TABLE_IRegistryKeyRequest(X) \
    X(GET, RequestItem, 0xC9, IRegistryKey*)
IZ_INTERFACE(IRegistryKeyRequest, IDispatch, "{CEDEB4B7-5F8A-4F0C-897F-59FE61F2C5DA}", IZ_TABLE_IRegistryKeyRequest)

// The registry client's own primitives: a plain IUnknown interface (not
// late-bound, so not in IZ_ALL_INTERFACES), used from C++ only. The
// accessors answer their values; the operations a ReturnCodes value
// (EXCEPTION_ERROR when they caught one). A put that fails (no registry
// object) answers E_UNEXPECTED. The open forms with an access mask set it
// first, and it stays set.
#define IZ_TABLE_IRegistryClient(X) \
    X(RW, Access, 0xC9, uint32_t) \
    X(RW, RootKey, 0xCA, uint32_t) \
    X(GET, CurrentKey, 0xCB, uint32_t) \
    X(GET, CurrentPath, 0xCC, BSTR) \
    X(RW, LazyWrite, 0xCD, VARIANT_BOOL) \
    X(METHOD, OpenKey, 0xCE, ReturnCodes, const BSTR&) \
    X(METHOD, OpenKey, 0xCF, ReturnCodes, const BSTR&, VARIANT_BOOL) \
    X(METHOD, OpenKey, 0xD0, ReturnCodes, const BSTR&, uint32_t) \
    X(METHOD, OpenKey, 0xD1, ReturnCodes, const BSTR&, VARIANT_BOOL, uint32_t) \
    X(METHOD, CloseKey, 0xD2, ReturnCodes) \
    X(METHOD, OpenKeyRead, 0xD3, ReturnCodes, const BSTR&, VARIANT_BOOL) \
    X(METHOD, OpenKeyRead, 0xD4, ReturnCodes, const BSTR&) \
    X(METHOD, OpenKeyWrite, 0xD5, ReturnCodes, const BSTR&, VARIANT_BOOL) \
    X(METHOD, OpenKeyWrite, 0xD6, ReturnCodes, const BSTR&) \
    X(METHOD, OpenKeyReadWrite, 0xD7, ReturnCodes, const BSTR&, VARIANT_BOOL) \
    X(METHOD, OpenKeyReadWrite, 0xD8, ReturnCodes, const BSTR&) \
    X(METHOD, OpenKeyAllAccess, 0xD9, ReturnCodes, const BSTR&, VARIANT_BOOL) \
    X(METHOD, OpenKeyAllAccess, 0xDA, ReturnCodes, const BSTR&) \
    X(METHOD, GetKeyNames, 0xDB, ReturnCodes, std::vector<std::string>*) \
    X(METHOD, GetValueNames, 0xDC, ReturnCodes, std::vector<std::string>*) \
    X(METHOD, GetValueType, 0xDD, ReturnCodes, const BSTR&, int32_t*) \
    X(METHOD, ReadString, 0xDE, ReturnCodes, const BSTR&, BSTR*) \
    X(METHOD, ReadUnsignedInt, 0xDF, ReturnCodes, const BSTR&, uint32_t*) \
    X(METHOD, WriteString, 0xE0, ReturnCodes, const BSTR&, const BSTR&) \
    X(METHOD, WriteUnsignedInt, 0xE1, ReturnCodes, const BSTR&, uint32_t)
IZ_INTERFACE(IRegistryClient, IUnknown, "{C9681346-3DEC-474F-8CC5-4FC4EFF81268}", IZ_TABLE_IRegistryClient)

// The server control and statistics items, and the server settings items.
#define IZ_TABLE_IServerControlData(X) \
    X(RW, ServerControlAction, 0xCA, ServerControlActionType) \
    X(RW, ServerStatus, 0xC9, int32_t) \
    X(RW, ServiceStatus, 0xCB, ServiceStateType) \
    X(RW, ServerName, 0xCC, BSTR) \
    X(RW, ServerPort, 0xCD, int32_t) \
    X(RW, ServiceName, 0xCE, BSTR) \
    X(RW, ServicePort, 0xCF, int32_t) \
    X(RW, Connected, 0xD0, VARIANT_BOOL)
IZ_INTERFACE(IServerControlData, IDispatch, "{1A1B94A5-5269-494B-841E-23D39B62B453}", IZ_TABLE_IServerControlData)

#define IZ_TABLE_IQuarnServerStatistics(X) \
    X(RW, CTIDriverActive, 0xC9, VARIANT_BOOL) \
    X(RW, StaticDBActive, 0xCA, VARIANT_BOOL) \
    X(RW, DynamicDBActive, 0xCB, VARIANT_BOOL) \
    X(RW, CommsActive, 0xCC, VARIANT_BOOL) \
    X(RW, DRTDActiveCalls, 0xCD, int32_t) \
    X(RW, ActiveConsoleUsers, 0xCE, int32_t) \
    X(RW, VersionInfo, 0xCF, BSTR)
IZ_INTERFACE(IQuarnServerStatistics, IDispatch, "{68058EF5-D56B-444E-8EFB-6376200F18EC}", IZ_TABLE_IQuarnServerStatistics)

#define IZ_TABLE_IQuarnUlmetraStatistics(X) \
    X(RW, StaticDBStatus, 0xC9, VARIANT_BOOL) \
    X(RW, DynamicDBStatus, 0xCA, VARIANT_BOOL) \
    X(RW, PrimaryMSIState, 0xCB, CTStateType) \
    X(RW, ActiveSources, 0xCC, uint32_t) \
    X(RW, ActiveSynchSources, 0xCD, uint32_t)
IZ_INTERFACE(IQuarnUlmetraStatistics, IDispatch, "{489D26F8-B7E1-4DEC-B2F2-7C18253666F1}", IZ_TABLE_IQuarnUlmetraStatistics)

#define IZ_TABLE_IQuarnServerRegistrySettings(X) \
    X(RW, RuntimeLoggingFileName, 0xC9, BSTR) \
    X(RW, RuntimeLoggingMainProcess, 0xCA, VARIANT_BOOL) \
    X(RW, RuntimeLoggingRouterProcess, 0xCB, VARIANT_BOOL) \
    X(RW, RuntimeLoggingDatabaseProcess, 0xCC, VARIANT_BOOL) \
    X(RW, RuntimeLoggingCommsProcess, 0xCD, VARIANT_BOOL) \
    X(RW, RuntimeLoggingCTIFeed, 0xCE, VARIANT_BOOL) \
    X(RW, RuntimeLoggingRecordProcess, 0xCF, VARIANT_BOOL) \
    X(RW, RuntimeLoggingCalendarProcess, 0xD0, VARIANT_BOOL) \
    X(RW, RuntimeLoggingXMLProcess, 0xD1, VARIANT_BOOL) \
    X(RW, RuntimeLoggingPSProcess, 0xD2, VARIANT_BOOL) \
    X(RW, ServiceRuntimeLoggingFileName, 0xD3, BSTR) \
    X(RW, RuntimeLoggingTraceNoOfFiles, 0xD4, uint32_t) \
    X(RW, RuntimeLoggingTraceLinesPerFile, 0xD5, uint32_t)
IZ_INTERFACE(IQuarnServerRegistrySettings, IDispatch, "{EC4003A2-A32F-4A45-A0F2-A1747F66D6E8}", IZ_TABLE_IQuarnServerRegistrySettings)

#define IZ_TABLE_IServerProperty(X) \
    X(RW, PropertyType, 0xC9, ServerPropertyType) \
    X(RW, PropertySubType, 0xCA, ServerPropertySubType) \
    X(RW, PropertyName, 0xCB, ServerPropertyName) \
    X(RW, PropertyValue, 0xCC, BSTR)
IZ_INTERFACE(IServerProperty, IDispatch, "{E208D42B-8D22-47CF-AF6C-0C2A8F92455D}", IZ_TABLE_IServerProperty)

#define IZ_TABLE_IClientEventLogger(X) \
    X(METHOD0, LogEvent, 0xC9, void, LogLevels, int32_t, const BSTR&, const BSTR&, const BSTR&, const BSTR&) \
    X(METHOD0, LogException, 0xCA, void, int32_t, const BSTR&, const BSTR&, const BSTR&, const BSTR&, const BSTR&) \
    X(METHOD0, GlobalLogException, 0xCB, void, int32_t, int32_t, const BSTR&, const BSTR&, const BSTR&, const BSTR&, const BSTR&) \
    X(METHOD, InitializeLogger, 0xCC, ReturnCodes) \
    X(METHOD, FinalizeLogger, 0xCD, ReturnCodes) \
    X(GET, LoggerInitialized, 0xCE, VARIANT_BOOL)
IZ_INTERFACE(IClientEventLogger, IDispatch, "{38558B31-8555-47D6-A249-FE6D39A1565F}", IZ_TABLE_IClientEventLogger)

#define IZ_TABLE_IBaseAutoObject(X) \
    X(GET, NativeObject, 0xC9, uint32_t) \
    X(METHOD, InitializeObject, 0xCA, ReturnCodes) \
    X(METHOD, Validate, 0xCB, ReturnCodes) \
    X(GET, Initialized, 0xCC, VARIANT_BOOL) \
    X(GET, AutoInitialize, 0xCE, VARIANT_BOOL) \
    X(METHOD, FinalizeObject, 0xCF, ReturnCodes) \
    X(GET, Finalized, 0xD0, VARIANT_BOOL) \
    X(RW, LastError, 0xCD, ReturnCodes) \
    X(GET, ReferenceCount, 0xD1, int32_t) \
    X(METHOD, ResetObject, 0xD2, ReturnCodes) \
    X(METHOD, ToStr, 0xD3, BSTR)
IZ_INTERFACE(IBaseAutoObject, IDispatch, "{EB892EA6-6CE7-4B18-9E16-A5C8FE90ADEE}", IZ_TABLE_IBaseAutoObject)

#define IZ_TABLE_IAPIError(X) \
    X(RW, ErrorCode, 0xC9, int32_t) \
    X(RW, ErrorString, 0xCA, BSTR)
IZ_INTERFACE(IAPIError, IDispatch, "{80F81501-ADDA-4821-A920-38384F9D7DFC}", IZ_TABLE_IAPIError)

#define IZ_TABLE_IRequest(X) \
    X(GET, RequestID, 0xC9, int32_t) \
    X(RW, ResultCode, 0xCC, int32_t) \
    X(RW, Processed, 0xCD, VARIANT_BOOL) \
    X(RW, RequestType, 0xCA, RequestTypes) \
    X(RW, RequestSubType, 0xCB, RequestSubTypes) \
    X(RW, Response, 0xCE, IResponse*) \
    X(METHOD, AssignResponse, 0xD0, ReturnCodes) \
    X(RW, ProcessNextOnErr, 0xCF, VARIANT_BOOL) \
    X(METHOD, ProcessNextAllowed, 0xD1, ReturnCodes) \
    X(RW, ErrorCodeAllowed, 0xD2, int32_t) \
    X(RW, LastErrorAllowed, 0xD3, ReturnCodes)
IZ_INTERFACE(IRequest, IDispatch, "{AF899696-629B-4EE4-A3C8-2095D52D37C2}", IZ_TABLE_IRequest)

#define IZ_TABLE_IAsync(X) \
    X(GET, IsAsync, 0xC9, VARIANT_BOOL) \
    X(GET, AsyncID, 0xCA, int32_t) \
    X(RW, SignalEvent, 0xCB, int32_t)
IZ_INTERFACE(IAsync, IDispatch, "{18693DC4-162C-45CA-B12F-D5526EF7A60B}", IZ_TABLE_IAsync)

#define IZ_TABLE_IServerRequest(X) \
    X(RW, ServerType, 0xC9, ServerTypes)
IZ_INTERFACE(IServerRequest, IDispatch, "{44603D1E-E245-47CC-961B-2DA5E8256D45}", IZ_TABLE_IServerRequest)

#define IZ_TABLE_IResponse(X) \
    X(RW, ResponseType, 0x1, ResponseTypes) \
    X(RW, ResponseSubType, 0x2, ResponseSubTypes)
IZ_INTERFACE(IResponse, IDispatch, "{1948BFF4-13DF-42F6-AEB8-744B417444E9}", IZ_TABLE_IResponse)

#define IZ_TABLE_IInfoObject(X) \
    X(METHOD, AddInfoItems, 0xC9, ReturnCodes, int32_t) \
    X(METHOD, CreateInfoItem, 0xCA, ReturnCodes, IUnknown**) \
    X(GET, InfoItem, 0xCB, IDataItem*) \
    X(METHOD, ProcessNewInfo, 0xCC, ReturnCodes, uint32_t, DataSourceTypes) \
    X(METHOD, VerifySourceType, 0xCD, ReturnCodes, DataSourceTypes) \
    X(RW, UpdateCurrent, 0xCE, VARIANT_BOOL) \
    X(METHOD, ProcessPasswords, 0xCF, ReturnCodes, uint32_t, DataSourceTypes) \
    X(GET, InfoItemNativeObject, 0xD0, uint32_t) \
    X(METHOD, CopyFrom, 0xD1, ReturnCodes, uint32_t, DataSourceTypes) \
    X(RW, FinalizeSource, 0xD2, VARIANT_BOOL) \
    X(RW, DefaultSourceType, 0xD3, DataSourceTypes) \
    X(METHOD, CopyTo, 0xD4, ReturnCodes, uint32_t, DataSourceTypes) \
    X(METHOD, AssignErrorsToAll, 0xD5, ReturnCodes, ReturnCodes, int32_t, const BSTR&)
IZ_INTERFACE(IInfoObject, IDispatch, "{50A64E38-999C-48D0-AE03-0929E118C550}", IZ_TABLE_IInfoObject)

#define IZ_TABLE_IMultiIndexInfoObject(X) \
    X(METHOD, AddIndex, 0xC9, ReturnCodes, const BSTR&) \
    X(METHOD, RemoveIndex, 0xCA, ReturnCodes, const BSTR&) \
    X(METHOD, GetIndex, 0xCB, ReturnCodes, const BSTR&, IKeyCollection**) \
    X(METHOD, AddItemToIndex, 0xCC, ReturnCodes, const BSTR&, const BSTR&, IDataItem*) \
    X(METHOD, RemoveItemFromIndex, 0xCD, ReturnCodes, const BSTR&, const BSTR&) \
    X(METHOD, GetItemFromIndex, 0xCE, ReturnCodes, const BSTR&, const BSTR&, IDataItem**) \
    X(METHOD, AddItemToAll, 0xCF, ReturnCodes, IDataItem*) \
    X(METHOD, RemoveItemFromAll, 0xD0, ReturnCodes, IDataItem*) \
    X(METHOD, AddInfoItemIndices, 0xD1, ReturnCodes) \
    X(METHOD, RemoveInfoItemIndices, 0xD2, ReturnCodes) \
    X(METHOD, ValidateIndexKey, 0xD4, ReturnCodes, const BSTR&) \
    X(RW, MultiIndexed, 0xD5, VARIANT_BOOL) \
    X(GET, IndexCount, 0xD6, int32_t) \
    X(GET, IndexObj, 0xD3, IKeyCollection*, int32_t) \
    X(METHOD, RemoveAllIndices, 0xD7, ReturnCodes) \
    X(GET, MultiIndexObj, 0xD8, IKeyCollection*) \
    X(METHOD, ClearIndex, 0xD9, ReturnCodes, const BSTR&) \
    X(METHOD, RefreshIndex, 0xDA, ReturnCodes, const BSTR&) \
    X(METHOD, RefreshAll, 0xDB, ReturnCodes) \
    X(METHOD, ClearAll, 0xDC, ReturnCodes) \
    X(METHOD, HasIndex, 0xDD, ReturnCodes, const BSTR&) \
    X(METHOD, IndexOfItem, 0xDE, ReturnCodes, const BSTR&, const BSTR&, int32_t*) \
    X(METHOD, CountOfItem, 0xDF, ReturnCodes, const BSTR&, const BSTR&, VARIANT_BOOL, int32_t*) \
    X(METHOD, GetItemByIndex, 0xE0, ReturnCodes, const BSTR&, int32_t, IDataItem**) \
    X(GET, ItemsCount, 0xE1, int32_t, const BSTR&) \
    X(METHOD, CustomSortIndex, 0xE2, ReturnCodes, const BSTR&, int32_t, int32_t, const BSTR&, VARIANT_BOOL)
IZ_INTERFACE(IMultiIndexInfoObject, IDispatch, "{BC8BA6D8-6C4A-4202-821E-8AD783CFB0E4}", IZ_TABLE_IMultiIndexInfoObject)

#define IZ_TABLE_IDataItem(X) \
    X(METHOD, CopyFrom, 0xC9, ReturnCodes, uint32_t, DataSourceTypes) \
    X(METHOD, CopyTo, 0xCA, ReturnCodes, uint32_t, DataSourceTypes) \
    X(GET, APIObject, 0xCB, uint32_t) \
    X(METHOD, GetItemPropStrVal, 0xCC, ReturnCodes, const BSTR&, BSTR*) \
    X(METHOD, CompareTo, 0xCD, ReturnCodes, uint32_t, DataSourceTypes, VARIANT_BOOL) \
    X(METHOD, CreateNewInstance, 0xCE, ReturnCodes, DataSourceTypes, uint32_t*)
IZ_INTERFACE(IDataItem, IDispatch, "{51A76DDD-4E25-4EA6-9380-F57853F60778}", IZ_TABLE_IDataItem)

#define IZ_TABLE_IProperty(X) \
    X(RW, IsIndex, 0xC9, VARIANT_BOOL) \
    X(RW, PropertyName, 0xCA, BSTR) \
    X(GET, IsReadOnly, 0xCB, VARIANT_BOOL) \
    X(METHOD, InitializeProperty, 0xCC, ReturnCodes, VARIANT_BOOL, const BSTR&, VARIANT_BOOL, uint32_t) \
    X(GET, PropertyType, 0xCD, DataTypes)
IZ_INTERFACE(IProperty, IDispatch, "{A611257D-C7C7-541D-A0A1-927FA1116F92}", IZ_TABLE_IProperty)

#define IZ_TABLE_ICollection(X) \
    X(GET, Count, 0xC9, int32_t) \
    X(METHOD, Clear, 0xCA, ReturnCodes) \
    X(METHOD, Add, 0xCB, ReturnCodes, ICollectionItem*) \
    X(METHOD, Remove, 0xCC, ReturnCodes, ICollectionItem*) \
    X(GET, Items, 0xCD, ICollectionItem*, int32_t) \
    X(METHOD, AddItem, 0xCE, ReturnCodes, IUnknown*) \
    X(METHOD, GetItem, 0xCF, ReturnCodes, int32_t, IUnknown**) \
    X(RW, OwnedItems, 0xD0, VARIANT_BOOL)
IZ_INTERFACE(ICollection, IDispatch, "{5179CDBD-7012-4953-8E97-A23C2BA68CF1}", IZ_TABLE_ICollection)

#define IZ_TABLE_IEnumerator(X) \
    X(GET, Count, 0xC9, int32_t) \
    X(GET, CurrentIndex, 0xCA, int32_t) \
    X(GET, CurrentItem, 0xCB, ICollectionItem*) \
    X(METHOD, Reset, 0xCC, ReturnCodes) \
    X(METHOD, Next, 0xCD, ReturnCodes) \
    X(METHOD, Previous, 0xCE, ReturnCodes) \
    X(METHOD, First, 0xCF, ReturnCodes) \
    X(METHOD, Last, 0xD0, ReturnCodes)
IZ_INTERFACE(IEnumerator, IDispatch, "{7E6DAAAB-8341-4507-8B17-CF4948E0D62A}", IZ_TABLE_IEnumerator)

#define IZ_TABLE_ICollectionItem(X) \
    X(RW, Item, 0xCA, IUnknown*) \
    X(RW, Owned, 0xC9, VARIANT_BOOL)
IZ_INTERFACE(ICollectionItem, IDispatch, "{C27C2DFD-93F5-5752-B5A8-39FB68452860}", IZ_TABLE_ICollectionItem)

#define IZ_TABLE_IOrderedCollection(X) \
    X(METHOD, Push, 0xC9, ReturnCodes, IUnknown*) \
    X(METHOD, Pop, 0xCA, ReturnCodes, IUnknown**) \
    X(METHOD, Peek, 0xCB, ReturnCodes, IUnknown**)
IZ_INTERFACE(IOrderedCollection, IDispatch, "{0B5D1ED5-1286-544B-8F84-506D57CE0D2B}", IZ_TABLE_IOrderedCollection)

#define IZ_TABLE_IKeyCollection(X) \
    X(GET, Key, 0xC9, IStringProperty*) \
    X(RW, Sorted, 0xCA, VARIANT_BOOL) \
    X(RW, Duplicates, 0xCB, VARIANT_BOOL) \
    X(METHOD, Remove, 0xCC, ReturnCodes, const BSTR&) \
    X(METHOD, Get, 0xCD, ReturnCodes, const BSTR&, ICollectionItem**) \
    X(METHOD, AddItem, 0xCE, ReturnCodes, const BSTR&, IUnknown*) \
    X(METHOD, GetItem, 0xCF, ReturnCodes, const BSTR&, IUnknown**) \
    X(RW, CaseSensitive, 0xD0, VARIANT_BOOL) \
    X(METHOD, IndexOfItem, 0xD1, ReturnCodes, const BSTR&, int32_t*) \
    X(METHOD, CountOfItem, 0xD2, ReturnCodes, const BSTR&, VARIANT_BOOL, int32_t*) \
    X(GET, Keys, 0xD3, BSTR, int32_t)
IZ_INTERFACE(IKeyCollection, IDispatch, "{97EBAEE4-3836-5F68-9272-A65E22361A7C}", IZ_TABLE_IKeyCollection)

#define IZ_TABLE_IKeyCollectionItem(X) \
    X(RW, KeyValue, 0xC9, BSTR)
IZ_INTERFACE(IKeyCollectionItem, IDispatch, "{5DAF86AF-BBD3-56A2-BC5D-9DAAEF14FC97}", IZ_TABLE_IKeyCollectionItem)

#define IZ_TABLE_IArrayCollection(X) \
    X(METHOD, Remove, 0xC9, ReturnCodes, int32_t)
IZ_INTERFACE(IArrayCollection, IDispatch, "{DC2E2C98-3475-4740-AE26-54256B697FE4}", IZ_TABLE_IArrayCollection)

#define IZ_TABLE_IArrayCollectionItem(X) \
    X(RW, Index, 0xC9, int32_t)
IZ_INTERFACE(IArrayCollectionItem, IDispatch, "{4538CFB2-F212-57E3-A3B4-5A72E584647F}", IZ_TABLE_IArrayCollectionItem)

#define IZ_TABLE_ICustomSort(X) \
    X(METHOD, CustomSort, 0xC9, ReturnCodes, const BSTR&, VARIANT_BOOL) \
    X(METHOD, CustomSortRange, 0xCA, ReturnCodes, int32_t, int32_t, const BSTR&, VARIANT_BOOL) \
    X(RW, CustomSortProperty, 0xCB, BSTR) \
    X(METHOD, CompareItems, 0xCC, ReturnCodes, int32_t, int32_t, CompareRelation*) \
    X(RW, CompareCaseSensitive, 0xCD, VARIANT_BOOL)
IZ_INTERFACE(ICustomSort, IDispatch, "{69B747DD-6102-51DC-810A-90244A52C259}", IZ_TABLE_ICustomSort)

#define IZ_TABLE_IObjectComparer(X) \
    X(METHOD, CompareTo, 0xCA, ReturnCodes, IUnknown*, CompareRelation*) \
    X(METHOD, CompareObjects, 0xCB, ReturnCodes, IUnknown*, IUnknown*, CompareRelation*) \
    X(RW, CompareCaseSensitive, 0xC9, VARIANT_BOOL)
IZ_INTERFACE(IObjectComparer, IDispatch, "{6C990C19-7498-48D2-AFEF-15773DCB66CD}", IZ_TABLE_IObjectComparer)

#define IZ_TABLE_IPropertyComparer(X) \
    X(RW, CompareProperty, 0xCC, BSTR) \
    X(GET, DefaultCompareProperty, 0x12D, BSTR)
IZ_INTERFACE(IPropertyComparer, IObjectComparer, "{EAC1C682-2574-4548-B6FE-BBC996DF1037}", IZ_TABLE_IPropertyComparer)

#define IZ_TABLE_IComparerProvider(X) \
    X(METHOD, GetPropertyComparer, 0xC9, ReturnCodes, const BSTR&, IPropertyComparer**)
IZ_INTERFACE(IComparerProvider, IDispatch, "{18DE7FB5-CAE3-47F6-BA9D-444A08CF5187}", IZ_TABLE_IComparerProvider)

#define IZ_TABLE_IKeyManager(X) \
    X(METHOD, GetAllKeys, 0xC9, ReturnCodes, IKeyCollection**) \
    X(METHOD, VerifyKey, 0xCA, ReturnCodes, const BSTR&) \
    X(METHOD, VerifyKeys, 0xCB, ReturnCodes, IKeyCollection*) \
    X(METHOD, GetKeyValue, 0xCC, ReturnCodes, const BSTR&, BSTR*) \
    X(GET, KeyValue, 0xCE, BSTR, const BSTR&) \
    X(METHOD, GetKeysValues, 0xCD, ReturnCodes, IKeyCollection*, IKeyCollection**, VARIANT_BOOL) \
    X(METHOD, GetCollection, 0xCF, ReturnCodes, const BSTR&, IKeyCollection**)
IZ_INTERFACE(IKeyManager, IDispatch, "{015B29D1-B219-4247-A17E-892057B642E4}", IZ_TABLE_IKeyManager)

#define IZ_TABLE_IKeyManagerProvider(X) \
    X(METHOD, GetKeyManager, 0xC9, ReturnCodes, IKeyManager**)
IZ_INTERFACE(IKeyManagerProvider, IDispatch, "{74EA10D6-3B59-4CAC-8D4B-889AF653D478}", IZ_TABLE_IKeyManagerProvider)

#define IZ_TABLE_IMultiKeyInfoObject(X) \
    X(RW, MultiKeyObj, 0xC9, IMultiKeyCollection*)
IZ_INTERFACE(IMultiKeyInfoObject, IDispatch, "{260B60CC-CF95-4811-B06E-46CADA079E8E}", IZ_TABLE_IMultiKeyInfoObject)

#define IZ_TABLE_IMultiKeyCollection(X) \
    X(GET, Keys, 0xC9, IKeyCollection*) \
    X(GET, Manager, 0xCA, IKeyManager*) \
    X(METHOD, SetKeys, 0xCB, ReturnCodes, IKeyCollection*, IKeyManager*) \
    X(METHOD, SetManagerKeys, 0xCC, ReturnCodes, IKeyManager*) \
    X(METHOD, AddNextIndex, 0xCD, ReturnCodes, int32_t, IMultiKeyCollection**) \
    X(METHOD, GetNextIndex, 0xCE, ReturnCodes, int32_t, IMultiKeyCollection**) \
    X(METHOD, RemoveNextIndex, 0xCF, ReturnCodes, int32_t) \
    X(METHOD, GetLeafIndex, 0xD0, ReturnCodes, IKeyCollection*, IMultiKeyCollection**) \
    X(METHOD, AddItem, 0xD1, ReturnCodes, IKeyManager*) \
    X(METHOD, GetItem, 0xD2, ReturnCodes, IKeyCollection*, IUnknown**) \
    X(METHOD, RemoveItem, 0xD3, ReturnCodes, IKeyCollection*) \
    X(GET, KeysCount, 0xD4, int32_t) \
    X(METHOD, GetNextKeys, 0xD5, ReturnCodes, IKeyCollection**) \
    X(METHOD, GetSubIndex, 0xD6, ReturnCodes, IKeyCollection*, IMultiKeyCollection**) \
    X(METHOD, GetCollection, 0xD7, ReturnCodes, const BSTR&, IKeyCollection**) \
    X(METHOD, CreateNewInstance, 0xD8, ReturnCodes, IMultiKeyCollection**)
IZ_INTERFACE(IMultiKeyCollection, IDispatch, "{A2824D97-1D93-5A23-904B-342EF32F20A7}", IZ_TABLE_IMultiKeyCollection)

#define IZ_TABLE_ITwoKeyCollection(X) \
    X(METHOD, SetKeys, 0xC9, ReturnCodes, const BSTR&, const BSTR&, IKeyManager*) \
    X(METHOD, GetLeafIndex, 0xCA, ReturnCodes, const BSTR&, const BSTR&, IMultiKeyCollection**) \
    X(METHOD, GetItem, 0xCB, ReturnCodes, const BSTR&, const BSTR&, IUnknown**) \
    X(METHOD, RemoveItem, 0xCC, ReturnCodes, const BSTR&, const BSTR&) \
    X(METHOD, GetCollection, 0xCD, ReturnCodes, const BSTR&, const BSTR&, const BSTR&, IKeyCollection**)
IZ_INTERFACE(ITwoKeyCollection, IDispatch, "{8A857B46-CC6E-526B-9BF3-34CE59F0548B}", IZ_TABLE_ITwoKeyCollection)

#define IZ_TABLE_IThreeKeyCollection(X) \
    X(METHOD, SetKeys, 0xC9, ReturnCodes, const BSTR&, const BSTR&, const BSTR&, IKeyManager*) \
    X(METHOD, GetLeafIndex, 0xCA, ReturnCodes, const BSTR&, const BSTR&, const BSTR&, IMultiKeyCollection**) \
    X(METHOD, GetItem, 0xCB, ReturnCodes, const BSTR&, const BSTR&, const BSTR&, IUnknown**) \
    X(METHOD, RemoveItem, 0xCC, ReturnCodes, const BSTR&, const BSTR&, const BSTR&) \
    X(METHOD, GetSubIndex, 0xCD, ReturnCodes, const BSTR&, const BSTR&, const BSTR&, IMultiKeyCollection**) \
    X(METHOD, GetCollection, 0xCE, ReturnCodes, const BSTR&, const BSTR&, const BSTR&, const BSTR&, IKeyCollection**)
IZ_INTERFACE(IThreeKeyCollection, IDispatch, "{0D4E4E7C-14C8-5EEF-BCC9-31240D72D872}", IZ_TABLE_IThreeKeyCollection)

#define IZ_TABLE_ISystemEvent(X) \
    X(METHOD, RaiseSystemEvent, 0xC9, ReturnCodes, IUnknown*, SystemEventTypes, int32_t)
IZ_INTERFACE(ISystemEvent, IDispatch, "{948EAC1E-D802-4F61-BA23-79ADB7FB4597}", IZ_TABLE_ISystemEvent)

#define IZ_TABLE_ISystemEventProcessor(X) \
    X(METHOD, ProcessSystemEvent, 0xC9, ReturnCodes, IUnknown*, SystemEventTypes, int32_t)
IZ_INTERFACE(ISystemEventProcessor, IDispatch, "{34D3554F-5D54-44F5-864F-77223652D454}", IZ_TABLE_ISystemEventProcessor)

#define IZ_TABLE_IUpgradeMgr(X) \
    X(GET, IsRoot, 0xC9, VARIANT_BOOL) \
    X(GET, IsLeaf, 0xCA, VARIANT_BOOL) \
    X(GET, UpgradeMgrs, 0xCB, IUpgradeMgrsCollection*) \
    X(GET, CompletionState, 0xCC, int32_t) \
    X(RW, RetryCount, 0xCE, int32_t) \
    X(RW, ResumeSupported, 0xCF, VARIANT_BOOL) \
    X(METHOD, LoadUpgradeState, 0xD0, ReturnCodes) \
    X(GET, UpgradeRequired, 0xD1, VARIANT_BOOL) \
    X(METHOD, UpgradeCheck, 0xD2, ReturnCodes) \
    X(METHOD, PreUpgradeActions, 0xD3, ReturnCodes) \
    X(METHOD, PostUpgradeActions, 0xD4, ReturnCodes) \
    X(METHOD, StartUpgrade, 0xD5, ReturnCodes) \
    X(RW, UpgradeMgrEventProcessor, 0xD6, IUpgradeMgrEventProcessor*) \
    X(METHOD, SaveUpgradeState, 0xD7, ReturnCodes) \
    X(PUT, RequestExecutor, 0xD8, IRequestExecutor*) \
    X(METHOD, LoadUpgradeMgrs, 0xD9, ReturnCodes) \
    X(METHOD, InitializeUpgradeMgr, 0xDA, ReturnCodes) \
    X(GET, IsPending, 0xDB, VARIANT_BOOL) \
    X(GET, IsIncomplete, 0xDC, VARIANT_BOOL) \
    X(METHOD, SetCompletionStates, 0xDD, ReturnCodes, int32_t*) \
    X(RW, AutoInitializeUpgradeMgr, 0xDE, VARIANT_BOOL) \
    X(METHOD, SetUpgradeStates, 0xDF, ReturnCodes, int32_t) \
    X(METHOD, ValidateUpgrade, 0xE0, ReturnCodes) \
    X(METHOD, InitializeOwnedUpgradeMgr, 0xE1, ReturnCodes, IUpgradeMgr*) \
    X(METHOD, LoadUpgradeData, 0xE2, ReturnCodes) \
    X(METHOD, UpgradeActions, 0xE3, ReturnCodes) \
    X(METHOD, CheckUpgradeCriteria, 0xE4, ReturnCodes) \
    X(GET, FreshUpgradeRequired, 0xE5, VARIANT_BOOL) \
    X(RW, RetriesByLeaf, 0xE6, VARIANT_BOOL) \
    X(GET, IsCompleted, 0xE7, VARIANT_BOOL) \
    X(GET, IsLoading, 0xE8, VARIANT_BOOL) \
    X(RW, UpgradeState, 0xCD, int32_t) \
    X(RW, PersistedState, 0xE9, VARIANT_BOOL) \
    X(RW, SkipUpgradeAction, 0xEA, VARIANT_BOOL)
IZ_INTERFACE(IUpgradeMgr, IDispatch, "{44508855-E0A4-4E84-B603-D08AE1870732}", IZ_TABLE_IUpgradeMgr)

#define IZ_TABLE_IUpgradeMgrEvent(X) \
    X(METHOD, RaiseUpgradeMgrEvent, 0x12D, ReturnCodes, IUnknown*, UpgradeMgrEventCodes) \
    X(METHOD, RaiseUpgradeMgrStateEvent, 0x12E, ReturnCodes, IUnknown*) \
    X(METHOD, RaiseUpgradeMgrCompStateEvent, 0x12F, ReturnCodes, IUnknown*)
IZ_INTERFACE(IUpgradeMgrEvent, ISystemEvent, "{C59C23D3-DE30-4783-BA2C-D58B4765576D}", IZ_TABLE_IUpgradeMgrEvent)

#define IZ_TABLE_IUpgradeMgrEventProcessor(X) \
    X(METHOD, ProcessUpgradeMgrEvent, 0x12D, ReturnCodes, IUnknown*, UpgradeMgrEventCodes) \
    X(METHOD, ProcessUpgradeMgrStateEvt, 0x12E, ReturnCodes, IUnknown*) \
    X(METHOD, ProcessUpgradeMgrCompStateEvt, 0x12F, ReturnCodes, IUnknown*)
IZ_INTERFACE(IUpgradeMgrEventProcessor, ISystemEventProcessor, "{987B4AF4-7AC3-4568-8EFD-F43CF97A8407}", IZ_TABLE_IUpgradeMgrEventProcessor)

#define IZ_TABLE_IUpgradeMgrsCollection(X) \
    X(METHOD, AddUpgradeMgr, 0x12D, ReturnCodes, IUpgradeMgr*) \
    X(METHOD, RemoveUpgradeMgr, 0x12E, ReturnCodes, int32_t) \
    X(METHOD, GetUpgradeMgr, 0x12F, ReturnCodes, int32_t, IUpgradeMgr**) \
    X(GET, CurrentUpgradeMgr, 0x130, IUpgradeMgr*) \
    X(RW, UpgradeMgrsCollEvtProcessor, 0x131, IUpgMgrsCollEvtProcessor*)
IZ_INTERFACE(IUpgradeMgrsCollection, ICollection, "{0820E739-0725-58E0-AEE7-076631D2EB65}", IZ_TABLE_IUpgradeMgrsCollection)

#define IZ_TABLE_IUpgMgrsCollEvtProcessor(X) \
    X(METHOD, ProcessUpgMgrsCollEvent, 0x12D, ReturnCodes, IUnknown*, UpgradeMgrsCollEventCodes) \
    X(METHOD, ProcessUpgMgrsCollAddEvt, 0x12E, ReturnCodes, IUnknown*)
IZ_INTERFACE(IUpgMgrsCollEvtProcessor, ISystemEventProcessor, "{42F92796-1218-4470-A701-168FA3DFC99B}", IZ_TABLE_IUpgMgrsCollEvtProcessor)

#define IZ_TABLE_IUpgradeMgrsCollectionEvent(X) \
    X(METHOD, RaiseUpgradeMgrsCollEvt, 0x12D, ReturnCodes, IUnknown*, UpgradeMgrsCollEventCodes)
IZ_INTERFACE(IUpgradeMgrsCollectionEvent, ISystemEvent, "{F1C41E1E-D30B-5587-AA6C-218DD059B921}", IZ_TABLE_IUpgradeMgrsCollectionEvent)

#define IZ_TABLE_IDorvanAutoUpgradeMgr(X) \
    X(GET, DorvanVersion, 0x12D, BSTR) \
    X(GET, ExtSourceUpgradeMgr, 0x12E, IUpgradeMgr*) \
    X(METHOD, CreateExtSrcUpgMgr, 0x12F, ReturnCodes, IUpgradeMgr**) \
    X(RW, CurrentDorvanVersion, 0x130, BSTR)
IZ_INTERFACE(IDorvanAutoUpgradeMgr, IUpgradeMgr, "{CA51F164-847F-4B34-AD78-F04C5CECE7C8}", IZ_TABLE_IDorvanAutoUpgradeMgr)

#define IZ_TABLE_IDorvanExtSourceUpgradeMgr(X) \
    X(GET, SourceVersion, 0x12D, BSTR) \
    X(GET, ExtSrcHeaderUpgMgr, 0x12E, IUpgradeMgr*) \
    X(GET, ExtSrcRuleItemsUpgMgr, 0x12F, IUpgradeMgr*) \
    X(GET, ExtSrcPropsUpgMgr, 0x131, IUpgradeMgr*) \
    X(GET, EnvPropsUpgMgr, 0x132, IUpgradeMgr*) \
    X(METHOD, CreateExtSrcRuleItemsUpgMgr, 0x134, ReturnCodes, IUpgradeMgr**) \
    X(METHOD, CreateExtSrcMappingUpgMgr, 0x135, ReturnCodes, IUpgradeMgr**) \
    X(METHOD, CreateExtSrcPropsUpgMgr, 0x136, ReturnCodes, IUpgradeMgr**) \
    X(METHOD, CreateEnvPropsUpgMgr, 0x137, ReturnCodes, IUpgradeMgr**) \
    X(METHOD, CreateExtSrcHeaderUpgMgr, 0x133, ReturnCodes, IUpgradeMgr**) \
    X(GET, ExtSrcMappingUpgMgr, 0x130, IUpgradeMgr*) \
    X(GET, LDAPPluginStatus, 0x138, ServiceStateType) \
    X(GET, SourceActive, 0x139, VARIANT_BOOL) \
    X(GET, ActivateSource, 0x13A, VARIANT_BOOL) \
    X(GET, StartLDAPPlugin, 0x13B, VARIANT_BOOL) \
    X(METHOD, LoadLDAPPluginStatus, 0x13C, ReturnCodes) \
    X(METHOD, StopLDAPPluginService, 0x13D, ReturnCodes) \
    X(METHOD, StartLDAPPluginService, 0x13E, ReturnCodes)
IZ_INTERFACE(IDorvanExtSourceUpgradeMgr, IUpgradeMgr, "{1E5238B9-95FB-4505-B176-4FF14B33F008}", IZ_TABLE_IDorvanExtSourceUpgradeMgr)

#define IZ_TABLE_IExtSrcHeaderUpgMgr(X) \
    X(METHOD, LoadExtSourceDetails, 0x12E, ReturnCodes) \
    X(METHOD, UpdateExtSourceDetails, 0x12F, ReturnCodes) \
    X(RW, SourceType, 0x130, BSTR) \
    X(RW, ExtSourceDetailsRequest, 0x12D, IExtSourceDetailsRequest*) \
    X(RW, SourceDescription, 0x131, BSTR) \
    X(METHOD, EnableExtSource, 0x132, ReturnCodes, VARIANT_BOOL)
IZ_INTERFACE(IExtSrcHeaderUpgMgr, IUpgradeMgr, "{48555C17-9049-41E6-BBCF-721FCB7EC40B}", IZ_TABLE_IExtSrcHeaderUpgMgr)

#define IZ_TABLE_IExtSrcRuleItemsUpgMgr(X) \
    X(RW, SourceUniqueRef, 0x12D, BSTR) \
    X(RW, ExtSourceRuleItemRequest, 0x12E, IExtSourceRuleItemRequest*) \
    X(METHOD, SaveExtSrcRuleItems, 0x12F, ReturnCodes) \
    X(METHOD, LoadExtSrcRuleItems, 0x130, ReturnCodes)
IZ_INTERFACE(IExtSrcRuleItemsUpgMgr, IUpgradeMgr, "{E347E5CE-364B-41B4-81E7-3069554912A9}", IZ_TABLE_IExtSrcRuleItemsUpgMgr)

#define IZ_TABLE_IDorvanExtSrcMappingUpgMgr(X) \
    X(RW, ExternalLDAPInt, 0x12D, BSTR) \
    X(RW, SourceUniqueRef, 0x12E, BSTR) \
    X(METHOD, DeleteExtSourceMappings, 0x12F, ReturnCodes) \
    X(METHOD, CreateExtSourceMappings, 0x130, ReturnCodes) \
    X(METHOD, GetExtSourceMappings, 0x131, ReturnCodes) \
    X(GET, ExtSourceMapping, 0x132, IExtSourceMappingRequest*) \
    X(RW, DirectionType, 0x133, BSTR) \
    X(RW, SourceTable, 0x134, BSTR) \
    X(RW, DirectoryPlatform, 0x135, BSTR)
IZ_INTERFACE(IDorvanExtSrcMappingUpgMgr, IUpgradeMgr, "{2572A37F-BF7D-4B3C-ACF4-386CF99B7CC6}", IZ_TABLE_IDorvanExtSrcMappingUpgMgr)

#define IZ_TABLE_IExtSrcPropsUpgMgr(X) \
    X(RW, ExtSourcePropRequest, 0x12D, IExtSourcePropRequest*) \
    X(METHOD, SaveExtSourceProps, 0x12E, ReturnCodes) \
    X(RW, SourceUniqueRef, 0x12F, BSTR) \
    X(METHOD, LoadExtSourceProps, 0x130, ReturnCodes) \
    X(METHOD, UpdateExtSourceProps, 0x131, ReturnCodes)
IZ_INTERFACE(IExtSrcPropsUpgMgr, IUpgradeMgr, "{CC455710-8A7B-4009-8FEC-875ED4443058}", IZ_TABLE_IExtSrcPropsUpgMgr)

#define IZ_TABLE_IEnvPropsUpgMgr(X) \
    X(RW, EnvironmentPropertyRequest, 0x12D, IEnvironmentPropertyRequest*) \
    X(METHOD, LoadEnvironmentProperty, 0x12E, ReturnCodes, const BSTR&, const BSTR&, IEnvironmentProperty**, int32_t*)
IZ_INTERFACE(IEnvPropsUpgMgr, IUpgradeMgr, "{3DF9512E-743E-4507-8835-5788F613BAA7}", IZ_TABLE_IEnvPropsUpgMgr)

#define IZ_TABLE_IDorvanExtSrcRuleItemsUpgMgr(X) \
    X(METHOD, UpdateExtSrcRuleItems, 0x192, ReturnCodes) \
    X(RW, RuleOperator, 0x193, BSTR) \
    X(RW, PropertyName, 0x194, BSTR) \
    X(METHOD, SetRuleItemPropertyValue, 0x195, ReturnCodes, IExtSourceRuleItem*) \
    X(RW, DirectoryPlatform, 0x191, BSTR) \
    X(METHOD, SetVariableProps, 0x196, ReturnCodes)
IZ_INTERFACE(IDorvanExtSrcRuleItemsUpgMgr, IExtSrcRuleItemsUpgMgr, "{0AF3E425-3788-40E0-B429-E8F0AD82F082}", IZ_TABLE_IDorvanExtSrcRuleItemsUpgMgr)

#define IZ_TABLE_IDorvanExtSrcPropsUpgMgr(X) \
    X(RW, UniqueProperty, 0x193, BSTR) \
    X(RW, DirectoryPlatform, 0x194, BSTR) \
    X(RW, PageSize, 0x195, BSTR) \
    X(RW, ObjectClass, 0x196, BSTR) \
    X(METHOD, SetVariableProps, 0x197, ReturnCodes) \
    X(METHOD, GetPropertyData, 0x198, ReturnCodes, const BSTR&, BSTR*) \
    X(RW, PassthroughSSL, 0x199, BSTR) \
    X(RW, BaseDN, 0x19A, BSTR) \
    X(RW, PassthroughHostPort, 0x19B, BSTR)
IZ_INTERFACE(IDorvanExtSrcPropsUpgMgr, IExtSrcPropsUpgMgr, "{88F7A732-E7E3-4734-A9A6-AF6DE1CF509D}", IZ_TABLE_IDorvanExtSrcPropsUpgMgr)

#define IZ_TABLE_IDorvanEnvPropsUpgMgr(X) \
    X(METHOD, LoadCurrentDorvanVersion, 0x191, ReturnCodes) \
    X(RW, CurrentDorvanVersion, 0x192, BSTR) \
    X(RW, DorvanVersion, 0x193, BSTR) \
    X(METHOD, SaveDorvanVersion, 0x194, ReturnCodes)
IZ_INTERFACE(IDorvanEnvPropsUpgMgr, IEnvPropsUpgMgr, "{BABCD453-E470-4DC7-B77E-9A2565AA7810}", IZ_TABLE_IDorvanEnvPropsUpgMgr)

#define IZ_TABLE_IStringProperty(X) \
    X(RW, PropertyValue, 0xC9, BSTR)
IZ_INTERFACE(IStringProperty, IDispatch, "{A04B4710-6413-5FEB-BBB3-9B32E54D391B}", IZ_TABLE_IStringProperty)

#define IZ_TABLE_IIntegerProperty(X) \
    X(RW, PropertyValue, 0xC9, int32_t)
IZ_INTERFACE(IIntegerProperty, IDispatch, "{E449C66F-E360-55B7-BE85-655599B569A5}", IZ_TABLE_IIntegerProperty)

#define IZ_TABLE_IICDClientTypeProperty(X) \
    X(RW, PropertyValue, 0xC9, ICDClientType)
IZ_INTERFACE(IICDClientTypeProperty, IDispatch, "{70A05C6A-0BBA-56B6-BD28-402E3D14924E}", IZ_TABLE_IICDClientTypeProperty)

#define IZ_TABLE_IUnsignedIntProperty(X) \
    X(RW, PropertyValue, 0xC9, uint32_t)
IZ_INTERFACE(IUnsignedIntProperty, IDispatch, "{F16F88B1-2407-52C6-A45D-A4C49F46389A}", IZ_TABLE_IUnsignedIntProperty)

#define IZ_TABLE_IEnvironmentSettingsClient(X)
IZ_INTERFACE(IEnvironmentSettingsClient, IDispatch, "{C0F5ACA1-4530-5D4D-96B0-6FF0D39A2E5A}", IZ_TABLE_IEnvironmentSettingsClient)
// The event source of SystemInitializer: a pure dispatch interface without members.
#define IZ_TABLE_ISystemInitializerEvents(X)
IZ_INTERFACE(ISystemInitializerEvents, IDispatch, "{F3146AEF-930B-4E0D-9B89-1D1548C6929F}", IZ_TABLE_ISystemInitializerEvents)

// Every interface of the library with its parent, for the glue.
#define IZ_ALL_INTERFACES(Y) \
    Y(IEnvironmentProperty, IDispatch) \
    Y(IEnvironmentPropertyRequest, IDispatch) \
    Y(IExtSourceDetailsRequest, IDispatch) \
    Y(IExtSourceMappingRequest, IDispatch) \
    Y(IExtSourcePropRequest, IDispatch) \
    Y(IExtSourceRuleItem, IDispatch) \
    Y(IExtSourceRuleItemRequest, IDispatch) \
    Y(ISystemInitializerEvents, IDispatch) \
    Y(IRequestExecutor, IDispatch) \
    Y(ILoginStatus, IDispatch) \
    Y(ISystemInitializer, IDispatch) \
    Y(IEnvironmentSettingsMgr, IDispatch) \
    Y(IRegistryKey, IDispatch) \
    Y(IRegistryKeyRequest, IDispatch) \
    Y(IServerControlData, IDispatch) \
    Y(IQuarnServerStatistics, IDispatch) \
    Y(IQuarnUlmetraStatistics, IDispatch) \
    Y(IQuarnServerRegistrySettings, IDispatch) \
    Y(IServerProperty, IDispatch) \
    Y(IClientEventLogger, IDispatch) \
    Y(IBaseAutoObject, IDispatch) \
    Y(IAPIError, IDispatch) \
    Y(IRequest, IDispatch) \
    Y(IAsync, IDispatch) \
    Y(IServerRequest, IDispatch) \
    Y(IResponse, IDispatch) \
    Y(IInfoObject, IDispatch) \
    Y(IMultiIndexInfoObject, IDispatch) \
    Y(IDataItem, IDispatch) \
    Y(IProperty, IDispatch) \
    Y(ICollection, IDispatch) \
    Y(IEnumerator, IDispatch) \
    Y(ICollectionItem, IDispatch) \
    Y(IOrderedCollection, IDispatch) \
    Y(IKeyCollection, IDispatch) \
    Y(IKeyCollectionItem, IDispatch) \
    Y(IArrayCollection, IDispatch) \
    Y(IArrayCollectionItem, IDispatch) \
    Y(ICustomSort, IDispatch) \
    Y(IObjectComparer, IDispatch) \
    Y(IPropertyComparer, IObjectComparer) \
    Y(IComparerProvider, IDispatch) \
    Y(IKeyManager, IDispatch) \
    Y(IKeyManagerProvider, IDispatch) \
    Y(IMultiKeyInfoObject, IDispatch) \
    Y(IMultiKeyCollection, IDispatch) \
    Y(ITwoKeyCollection, IDispatch) \
    Y(IThreeKeyCollection, IDispatch) \
    Y(ISystemEvent, IDispatch) \
    Y(ISystemEventProcessor, IDispatch) \
    Y(IUpgradeMgr, IDispatch) \
    Y(IUpgradeMgrEvent, ISystemEvent) \
    Y(IUpgradeMgrEventProcessor, ISystemEventProcessor) \
    Y(IUpgradeMgrsCollection, ICollection) \
    Y(IUpgMgrsCollEvtProcessor, ISystemEventProcessor) \
    Y(IUpgradeMgrsCollectionEvent, ISystemEvent) \
    Y(IDorvanAutoUpgradeMgr, IUpgradeMgr) \
    Y(IDorvanExtSourceUpgradeMgr, IUpgradeMgr) \
    Y(IExtSrcHeaderUpgMgr, IUpgradeMgr) \
    Y(IExtSrcRuleItemsUpgMgr, IUpgradeMgr) \
    Y(IDorvanExtSrcMappingUpgMgr, IUpgradeMgr) \
    Y(IExtSrcPropsUpgMgr, IUpgradeMgr) \
    Y(IEnvPropsUpgMgr, IUpgradeMgr) \
    Y(IDorvanExtSrcRuleItemsUpgMgr, IExtSrcRuleItemsUpgMgr) \
    Y(IDorvanExtSrcPropsUpgMgr, IExtSrcPropsUpgMgr) \
    Y(IDorvanEnvPropsUpgMgr, IEnvPropsUpgMgr) \
    Y(IStringProperty, IDispatch) \
    Y(IIntegerProperty, IDispatch) \
    Y(IICDClientTypeProperty, IDispatch) \
    Y(IUnsignedIntProperty, IDispatch) \
    Y(IEnvironmentSettingsClient, IDispatch)

// Name and identifier of each interface, for the registration.
struct TTypeLibInterface {
    // A bare pointer that the entry does not own. Copying an entry copies the pointer and not the
    // text, so it must refer to storage that lasts as long as the entries do, as a string literal
    // does.
    const char* Name;
    // The part that identifies the interface to COM: QueryInterface and the registry work with
    // this value, and the name is a readable label beside it. It has to equal the identifier in
    // the interface's IZ_INTERFACE line, or the registration would describe an interface that no
    // object answers to.
    com::IID Iid;
};
// Returns a const reference, so callers read one list without copying it and can't change it. Bind
// the result to a reference; an auto variable would copy the vector. The vector has to outlive the
// call, so it can't be a local variable with automatic storage.
const std::vector<TTypeLibInterface>& TypeLibInterfaces();

}  // namespace admin
