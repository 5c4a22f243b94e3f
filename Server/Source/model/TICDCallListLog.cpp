/*
 * Links headers into the list and frees them on removal, with ownership passing from the caller's
 * unique_ptr to the list.
 */
#include "Server/Source/model/TICDCallListLog.h"

namespace server {

TICDCallHeaderLog* TICDCallListLog::AddLog(std::unique_ptr<TICDCallHeaderLog> header)
{
    if (!header) return nullptr;
    std::scoped_lock guard(lock_);
    if (!AddNode(nullptr, header.get(), AddAtTail)) return nullptr;  // linked elsewhere: refused
    header->Owner = this;
    return header.release();
}

bool TICDCallListLog::RemoveLog(TICDCallHeaderLog* header)
{
    if (header == nullptr) return false;
    std::scoped_lock guard(lock_);
    // Only a header that was unlinked from this list gets deleted.
    if (!RemoveNode(header)) return false;
    delete header;
    return true;
}

void TICDCallListLog::ClearLogs()
{
    // Starts again from the head each time, since a freed header cannot lead to the next.
    while (TICDCallHeaderLog* header = First()) {
        RemoveNode(header);
        delete header;
    }
}

}  // namespace server
