// The change steps that some record families share beyond the frame's:
// refusals traced in form A with the stage they failed at (presence and
// contact statuses), refusals traced with the client's address and port
// (queue overflows, contact properties), and the answer and notice of a
// written contact change.
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

// These steps end a change request in one place: a refusal is traced and answered with its error
// code, and a stored contact change is traced, answered and announced. The steps that return bool
// say nothing on success; on false they have already traced and answered, so the caller must
// simply return and not answer a second time. A handler draws its key first, then writes, and only
// after a successful write gives the success answer.
void TConfigAdministration::RefuseAt(const TChangeCall& call, const char* stage, uint16_t code, const char* codeName,
                                     std::initializer_list<std::string_view> fields)
{
    TraceFormA(call.Tag, stage, codeName, call.Connection, call.InvokeId, fields);
    Fail(call.Connection, call.InvokeId, code);
}

// Success is judged by `key` alone, so it must come in empty: with no database at hand it stays as
// passed, and an empty one is refused.
bool TConfigAdministration::DrawKeyAt(const TChangeCall& call, std::string& key)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases != nullptr) databases->NextUniqueReference(call.Family.KeyKind, key);
    if (!key.empty()) return true;
    RefuseAt(call, "Alloc.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {});
    return false;
}

// The statement is handed over and is gone after the call, also on a refusal. `fields` appear only
// in the failure trace.
bool TConfigAdministration::WriteConfigurationAt(const TChangeCall& call,
                                                 std::unique_ptr<TICDDatabaseUpdateItem> statement, bool journal,
                                                 std::initializer_list<std::string_view> fields)
{
    if (WriteConfiguration(call.Tag, std::move(statement), journal)) return true;
    RefuseAt(call, "Update.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", fields);
    return false;
}

// For changes of several statements; the list stays the caller's.
bool TConfigAdministration::WriteConfigurationAt(const TChangeCall& call, TICDDatabaseUpdateList& list, bool journal,
                                                 std::initializer_list<std::string_view> fields)
{
    if (WriteConfiguration(call.Tag, list, journal)) return true;
    RefuseAt(call, "Update.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", fields);
    return false;
}

void TConfigAdministration::RefuseClientLine(const TChangeCall& call, uint16_t code, std::string_view stage,
                                             std::initializer_list<std::string_view> fields)
{
    TraceClientLine(call, stage, fields);
    Fail(call.Connection, call.InvokeId, code);
}

// Call it only after the write succeeded, since it reports success without checking. The client
// gets `primary` alone as its answer; `secondary` and `ternary` go only into the notice.
void TConfigAdministration::AnswerContactChange(const TChangeCall& call, std::initializer_list<std::string_view> fields,
                                                const std::string& primary, const std::string& secondary,
                                                const std::string& ternary, uint16_t dataState,
                                                const TContactAccess& access)
{
    ContactTrace(call.Tag, "SUCCESS", call.Connection, fields);
    Online(call.Connection, call.InvokeId, primary);
    ContactChangeNotice(primary, secondary, ternary, call.Family.Element, dataState, access);
}

}  // namespace server
