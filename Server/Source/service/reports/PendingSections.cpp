/*
 * Defines thirteen report handlers of the main service object with empty bodies: a call returns at
 * once, leaves its event unread, and neither posts a transaction confirmation nor sends lines,
 * unlike the out-of-hours and queue list handlers, which do both when they succeed.
 */
#include "Server/Source/service/TMainServiceObject.h"
namespace server {
void TMainServiceObject::ReportAgents(TServiceEventItem&) {}
void TMainServiceObject::ReportSkills(TServiceEventItem&) {}
void TMainServiceObject::ReportReasonCodes(TServiceEventItem&) {}
void TMainServiceObject::ReportCompletionCodes(TServiceEventItem&) {}
void TMainServiceObject::ReportQueues(TServiceEventItem&) {}
void TMainServiceObject::ReportFilters(TServiceEventItem&) {}
void TMainServiceObject::ReportQueueMessages(TServiceEventItem&) {}
void TMainServiceObject::ReportQueueOutOfHours(TServiceEventItem&) {}
void TMainServiceObject::ReportQueueOverflow(TServiceEventItem&) {}
void TMainServiceObject::ReportDirectoryRegions(TServiceEventItem&) {}
void TMainServiceObject::ReportDirectoryBranches(TServiceEventItem&) {}
void TMainServiceObject::ReportDirectoryDepartments(TServiceEventItem&) {}
void TMainServiceObject::ReportExternalSources(TServiceEventItem&) {}
}
