// The organisation tree of the directory: regions (Directory_Regions),
// branches (Directory_Branches) and departments (Directory_Depts). The
// configuration's three lists own them; a region lists its branches and a
// branch its departments and queues (thread-safe lists that refer only), and
// each branch and department points back at its parent.
//
// Freeing a record keeps the tree sound: it leaves its parent's list and
// clears the back link of every record it lists.
#pragma once

#include <cstdint>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TDirectoryBranch;
class TDirectoryDepartment;
class TICDQueueDetails;

class TDirectoryRegion {
public:
    TDirectoryRegion();
    TDirectoryRegion(const TDirectoryRegion&) = delete;
    TDirectoryRegion& operator=(const TDirectoryRegion&) = delete;
    ~TDirectoryRegion();

    TFixedText<9> Dir_Region_Ref;  // key; TAB (not supplied) at creation
    TFixedText<40> Region_Name;    // TAB at creation
    TFixedText<40> Voicemail_Dest; // TAB at creation
    TRankedList<TGenericObjectList<TDirectoryBranch>, TLockRank::RecordLinks> Branches;  // keyed by Dir_Branch_Ref
};

class TDirectoryBranch {
public:
    TDirectoryBranch();
    TDirectoryBranch(const TDirectoryBranch&) = delete;
    TDirectoryBranch& operator=(const TDirectoryBranch&) = delete;
    ~TDirectoryBranch();

    TFixedText<9> Dir_Branch_Ref;  // key
    TFixedText<9> Dir_Region_Ref;
    TFixedText<40> Branch_Name;
    TFixedText<4> Branch_Code;
    TDirectoryRegion* Region = nullptr;
    TRankedList<TGenericObjectList<TICDQueueDetails>, TLockRank::RecordLinks> Queues;           // keyed by Queue_Unique_Ref
    TRankedList<TGenericObjectList<TDirectoryDepartment>, TLockRank::RecordLinks> Departments;  // keyed by Dir_Dept_Ref
};

class TDirectoryDepartment {
public:
    TDirectoryDepartment() = default;
    TDirectoryDepartment(const TDirectoryDepartment&) = delete;
    TDirectoryDepartment& operator=(const TDirectoryDepartment&) = delete;
    ~TDirectoryDepartment();

    TFixedText<9> Dir_Dept_Ref;  // key
    TFixedText<9> Dir_Branch_Ref;
    TFixedText<40> Dept_Name;
    TFixedText<9> Dept_URL_Ref;
    TFixedText<255> Dept_Notes;
    int32_t Dept_Priority = 0;
    TDirectoryBranch* Branch = nullptr;
};

}  // namespace server
