#include "admin/framework/ExceptionLog.h"

#include "admin/framework/com/ComTypes.h"

#include <deque>
#include <mutex>
#include <typeinfo>

namespace admin {

namespace {
std::mutex g_recordsMutex;
std::deque<TExceptionRecord>& Records()
{
    static auto* records = new std::deque<TExceptionRecord>;  // outlives static destruction
    return *records;
}

void Describe(std::exception_ptr e, TExceptionRecord& r)
{
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const com::EOleException& x) {
        r.ExceptionClass = "EOleException";
        r.Message = x.what();
    } catch (const com::EIntfCastError& x) {
        r.ExceptionClass = "EIntfCastError";
        r.Message = x.what();
    } catch (const std::exception& x) {
        r.ExceptionClass = typeid(x).name();
        r.Message = x.what();
    } catch (...) {
        r.ExceptionClass = "unknown";
    }
}
}  // namespace

void GlobalLogObjectException(int32_t errorNumber, int32_t step, const std::string& moduleID,
                              std::exception_ptr e, const std::string& text, const std::string& sender) noexcept
{
    try {
        TExceptionRecord r;
        r.ErrorNumber = errorNumber;
        r.Step = step;
        r.ModuleID = moduleID;
        Describe(e, r);
        r.Text = text;
        r.Sender = sender;
        std::scoped_lock lock(g_recordsMutex);
        auto& records = Records();
        records.push_back(std::move(r));
        while (records.size() > kExceptionRecordsKept) records.pop_front();
    } catch (...) {
        // Recording must never raise in the middle of an operation's handler.
    }
}

std::vector<TExceptionRecord> RecentExceptionRecords()
{
    std::scoped_lock lock(g_recordsMutex);
    return {Records().begin(), Records().end()};
}

void ClearExceptionRecords()
{
    std::scoped_lock lock(g_recordsMutex);
    Records().clear();
}

}  // namespace admin
