/*
 * The paging library interface: the C entry points through which the server
 * hands XML messages to IP phones and receives the library's events. A
 * paging library is a shared library ("libXMLMessageService.so") that the
 * server loads with dlopen and binds by name; tools/pagingsim builds one that
 * is driven from a control socket.
 *
 * Conventions
 * - Texts are zero-terminated 8-bit strings; integers and results int32_t.
 * - Results: 0 success; library errors are values from 0x80000003 upward
 *   (negative as int32_t).
 * - A send's last argument is the address of a text pointer that points to
 *   a caller buffer of PAGING_REFERENCE_BUFFER bytes; the library writes the
 *   zero-terminated transaction reference there or points it at a text of
 *   its own, valid until the call returns.
 * - Callbacks take one text pointer: the event callback a record of
 *   PAGING_EVENT_RECORD_SIZE bytes (layout in PagingEventRecord.h), the
 *   logging and exception callbacks a zero-terminated text. Each is valid
 *   only during the call; the library may call them on any of its threads.
 */
#ifndef BRENVO_PAGING_H
#define BRENVO_PAGING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAGING_EVENT_RECORD_SIZE 3602
#define PAGING_REFERENCE_BUFFER 69

/* Library error values (as signed 32-bit results). */
#define PAGING_E_NOTACTIVE ((int32_t)0x80000003u)
#define PAGING_E_NORECIPIENT ((int32_t)0x80000005u)
#define PAGING_E_BADDESTINATION ((int32_t)0x80000006u)
#define PAGING_E_BADGROUP ((int32_t)0x80000007u)
#define PAGING_E_BADPARAMETER ((int32_t)0x8000000Bu)
#define PAGING_E_NORESOURCE ((int32_t)0x8000000Du)
#define PAGING_E_STOPPING ((int32_t)0x8000000Eu)

typedef void (*TPagingCallback)(const char* text);

typedef int32_t (*TPagingStartup)(void* reserved, const char* configuration);
typedef int32_t (*TPagingShutdown)(void);
typedef int32_t (*TPagingSendPage)(const char* senderName, const char* senderExtension, const char* message,
                                   const char* callIndex, const char* destinationExtension,
                                   const char* destinationGroup, const char* queueName, const char* summary,
                                   int32_t urgent, int32_t priority, int32_t timeout, char** reference);
typedef int32_t (*TPagingSendStandard)(const char* senderName, const char* senderExtension, const char* message,
                                       const char* destinationExtension, const char* destinationGroup,
                                       const char* empty, const char* summary, int32_t urgent, int32_t priority,
                                       int32_t timeout, char** reference);
typedef int32_t (*TPagingSendQueuedCall)(const char* summary, const char* callIndex, const char* deviceNumber,
                                         const char* empty1, const char* empty2, int32_t priority, char** reference);
typedef int32_t (*TPagingClear)(const char* reference, int32_t value);
typedef int32_t (*TPagingHide)(const char* reference);
typedef int32_t (*TPagingRefresh)(const char* deviceNumber, int32_t kind);
typedef int32_t (*TPagingForward)(const char* reference, const char* deviceNumber);
typedef int32_t (*TPagingUpdateService)(const char* configuration);
typedef int32_t (*TPagingUpdatePhone)(const char* deviceNumber, const char* mac, const char* displayName,
                                      const char* location);
typedef int32_t (*TPagingCancelPhone)(const char* deviceNumber);
typedef int32_t (*TPagingAddGroup)(const char* group, const char* name, const char* location);
typedef int32_t (*TPagingDeleteGroup)(const char* group);
typedef int32_t (*TPagingGroupDevice)(const char* group, const char* deviceNumber);
typedef int32_t (*TPagingAddReply)(int32_t sequence, const char* displayName, const char* reply);
typedef int32_t (*TPagingDeleteReply)(const char* displayName);
typedef int32_t (*TPagingSetCallback)(TPagingCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* BRENVO_PAGING_H */
