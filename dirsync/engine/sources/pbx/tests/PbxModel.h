// The PBX of the PBX-backed source tests: its users, devices and lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "dirsync/engine/pbx/TQuarnZelk.h"
#include "dirsync/engine/server/SourceSteps.h"
#include "dirsync/engine/server/TExternalServer.h"

namespace dirsync::testing {

constexpr const char* kUser = "tspuser";
constexpr const char* kPassword = "Pbx-S3cret";

// The PBX user tspuser has d1 (2001, u1's line), d2 (2002, u2's), d3 (an
// unclaimed line) and d4 (the hunt device's 2500); uNew1's line 2003 sits
// on d5, not yet associated. Users u1, u2, uNew1 are staff, uOther a guest;
// uBlank has no number and is not read.
inline const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-1', 'EnterpriseWideData'), ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO ProductSupportsFeature (tkmodel, tkproduct, tksupportsfeature) VALUES (7, 7, 15);
INSERT INTO routepartition (pkid, name) VALUES ('rp-a', 'Alpha');
INSERT INTO device (pkid, name, description) VALUES ('d1', 'SEP1', 'Desk one'), ('d2', 'SEP2', 'Desk two'),
  ('d3', 'SEP3', 'Spare'), ('d4', 'SEP4', 'Hunt'), ('d5', 'SEP5', 'Desk five');
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition) VALUES ('n1', '2001', NULL), ('n2', '2002', NULL),
  ('n3', '2099', NULL), ('n4', '2500', NULL), ('n5', '2003', 'rp-a');
INSERT INTO devicenumplanmap (fkdevice, fknumplan, numplanindex) VALUES ('d1', 'n1', 1), ('d2', 'n2', 1),
  ('d3', 'n3', 1), ('d4', 'n4', 1), ('d5', 'n5', 1);
INSERT INTO enduser (pkid, userid, firstname, lastname, telephonenumber, department) VALUES
  ('u-tsp', 'tspuser', 'Tsp', 'User', NULL, NULL),
  ('u1', 'one', 'One', 'Smith', '2001', 'staff'), ('u2', 'two', 'Two', 'Young', '2002', 'Staff'),
  ('uNew1', 'new', 'New', 'Able', '2003', 'staff'), ('uOther', 'other', 'Oth', 'Other', '2004', 'guest'),
  ('uBlank', 'blank', 'Bl', 'Ank', '', 'staff');
INSERT INTO enduserdevicemap (fkenduser, fkdevice) VALUES ('u-tsp', 'd1'), ('u-tsp', 'd2'), ('u-tsp', 'd3'),
  ('u-tsp', 'd4');
)SQL";

// The PBX user's devices as the simulator at `port` holds them, sorted.
inline std::vector<std::string> AssociatedDevices(const std::string& caFile, int32_t port)
{
    TQuarnZelk client(caFile);
    int32_t code = 0;
    std::string text, os;
    client.Init("127.0.0.1", port, "LINUX", code, text, os, 10000, kPassword, kUser, "text/xml");
    auto rows = client.FetchDeviceNamesAssociatedToUser(kUser, code, text);
    std::vector<std::string> names;
    for (size_t i = 0; rows && i < rows->Count(); ++i) names.push_back((*rows)[i].Fields[1].Value);
    std::sort(names.begin(), names.end());
    return names;
}

// The external server's dispatch of the device association steps; false
// for any other step.
inline bool DispatchDeviceStep(IDeviceAssociationSteps& s, TTimerEventItem& e)
{
    switch (e.REventSubType) {
        case tesValidatePartition: s.DVNPartitionValidationDP(e); return true;
        case tesFetchDVNProfileDevices: s.FetchDVNProfileDevices(e); return true;
        case tesMoveSystemDevices: s.MoveSystemDevices(e); return true;
        case tesDVNUserProfileTidyup: s.DVNUPTidyupZod(e); return true;
        case tesExtensionAssociationtoUserProfile: s.ExtAssToDVNProfileDP(e); return true;
        default: return false;
    }
}

}  // namespace dirsync::testing
