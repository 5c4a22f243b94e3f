/*
 * Keeps the links between regions, branches and departments valid when records are destroyed in
 * any order.
 */
#include "Server/Source/model/TDirectoryRegion.h"

#include "Server/Source/model/CommonModel.h"

namespace server {

TDirectoryRegion::TDirectoryRegion()
    : Dir_Region_Ref(kNotSupplied), Region_Name(kNotSupplied), Voicemail_Dest(kNotSupplied), Branches(true)
{
}

TDirectoryRegion::~TDirectoryRegion() { ClearBackLinks(Branches, this, &TDirectoryBranch::Region); }

TDirectoryBranch::TDirectoryBranch() : Queues(true), Departments(true) {}

TDirectoryBranch::~TDirectoryBranch()
{
    // Region is null if the region went first, because its destructor cleared it; a destroyed
    // region's list is then never touched.
    if (Region != nullptr) DetachIfListed(Region->Branches, Dir_Branch_Ref, this);
    ClearBackLinks(Departments, this, &TDirectoryDepartment::Branch);
}

TDirectoryDepartment::~TDirectoryDepartment()
{
    if (Branch != nullptr) DetachIfListed(Branch->Departments, Dir_Dept_Ref, this);
}

}  // namespace server
