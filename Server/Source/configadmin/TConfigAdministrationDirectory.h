// TDirectoryAdministration: records 178 to 183, 185 and 186, the directory's
// regions, branches, departments and the queues of a branch; a region's
// voicemail destination feeds its extensions' automatic redirects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TDirectoryAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 178 to 183, 185, 186: the directory's regions, branches,
    // departments and the queues of a branch.
    void AmendDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirDepartment(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirDept(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirBranchQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirBranQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The checks an amend of a directory record shares (regions, branches,
    // departments), each refusal answered: a named record that is not
    // stored (`stored`), a parent that is not (`parentFailure`, 0 when it
    // is), the rights (under the parent when the family has one), fields
    // that are not `valid`; an add then draws its key into `reference`.
    // False when one failed.
    bool DirectoryAmendChecks(const TChangeCall& call, std::string& reference, bool stored, const std::string& parent,
                              uint16_t parentFailure, bool valid);
    // A branch queue request's refusal, traced with both references.
    void RefuseBranchQueue(const TChangeCall& call, uint16_t code, const char* stage, const std::string& branchRef,
                           const std::string& queueRef);
    // The branch a branch queue request names, both references given; each
    // refusal traced and answered; none then.
    class TDirectoryBranch* NamedBranch(const TChangeCall& call, const std::string& branchRef,
                                        const std::string& queueRef);
    // The automatic redirects of a region's extensions after its voicemail
    // destination changed (only devices that had the old one, every device
    // when it was empty), or, with `deleted`, after the region went.
    void RedirectRegionExtensions(const char* tag, const std::string& region, const std::string& oldDestination,
                                  const std::string& newDestination, bool deleted);
};

}  // namespace server
