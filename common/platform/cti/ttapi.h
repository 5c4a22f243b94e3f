/*
 * The CTI driver interface: the C entry points, records and callbacks through
 * which the server and the console reach the PBX. A driver is a shared library
 * ("libkttapi2x.so", "libkttapi14.so") that the programs load with dlopen and
 * bind by name; tools/ctisim builds one against the simulated PBX.
 *
 * Conventions
 * - Identifiers, results, kinds and booleans are int32_t; a boolean is 0 or 1.
 * - Texts are zero-terminated UTF-8. A text field of a record holds at most
 *   its width minus one bytes, cut on a character boundary and zero-filled.
 * - Request entry points answer an invoke identifier (> 0) that a later
 *   confirmation carries back, 0 when the request is complete at once, or a
 *   negative ACTE_ code when it failed at once. The monitor entry points
 *   answer 0 on success.
 * - Entry points are thread-safe. The device-list walk keeps one position
 *   per calling thread.
 * - The driver calls the registered callbacks from one thread of its own,
 *   one at a time, in the order the PBX reported the events, and never from
 *   inside an entry-point call. A record passed to a callback is valid only
 *   for the duration of the call.
 * - No exception leaves an entry point; a callback must not throw either
 *   (the driver catches what it can).
 */
#ifndef BRENVO_TTAPI_H
#define BRENVO_TTAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TTAPI_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define TTAPI_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* ---- Result codes of the entry points (ACTE_) ---------------------------- */
enum TTAPIResult {
    ACTE_SUCCESS = 0,
    ACTE_FAILURE = -1,
    ACTE_NOSESSION = -2,
    ACTE_INVALIDPARAM = -4,
    ACTE_NOSERVICE = -5,
    ACTE_TIMEOUT = -10,
    ACTE_CTFAILURE = -11,
    ACTE_INVALIDDEST = -12,
    ACTE_INVALIDDEVICE = -13,
    ACTE_INVALIDACTIVECALL = -14,
    ACTE_INVALIDHELDCALL = -15,
    ACTE_INVALIDCALLSTATE = -16,
    ACTE_INVALIDDEVICESTATE = -17,
    ACTE_NORESOURCE = -18
};

/* ---- Line events: process types (PEVT_) ---------------------------------- */
enum TTAPIProcessType {
    PEVT_FEATURE_STATE = 101,
    PEVT_NORMAL_STATE = 102,
    PEVT_TRANSFERRED_STATE = 103,
    PEVT_CONFERENCED_STATE = 104,
    PEVT_DIVERTED_STATE = 105,
    PEVT_INFORMATION_CHANGE = 110
};

/* ---- Line events: event codes (DEVT_) ------------------------------------ */
enum TTAPIDeviceEvent {
    DEVT_ONHOOK = 1,
    DEVT_OFFHOOK = 2,
    DEVT_RINGINGIN = 3,
    DEVT_RINGINGOUT = 4,
    DEVT_CONNECTED = 5,
    DEVT_DEVICEFAILURE = 7,
    DEVT_NOSTATE = 8,
    DEVT_UNDEFINED = 9,
    DEVT_ONHOLD = 10,
    DEVT_FAIL = 11,
    DEVT_DIALING = 12,
    DEVT_PROCEEDING = 13,
    DEVT_CALLTONE_CHANGE = 14,
    DEVT_MSGWAITINGIND = 28,
    DEVT_DONOTDISTURB = 30,
    DEVT_FORWARDING = 32
};

/* Bits of the event field of a PEVT_INFORMATION_CHANGE event. */
enum TTAPIInfoChange {
    TTAPI_INFO_CALLER = 1,
    TTAPI_INFO_CALLEE = 2,
    TTAPI_INFO_DDI = 4,
    TTAPI_INFO_CLI = 8,
    TTAPI_INFO_PCID = 256,
    TTAPI_INFO_SCID = 512
};

/* ---- Line events: causes (EC_) ------------------------------------------- */
enum TTAPIEventCause {
    EC_NONE = -1,
    EC_ACTIVE_MONITOR = 1,
    EC_ALTERNATE = 2,
    EC_BUSY = 3,
    EC_CALL_BACK = 4,
    EC_CALL_CANCELLED = 5,
    EC_CALL_FORWARD_ALWAYS = 6,
    EC_CALL_FORWARD_BUSY = 7,
    EC_CALL_FORWARD_NO_ANSWER = 8,
    EC_CALL_FORWARD = 9,
    EC_CALL_NOT_ANSWERED = 10,
    EC_CALL_PICKUP = 11,
    EC_CAMP_ON = 12,
    EC_DEST_NOT_OBTAINABLE = 13,
    EC_DO_NOT_DISTURB = 14,
    EC_INCOMPATIBLE_DESTINATION = 15,
    EC_INVALID_ACCOUNT_CODE = 16,
    EC_KEY_CONFERENCE = 17,
    EC_LOCKOUT = 18,
    EC_MAINTENANCE = 19,
    EC_NETWORK_CONGESTION = 20,
    EC_NETWORK_NOT_OBTAINABLE = 21,
    EC_NEW_CALL = 22,
    EC_NO_AVAILABLE_AGENTS = 23,
    EC_OVERRIDE = 24,
    EC_PARK = 25,
    EC_OVERFLOW = 26,
    EC_RECALL = 27,
    EC_REDIRECTED = 28,
    EC_REORDER_TONE = 29,
    EC_RESOURCES_NOT_AVAILABLE = 30,
    EC_SILENT_MONITOR = 31,
    EC_TRANSFER = 32,
    EC_TRUNKS_BUSY = 33,
    EC_VOICE_UNIT_INITIATOR = 34,
    EC_MONITOR_DIGIT = 35,
    EC_GENERATETERM_DONE = 36,
    EC_GENERATETERM_CANCEL = 37,
    EC_CONFERENCE_PARTY = 38,
    EC_FAC = 39,
    EC_CMC = 40
};

/* Kind of the caller and callee of a line event. */
enum TTAPIPartyKind {
    TTAPI_PARTY_NONE = 0,
    TTAPI_PARTY_DEVICE = 1, /* a device of the PBX */
    TTAPI_PARTY_TRUNK = 4   /* a trunk: the call comes from or goes outside */
};

/* State of a feature event (DND, message waiting, forwarding). */
enum TTAPIFeatureState {
    TTAPI_FEATURE_ON = 1,
    TTAPI_FEATURE_OFF = 4
};

/* ---- Media events (MEVT_) ------------------------------------------------- */
enum TTAPIMediaEventCode {
    MEVT_DIGIT_MON = 201, /* a digit was detected on the call */
    MEVT_DIGIT_GEN = 202, /* digit generation on the call finished */
    MEVT_TONE_MON = 203,
    MEVT_TONE_GEN = 204
};

/* ---- Environment events: classes (SEVT_) and codes (EEVT_) ---------------- */
enum TTAPISystemEventClass {
    SEVT_SYSTEM = 1,
    SEVT_LOGIN = 2,
    SEVT_MONITOR = 3,
    SEVT_DEVICE = 4
};

enum TTAPIEnvironmentEventCode {
    EEVT_INITIALIZING = 0,
    EEVT_ENABLED = 1,
    EEVT_NORMAL = 2,
    EEVT_MESSAGES_LOST = 3,
    EEVT_DISABLED = 4,
    EEVT_OVERLOAD_IMMINENT = 5,
    EEVT_OVERLOAD_REACHED = 6,
    EEVT_OVERLOAD_RELIEVED = 7,
    EEVT_RESTART = 8,
    EEVT_ON = 10,  /* SEVT_LOGIN: logged in; SEVT_MONITOR: monitoring started */
    EEVT_OFF = 11, /* SEVT_MONITOR: monitoring ended */
    EEVT_INSERVICE = 96,
    EEVT_OUTOFSERVICE = 97,
    EEVT_CREATED = 100,
    EEVT_DELETED = 101
};

/* Status of an environment event; for SEVT_MONITOR the monitor type. */
enum TTAPIEnvironmentStatus {
    TTAPI_STATUS_FAILURE = -1,
    TTAPI_STATUS_SUCCESS = 0
};

/* Monitor types of TTAPIStartMonitor. */
enum TTAPIMonitorType {
    MT_MONITOR = 1, /* events only */
    MT_CONTROL = 2  /* events and call control */
};

/* Kinds of debug texts. */
enum TTAPIDebugKind {
    TTAPI_DEBUG_TEXT = 3,
    TTAPI_DEBUG_EXCEPTION = 4
};

/* Arguments of TTAPISetForward: the forward kind switches a forwarding on or
 * off, the forward setting says which one. */
enum TTAPIForwardKind {
    TTAPI_FORWARD_ON = 0,
    TTAPI_FORWARD_OFF = 1
};

enum TTAPIForwardSetting {
    TTAPI_FORWARD_IMMEDIATE = 0,
    TTAPI_FORWARD_BUSY = 1,
    TTAPI_FORWARD_NOANSWER = 2
};

/* Digit mode of TTAPILineGenerateDigit. */
enum TTAPIDigitMode {
    TTAPI_DIGITS_PULSE = 1,
    TTAPI_DIGITS_DTMF = 2
};

/* ---- Records --------------------------------------------------------------- */

/* Line event: a call state change, a feature state change or a change of call
 * information at one monitored device. 596 bytes. */
typedef struct TTAPILineEvent {
    int32_t ProcessType;     /* PEVT_ */
    int32_t Event;           /* DEVT_, or TTAPI_INFO_ bits for an information change */
    char Device[64];         /* the monitored device that reports the event */
    int32_t CallID;          /* the driver's identifier of the call; -1 none */
    int32_t PCID;            /* driver identifier of a related (primary) call; 0 none */
    int32_t SCID;            /* the PBX's own identifier of the call */
    char Caller[64];
    int32_t CallerKind;      /* TTAPI_PARTY_ */
    int32_t CallerReserved;
    char Callee[64];
    int32_t CalleeKind;      /* TTAPI_PARTY_ */
    int32_t CalleeReserved;
    char CLI[72];            /* calling line identity (text in the first 64 bytes) */
    char DDI[72];            /* dialled number */
    char OriginalCLI[72];
    char OriginalDDI[72];
    char IDevice[72];        /* instigating device; for forwarding: the destination */
    uint32_t State;          /* feature state (TTAPI_FEATURE_) */
    int32_t Cause;           /* EC_ */
} TTAPILineEvent;

TTAPI_STATIC_ASSERT(sizeof(TTAPILineEvent) == 596, "line event size");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, ProcessType) == 0, "ProcessType");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, Event) == 4, "Event");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, Device) == 8, "Device");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, CallID) == 72, "CallID");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, PCID) == 76, "PCID");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, SCID) == 80, "SCID");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, Caller) == 84, "Caller");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, CallerKind) == 148, "CallerKind");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, Callee) == 156, "Callee");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, CalleeKind) == 220, "CalleeKind");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, CLI) == 228, "CLI");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, DDI) == 300, "DDI");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, OriginalCLI) == 372, "OriginalCLI");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, OriginalDDI) == 444, "OriginalDDI");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, IDevice) == 516, "IDevice");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, State) == 588, "State");
TTAPI_STATIC_ASSERT(offsetof(TTAPILineEvent, Cause) == 592, "Cause");

/* Media event: a digit detected or generated on a call. 84 bytes. */
typedef struct TTAPIMediaEvent {
    int32_t MediaEvent;      /* MEVT_ */
    int32_t CallID;
    char Device[64];
    uint32_t Value;
    int32_t Value2;
    char Digit;
    char Reserved[3];
} TTAPIMediaEvent;

TTAPI_STATIC_ASSERT(sizeof(TTAPIMediaEvent) == 84, "media event size");
TTAPI_STATIC_ASSERT(offsetof(TTAPIMediaEvent, CallID) == 4, "CallID");
TTAPI_STATIC_ASSERT(offsetof(TTAPIMediaEvent, Device) == 8, "Device");
TTAPI_STATIC_ASSERT(offsetof(TTAPIMediaEvent, Value) == 72, "Value");
TTAPI_STATIC_ASSERT(offsetof(TTAPIMediaEvent, Value2) == 76, "Value2");
TTAPI_STATIC_ASSERT(offsetof(TTAPIMediaEvent, Digit) == 80, "Digit");

/* Environment event: state of the link and of the devices. 140 bytes. */
typedef struct TTAPIEnvironmentEvent {
    int32_t Class;           /* SEVT_ */
    int32_t Code;            /* EEVT_ */
    char Device[64];
    char DeviceName[64];     /* the device's name as the driver knows it */
    int32_t Status;          /* TTAPI_STATUS_, or the monitor type */
} TTAPIEnvironmentEvent;

TTAPI_STATIC_ASSERT(sizeof(TTAPIEnvironmentEvent) == 140, "environment event size");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentEvent, Code) == 4, "Code");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentEvent, Device) == 8, "Device");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentEvent, DeviceName) == 72, "DeviceName");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentEvent, Status) == 136, "Status");

/* Confirmation of an accepted request. 12 bytes. */
typedef struct TTAPIConfirmation {
    int32_t InvokeID;
    int32_t Status;          /* 0 the request succeeded; else an ACTE_ code */
    int32_t Error;           /* the PBX's error number reported with a failure */
} TTAPIConfirmation;

TTAPI_STATIC_ASSERT(sizeof(TTAPIConfirmation) == 12, "confirmation size");
TTAPI_STATIC_ASSERT(offsetof(TTAPIConfirmation, Status) == 4, "Status");
TTAPI_STATIC_ASSERT(offsetof(TTAPIConfirmation, Error) == 8, "Error");

/* Environment property: settings of the driver, owned by the driver; read
 * with TTAPIGetEnvironmentProperty and written back with
 * TTAPISetEnvironmentProperty. 64 bytes. */
typedef struct TTAPIEnvironmentProperty {
    int32_t RequestProcessingMode;     /* 1 synchronous, 2 asynchronous */
    int32_t Reserved1[3];
    int32_t TransferMode;              /* 0 composite; 4 one-step blind transfer */
    int32_t TransferOptions;
    int32_t RequestProcessingOverride;
    int32_t PlatformService1;
    int32_t PlatformService2;
    int32_t Reserved2[7];
} TTAPIEnvironmentProperty;

TTAPI_STATIC_ASSERT(sizeof(TTAPIEnvironmentProperty) == 64, "environment property size");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentProperty, TransferMode) == 16, "TransferMode");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentProperty, TransferOptions) == 20, "TransferOptions");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentProperty, RequestProcessingOverride) == 24, "Override");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentProperty, PlatformService1) == 28, "PlatformService1");
TTAPI_STATIC_ASSERT(offsetof(TTAPIEnvironmentProperty, PlatformService2) == 32, "PlatformService2");

/* Device information, owned by the driver. 128 bytes. */
typedef struct TTAPIDeviceInformation {
    char Number[64];
    char Name[64];           /* the PBX's device name (a phone's MAC address) */
} TTAPIDeviceInformation;

TTAPI_STATIC_ASSERT(sizeof(TTAPIDeviceInformation) == 128, "device information size");
TTAPI_STATIC_ASSERT(offsetof(TTAPIDeviceInformation, Name) == 64, "Name");

/* ---- Callbacks ----------------------------------------------------------- */
typedef void (*TTAPIDebugCBProc)(int32_t kind, const char* text);
typedef void (*TTAPILineEventCBProc)(const TTAPILineEvent* event);
typedef void (*TTAPIEnvironmentEventCBProc)(const TTAPIEnvironmentEvent* event);
typedef void (*TTAPIConfirmationEventCBProc)(const TTAPIConfirmation* confirmation);
typedef void (*TTAPIMediaEventCBProc)(const TTAPIMediaEvent* event);

/* ---- Entry points, in binding order --------------------------------------- */
/* The login handle is accepted and ignored. */
int32_t TTAPILoginServer(uint32_t handle, const char* userName, const char* applicationName,
                         const char* driverName, const char* password);                   /*  1 */
int32_t TTAPILogoutServer(void);                                                           /*  2 */
int32_t TTAPIIsLoggedIn(void);                                                             /*  3 */
void TTAPISetDebugCBProc(TTAPIDebugCBProc proc);                                           /*  4 */
void TTAPISetLineEventCBProc(TTAPILineEventCBProc proc);                                   /*  5 */
void TTAPISetEnvironmentEventCBProc(TTAPIEnvironmentEventCBProc proc);                     /*  6 */
void TTAPISetConfirmationEventCBProc(TTAPIConfirmationEventCBProc proc);                   /*  7 */
int32_t TTAPIGetEnvironmentServices(void);                                                 /*  8 */
int32_t TTAPIConnStatus(void);                                                             /*  9 */
int32_t TTAPIDeviceConfiguration(const char* device);                                      /* 10 */
int32_t TTAPIStartMonitor(const char* device, int32_t monitorType);                        /* 11 */
int32_t TTAPIStopMonitor(const char* device);                                              /* 12 */
int32_t TTAPIStopMonitorAll(void);                                                         /* 13 */
int32_t TTAPIDeviceMonitored(const char* device);                                          /* 14 */
int32_t TTAPIDeviceRegisterred(const char* device);                                        /* 15 */
int32_t TTAPISetFirstDeviceInList(void);                                                   /* 16 */
int32_t TTAPISetNextDeviceInList(void);                                                    /* 17 */
/* Valid until the calling thread's next call of the device-list walk. */
const char* TTAPIGetCurrentDeviceInList(void);                                             /* 18 */
/* Stores a pointer to the driver's record in *info, or NULL for an unknown
 * device; the record stays valid until the driver is unloaded. */
int32_t TTAPIGetDeviceInformation(const char* device, const TTAPIDeviceInformation** info); /* 19 */
int32_t TTAPIGetDeviceServices(const char* device);                                        /* 20 */
int32_t TTAPIGetCallInformation(int32_t call, const char* device);                         /* 21 */
int32_t TTAPIGetCallServices(int32_t call, const char* device);                            /* 22 */
int32_t TTAPIMakeCall(const char* device, const char* destination);                        /* 23 */
int32_t TTAPIAnswerCall(int32_t call, const char* device);                                 /* 24 */
int32_t TTAPIClearCall(int32_t call, const char* device);                                  /* 25 */
int32_t TTAPIHoldCall(int32_t call, const char* device);                                   /* 26 */
int32_t TTAPIRetrieveCall(int32_t call, const char* device);                               /* 27 */
int32_t TTAPIDeflectCall(int32_t call, const char* destination);                           /* 28 */
int32_t TTAPIDeflectCallFACCMC(int32_t call, const char* destination, const char* fac,
                               const char* cmc);                                           /* 29 */
int32_t TTAPIBlindTransfer(int32_t call, const char* device, const char* destination);     /* 30 */
int32_t TTAPIBlindTransferFACCMC(int32_t call, const char* device, const char* destination,
                                 const char* fac, const char* cmc);                        /* 31 */
int32_t TTAPIConsultationTransfer(int32_t call, const char* device,
                                  const char* destination);                                /* 32 */
int32_t TTAPIDirectTransfer(int32_t call, int32_t otherCall, const char* device);          /* 33 */
int32_t TTAPIConferenceCall(int32_t call, int32_t otherCall, const char* device);          /* 34 */
int32_t TTAPIAlternateCall(int32_t heldCall, int32_t activeCall, const char* device);      /* 35 */
int32_t TTAPIReconnectCall(int32_t call, int32_t otherCall, const char* device);           /* 36 */
int32_t TTAPICallCompletion(int32_t call, const char* device, int32_t completion);         /* 37 */
int32_t TTAPIAnswerCallFromQueue(int32_t call, const char* device);                        /* 38 */
int32_t TTAPIDeflectCallFromQueue(int32_t call, const char* destination);                  /* 39 */
int32_t TTAPIParkCall(int32_t call, const char* device, const char* parkDevice);           /* 40 */
int32_t TTAPIUnParkCall(int32_t call, const char* device);                                 /* 41 */
int32_t TTAPIQueryForward(const char* device);                                             /* 42 */
int32_t TTAPISetForward(const char* device, int32_t forwardKind, int32_t forwardSetting,
                        const char* destination);                                          /* 43 */
int32_t TTAPIGetForward(const char* device);                                               /* 44 */
int32_t TTAPIQueryDoNotDisturb(const char* device);                                        /* 45 */
int32_t TTAPISetDoNotDisturb(const char* device, int32_t on);                              /* 46 */
int32_t TTAPIGetDoNotDisturb(const char* device);                                          /* 47 */
int32_t TTAPISnapshotDeviceState(const char* device);                                      /* 48 */
int32_t TTAPILineMonitorDigits(int32_t call, const char* device, int32_t mode);            /* 49 */
int32_t TTAPILineGenerateDigit(int32_t call, const char* device, char digit,
                               int32_t digitMode);                                         /* 50 */
int32_t TTAPILineMonitorTone(int32_t call, const char* device, int32_t tone,
                             int32_t toneSetting);                                         /* 51 */
int32_t TTAPILineGenerateTone(int32_t call, const char* device, int32_t tone,
                              const char* toneText);                                       /* 52 */
int32_t TTAPIGetCallWaveIdentifier(int32_t call, const char* device);                      /* 53 */
void TTAPISetMediaEventCBProc(TTAPIMediaEventCBProc proc);                                 /* 54 */
TTAPIEnvironmentProperty* TTAPIGetEnvironmentProperty(void);                               /* 55 */
int32_t TTAPISetEnvironmentProperty(const TTAPIEnvironmentProperty* property);             /* 56 */
int32_t TTAPIDialCall(int32_t call, const char* device, const char* digits);               /* 57 */
int32_t TTAPIDialFAC(int32_t call, const char* device, const char* code);                  /* 58 */
int32_t TTAPIDialCMC(int32_t call, const char* device, const char* code);                  /* 59 */
int32_t TTAPIHostRequestDevice(const char* device, const char* request, int32_t value);    /* 60 */
int32_t TTAPIHostRequestCall(int32_t call, const char* device, const char* request,
                             int32_t code);                                                /* 61 */
int32_t TTAPIPickupCall(int32_t call, const char* device);                                 /* 62 */
/* Optional: a driver may lack it. */
int32_t TTAPIConferenceTransfer(int32_t call, const char* device,
                                const char* destination);                                  /* 63 */
/* Optional as a group: a driver has all three or none is used. */
int32_t TTAPIQueryMWI(const char* device);                                                 /* 64 */
int32_t TTAPISetMWI(const char* device, int32_t on);                                       /* 65 */
int32_t TTAPIGetMWI(const char* device);                                                   /* 66 */

#ifdef __cplusplus
}
#endif

#endif /* BRENVO_TTAPI_H */
