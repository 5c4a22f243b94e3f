/*
 * Keeps permission sets by agent reference in the inherited owning list and answers questions of
 * rights from them. A new set holds its three references only, so the check refuses until its
 * CommunityDetail is filled; from then on full access is tested before a single item. The walk and
 * the check hold the list's lock for as long as they use a set's pointer.
 */
#include "common/multisession/TPermissionsList.h"

#include <exception>

namespace common {

void TPermissionsList::AddOrReplace(const std::string& community, const std::string& group, const std::string& agent)
{
    AddOrReplaceObject(agent, std::make_unique<TPermissions>(community, group, agent));
}

void TPermissionsList::Remove(std::string_view agent)
{
    DeleteObject(agent);
}

void TPermissionsList::ForEach(const std::function<void(TPermissions&)>& visit) const
{
    // Held over the whole walk, so a visitor runs with the list locked and should be brief.
    Lock();
    try {
        for (int i = 0; i < Count(); ++i)
            if (TPermissions* set = GetObjectAt(i)) visit(*set);
    } catch (...) {
        // A visitor that throws must not leave the list locked; its exception still reaches the
        // caller.
        Unlock();
        throw;
    }
    Unlock();
}

void TPermissionsList::GetCommunityInstancePermissions(std::string_view ownAgent, std::string_view elementType,
                                                       std::string_view instance, bool& read, bool& write) const
{
    read = false;
    write = false;
    try {
        if (ownAgent.empty() || elementType.empty() || instance.empty()) return;
        Lock();
        // Unlocks on each return below and on an exception. The unlock comes before the catch
        // block runs, so OnError is called without the lock taken here.
        struct TUnlock {
            const TPermissionsList& list;
            ~TUnlock() { list.Unlock(); }
        } unlock{*this};
        const TPermissions* set = FindObject(ownAgent);
        if (set == nullptr || set->CommunityDetail == nullptr) return;
        if (set->CommunityDetail->Full_Access == 'Y') {
            read = write = true;
            return;
        }
        const TCommunityItem* item =
            set->Items.FindByInstanceKey(CommunityInstanceKey(set->CommunityReference, elementType, instance));
        if (item == nullptr) return;
        read = item->Permission_Read == 'Y';
        write = item->Permission_Write == 'Y';
    } catch (const std::exception& e) {
        read = write = false;
        if (OnError) OnError(std::string("\"GetCommunityInstancePermissions:\",\"E:") + e.what() + "\"");
    }
}

}  // namespace common
