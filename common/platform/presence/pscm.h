/*
 * The presence status manager interface: the C entry points through which
 * the server drives an outside presence status manager and receives its
 * events. A manager is a shared library ("libPSCMProvider.so") that the
 * server loads with dlopen (from the program folder, else from the library
 * path) and binds by name; tools/presencesim builds one that is driven from
 * a control socket.
 *
 * Conventions
 * - Texts are zero-terminated UTF-8; a null text pointer counts as "".
 * - Date-times are doubles: days since 30 December 1899, the fraction the
 *   time of day; 0 means none.
 * - Every method answers an int32_t result code (0 done); the server only
 *   traces it.
 * - PSCMCreate makes the manager's object (null: there is none); every other
 *   entry takes that object. PSCMFree ends it; nothing is called on it after.
 * - Events: the manager raises its three events only from inside
 *   PSCMDispatch, on the thread that calls it (the server's main service
 *   thread, once per pass); never from a thread of its own. Texts handed to
 *   an event are valid only during that call; the texts the server writes
 *   into OnGetContactStatus's results stay valid until its next event or
 *   until PSCMDispatch returns, whichever comes first.
 */
#ifndef BRENVO_PSCM_H
#define BRENVO_PSCM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SetProviderState's states. */
#define PSCM_CONNECT_STATE 0
#define PSCM_SHUTDOWN_STATE 1
#define PSCM_INITIALISING_STATE 2
#define PSCM_ACTIVE_STATE 3

/* SetConfigurationProperty's properties. */
#define PSCM_DATE_FORMAT 1
#define PSCM_LOG_CONFIG 2
#define PSCM_DEFAULT_DOMAIN 6

typedef struct PSCMObject PSCMObject;

/* OnGetContactStatus's results, filled by the server for the contact asked. */
typedef struct PSCMContactResult {
    const char* ContactDN;
    const char* ContactDomainUser;
    const char* ContactFirstName;
    const char* ContactLastName;
    const char* ContactLocationRef;
    double EventTDS;
    const char* StatusRef;
    const char* StatusInformation;
    double ExpiryTDS;
    const char* DefaultContactNo;
    int32_t ReturnCode;
} PSCMContactResult;

/* The events; `context` is the pointer given with PSCMSetEvents. */
typedef void (*PSCMSetContactStatusEvent)(void* context, const char* contactRef, double eventTDS,
                                          const char* statusRef, const char* statusInformation, double expiryTDS,
                                          const char* defaultContactNo, int32_t* returnCode);
typedef void (*PSCMGetContactStatusEvent)(void* context, const char* contactRef, PSCMContactResult* result);
typedef void (*PSCMLogEvent)(void* context, int32_t logLevel, const char* logString);

typedef struct PSCMEvents {
    PSCMSetContactStatusEvent OnSetContactStatus; /* null: not raised */
    PSCMGetContactStatusEvent OnGetContactStatus;
    PSCMLogEvent OnLogEvent;
} PSCMEvents;

/* Exported names, in this order: PSCMCreate, PSCMFree, PSCMSetEvents,
 * PSCMDispatch, and the six methods. */
typedef PSCMObject* (*PSCMCreateEntry)(void);
typedef void (*PSCMFreeEntry)(PSCMObject* object);
typedef void (*PSCMSetEventsEntry)(PSCMObject* object, const PSCMEvents* events, void* context);
typedef void (*PSCMDispatchEntry)(PSCMObject* object);

/* The five settings are texts of one character ("N" for an empty one). */
typedef int32_t (*PSCMUpdateStatusReasonEntry)(PSCMObject* object, const char* presenceStatusRef,
                                               const char* presenceStatusType, int32_t displaySeq,
                                               int32_t presencePriority, const char* displayName, const char* dnd,
                                               const char* allowFFT, const char* expiryDate, const char* expiryTime,
                                               const char* defaultContactNo);
typedef int32_t (*PSCMRemoveStatusReasonEntry)(PSCMObject* object, const char* presenceStatusRef);
/* A contact without status passes empty texts and zero date-times for the
 * last five. */
typedef int32_t (*PSCMUpdateContactStatusEntry)(PSCMObject* object, const char* contactRef, const char* contactDN,
                                                const char* contactDomainUser, const char* contactFirstName,
                                                const char* contactLastName, const char* contactLocationRef,
                                                double eventTDS, const char* statusRef,
                                                const char* statusInformation, double expiryTDS,
                                                const char* defaultContactNo);
typedef int32_t (*PSCMRemoveContactStatusEntry)(PSCMObject* object, const char* contactRef);
typedef int32_t (*PSCMSetProviderStateEntry)(PSCMObject* object, int32_t state);
typedef int32_t (*PSCMSetConfigurationPropertyEntry)(PSCMObject* object, int32_t property, const char* value);

#ifdef __cplusplus
}
#endif

#endif /* BRENVO_PSCM_H */
