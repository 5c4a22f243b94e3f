// The demo configuration rows of a fresh program folder: a queue "Demo
// Sales" that takes the calls for the demo PBX's gateway 2000, two agents
// (demo1 at 2001, demo2 at 2002) with a skill on it and a permission group,
// and the gateway in the default resource group. Written by
// obrantis_demo_setup before the server's first start, and by the first-call
// test. Each row is written only when its key is not there yet; the rows are
// fixed texts (no outside input reaches the SQL).
//
// The demo agents get no password here: obrantis_demo_setup sets the one
// that the run script draws for its program folder (the client port listens
// on every interface); the first-call test runs without one.
#pragma once

namespace server::demo {

inline constexpr const char* kDemoRows[] = {
    "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
    "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
    "select 'QUE000101', 'Demo Sales', 'ACDQ', 1, 'Y', 'L', 'N', 'TEL', 20000 "
    "where not exists (select 1 from Queue_Details where Queue_Unique_Ref = 'QUE000101')",
    "insert into Community_Details (Community_Unique, Community_Name, Full_Access) "
    "select 'CDU000101', 'Demo', 'Y' "
    "where not exists (select 1 from Community_Details where Community_Unique = 'CDU000101')",
    "insert into Permission_Groups (Permission_Unique, Permission_Group_Name, Community_Unique) "
    "select 'PGR000101', 'Demo agents', 'CDU000101' "
    "where not exists (select 1 from Permission_Groups where Permission_Unique = 'PGR000101')",
    "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
    "Permission_Unique, Device_Options) select 'AGT000101', 'AGT', 'demo1', 'Demo Agent One', '2001', "
    "'PGR000101', 'DCUSR' where not exists (select 1 from Agent_Details where Agent_Unique_Ref = 'AGT000101')",
    "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
    "Permission_Unique, Device_Options) select 'AGT000102', 'AGT', 'demo2', 'Demo Agent Two', '2002', "
    "'PGR000101', 'DCUSR' where not exists (select 1 from Agent_Details where Agent_Unique_Ref = 'AGT000102')",
    "insert into Skill_Details (Skill_Unique_Ref, Skill_Name, Skill_Priority) select 'SKL000101', 'Demo sales', 1 "
    "where not exists (select 1 from Skill_Details where Skill_Unique_Ref = 'SKL000101')",
    "insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'QUE000101', 'SKL000101', 5 "
    "where not exists (select 1 from Queue_Skills where Queue_Unique_Ref = 'QUE000101' and "
    "Skill_Unique_Ref = 'SKL000101')",
    "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'AGT000101', 'SKL000101', 5 "
    "where not exists (select 1 from Agent_Skills where Agent_Unique_Ref = 'AGT000101' and "
    "Skill_Unique_Ref = 'SKL000101')",
    "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'AGT000102', 'SKL000101', 5 "
    "where not exists (select 1 from Agent_Skills where Agent_Unique_Ref = 'AGT000102' and "
    "Skill_Unique_Ref = 'SKL000101')",
    // The demo PBX's gateway 2000 in the default resource group.
    "insert into Resource_Groups (Resource_Group_Unique, Resource_Group_Description, Access_Group_Unique) "
    "select 'RES000000', 'Default Resource Group', '' "
    "where not exists (select 1 from Resource_Groups where Resource_Group_Unique = 'RES000000')",
    "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
    "Access_Group_Unique, Sync_ID, Partition_ID) select 'DEV000101', '2000', 'GWY', 'RES000000', '', '', '' "
    "where not exists (select 1 from Main_Device_Group_List where Device_Unique_Ref = 'DEV000101')",
    // Calls for the gateway's number go to the demo queue.
    "insert into Queue_Filters (Filter_Unique_Ref, Queue_Unique_Ref, Filter_Type, Filter_Seq) "
    "select 'FLT000101', 'QUE000101', 'QUEM', 1 "
    "where not exists (select 1 from Queue_Filters where Filter_Unique_Ref = 'FLT000101')",
    "insert into Queue_Filter_Items (Filter_Item_Unique_Ref, Filter_Unique_Ref, Item_Seq, Filter_Data, "
    "Resource_Group_Unique, Data_Content) select 'FLI000101', 'FLT000101', 1, '2000', 'RES000000', 'TEL' "
    "where not exists (select 1 from Queue_Filter_Items where Filter_Item_Unique_Ref = 'FLI000101')",
};

// The demo's console operator (written by the demo setup only): login op1
// (login type CNSLA, the login the console logs on with) at the operator's
// phone 2003, in a permission group of its own in the demo community. Its
// password is the demo agents' one (the setup writes it). The operator
// serves the service queue (the one the server's start-up check would make,
// with its "Service Skill"), where its held calls wait at the service device
// 2004 of the default resource group, and the console queue "Reception": the
// calls for the demo PBX's second gateway 2005 wait there, in the console's
// queues panel, until an operator takes one. It has no skill of the demo
// queue "Demo Sales": that queue hands its calls to its agents by itself,
// and the console connects a queue's call that rings at the operator's phone
// as one the operator took, so "Demo Sales" would put its callers through
// to the operator unasked. A folder made when the operator had that skill
// loses it.
// The supervisor an administration front end logs in with (login type SUP),
// in the demo agents' permission group; its password is theirs.
inline constexpr const char* kDemoSupervisorRows[] = {
    "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Permission_Unique, "
    "Device_Options) select 'AGT000301', 'SUP', 'SUP1', 'Demo Supervisor', Permission_Unique, Device_Options "
    "from Agent_Details where Agent_Unique_Ref = 'AGT000101' and "
    "not exists (select 1 from Agent_Details where Agent_Unique_Ref = 'AGT000301')",
};

inline constexpr const char* kDemoOperatorRows[] = {
    "insert into Permission_Groups (Permission_Unique, Permission_Group_Name, Community_Unique) "
    "select 'PGR000102', 'Demo operators', 'CDU000101' "
    "where not exists (select 1 from Permission_Groups where Permission_Unique = 'PGR000102')",
    "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Full_Name, Agent_Location, "
    "Permission_Unique, Device_Options) select 'AGT000201', 'CNSLA', 'op1', 'Demo Operator', '2003', "
    "'PGR000102', 'DCUSR' where not exists (select 1 from Agent_Details where Agent_Unique_Ref = 'AGT000201')",
    "delete from Agent_Skills where Agent_Unique_Ref = 'AGT000201' and Skill_Unique_Ref = 'SKL000101'",
    "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
    "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
    "select 'QUE000102', 'Service Queue', 'SRVQ', 0, 'Y', 'L', 'N', 'TEL', 10000 "
    "where not exists (select 1 from Queue_Details where Queue_Type = 'SRVQ')",
    "insert into Skill_Details (Skill_Unique_Ref, Skill_Name, Skill_Description, Skill_Priority, System_Skill) "
    "select 'SKL000102', 'Service', 'Service Skill', 1, 'Y' "
    "where not exists (select 1 from Skill_Details where Skill_Unique_Ref = 'SKL000102')",
    // A folder whose server already made a service queue of its own keeps
    // it, and the operator is then given no skill of a queue that is not
    // there.
    "insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'QUE000102', 'SKL000102', 5 "
    "where exists (select 1 from Queue_Details where Queue_Unique_Ref = 'QUE000102') and "
    "not exists (select 1 from Queue_Skills where Queue_Unique_Ref = 'QUE000102' and "
    "Skill_Unique_Ref = 'SKL000102')",
    "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'AGT000201', 'SKL000102', 5 "
    "where exists (select 1 from Queue_Skills where Queue_Unique_Ref = 'QUE000102' and "
    "Skill_Unique_Ref = 'SKL000102') and not exists (select 1 from Agent_Skills where "
    "Agent_Unique_Ref = 'AGT000201' and Skill_Unique_Ref = 'SKL000102')",
    "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
    "Access_Group_Unique, Sync_ID, Partition_ID) select 'DEV000102', '2004', 'SRVCE', 'RES000000', '', '', '' "
    "where not exists (select 1 from Main_Device_Group_List where Device_Unique_Ref = 'DEV000102')",
    // The console queue "Reception" with a skill of its own that the
    // operator has, and the gateway 2005 whose calls it takes.
    "insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type, Queue_Priority, In_Service, "
    "Distribution_Type, Priority_Routing, Queue_Process_Type, Answer_Delay) "
    "select 'QUE000103', 'Reception', 'CNSLQ', 1, 'Y', 'L', 'N', 'TEL', 20000 "
    "where not exists (select 1 from Queue_Details where Queue_Unique_Ref = 'QUE000103')",
    "insert into Skill_Details (Skill_Unique_Ref, Skill_Name, Skill_Priority) select 'SKL000103', 'Reception', 1 "
    "where not exists (select 1 from Skill_Details where Skill_Unique_Ref = 'SKL000103')",
    "insert into Queue_Skills (Queue_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'QUE000103', 'SKL000103', 5 "
    "where not exists (select 1 from Queue_Skills where Queue_Unique_Ref = 'QUE000103' and "
    "Skill_Unique_Ref = 'SKL000103')",
    "insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) select 'AGT000201', 'SKL000103', 5 "
    "where not exists (select 1 from Agent_Skills where Agent_Unique_Ref = 'AGT000201' and "
    "Skill_Unique_Ref = 'SKL000103')",
    "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
    "Access_Group_Unique, Sync_ID, Partition_ID) select 'DEV000103', '2005', 'GWY', 'RES000000', '', '', '' "
    "where not exists (select 1 from Main_Device_Group_List where Device_Unique_Ref = 'DEV000103')",
    "insert into Queue_Filters (Filter_Unique_Ref, Queue_Unique_Ref, Filter_Type, Filter_Seq) "
    "select 'FLT000103', 'QUE000103', 'QUEM', 1 "
    "where not exists (select 1 from Queue_Filters where Filter_Unique_Ref = 'FLT000103')",
    "insert into Queue_Filter_Items (Filter_Item_Unique_Ref, Filter_Unique_Ref, Item_Seq, Filter_Data, "
    "Resource_Group_Unique, Data_Content) select 'FLI000103', 'FLT000103', 1, '2005', 'RES000000', 'TEL' "
    "where not exists (select 1 from Queue_Filter_Items where Filter_Item_Unique_Ref = 'FLI000103')",
};

// The demo's presence (written by the demo setup only): the users of the
// phones 2001 to 2003 in the directory, and a user status "Holiday" that
// forwards the phone to the contact number given with it.
inline constexpr const char* kDemoPresenceRows[] = {
    "insert into Presence_Status (Presence_Status_Ref, Presence_Status_Type, Display_Seq, Presence_Priority, "
    "Display_Name, DND, Allow_FFT, Expiry_Date, Expiry_Time, Default_Contact_No, Auto_Redirect) "
    "select 'PST000901', 'USER', 1, 1, 'Holiday', 'N', 'O', 'O', 'O', 'R', 'Y' "
    "where not exists (select 1 from Presence_Status where Presence_Status_Ref = 'PST000901')",
    "insert into Contact_Header select 'CON000901', 'INTNL', '', '', '', '', '' "
    "where not exists (select 1 from Contact_Header where Contact_Unique_Ref = 'CON000901')",
    "insert into Contact_Header select 'CON000902', 'INTNL', '', '', '', '', '' "
    "where not exists (select 1 from Contact_Header where Contact_Unique_Ref = 'CON000902')",
    "insert into Contact_Header select 'CON000903', 'INTNL', '', '', '', '', '' "
    "where not exists (select 1 from Contact_Header where Contact_Unique_Ref = 'CON000903')",
    "insert into Contact_Numbers select 'NUM000901', 'CON000901', 'INTNL', '2001', '' "
    "where not exists (select 1 from Contact_Numbers where Number_Unique_Ref = 'NUM000901')",
    "insert into Contact_Numbers select 'NUM000902', 'CON000902', 'INTNL', '2002', '' "
    "where not exists (select 1 from Contact_Numbers where Number_Unique_Ref = 'NUM000902')",
    "insert into Contact_Numbers select 'NUM000903', 'CON000903', 'INTNL', '2003', '' "
    "where not exists (select 1 from Contact_Numbers where Number_Unique_Ref = 'NUM000903')",
    "insert into Contact_Items select 'CIT000901', 'CON000901', 'CPN000003', 'Agent One', 1 "
    "where not exists (select 1 from Contact_Items where Contact_Item_Ref = 'CIT000901')",
    "insert into Contact_Items select 'CIT000902', 'CON000902', 'CPN000003', 'Agent Two', 1 "
    "where not exists (select 1 from Contact_Items where Contact_Item_Ref = 'CIT000902')",
    "insert into Contact_Items select 'CIT000903', 'CON000903', 'CPN000003', 'Operator', 1 "
    "where not exists (select 1 from Contact_Items where Contact_Item_Ref = 'CIT000903')",
};

// The demo's directory (written by the demo setup only, after the presence
// rows that hold the contacts): the first and last name properties, the
// internal number's property (an external source maps a directory field to
// a number type through a property of that name), and a directory group of
// the demo phones' contacts given to the demo agents and to the console
// operator (a console shows the groups given to its own operator). The numbers show busy lamps: the server sends the phones'
// states to the consoles, which page only a phone whose state they know.
inline constexpr const char* kDemoDirectoryRows[] = {
    "insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
    "Permanent_Ind) select 'CPN000003', 'FIRST_NAME', 50, 'N', 'Y' "
    "where not exists (select 1 from Contact_Properties where Contact_Property_Ref = 'CPN000003')",
    "insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
    "Permanent_Ind) select 'CPN000005', 'LAST_NAME', 50, 'N', 'Y' "
    "where not exists (select 1 from Contact_Properties where Contact_Property_Ref = 'CPN000005')",
    "insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
    "Permanent_Ind) select 'CPN000904', 'INTNL', 20, 'N', 'Y' "
    "where not exists (select 1 from Contact_Properties where Property_Name = 'INTNL')",
    "insert into Directory_Groups (Directory_Group_Unique_Ref, Directory_Group_Name, Directory_Group_Description, "
    "Directory_Group_Type, Directory_Group_Location) select 'DGP000901', 'Demo', 'Demo phones', '', '' "
    "where not exists (select 1 from Directory_Groups where Directory_Group_Unique_Ref = 'DGP000901')",
    "insert into Directory_Group_Numbers (Directory_Group_Number_Ref, Directory_Group_Unique_Ref, "
    "Contact_Unique_Ref, BLF) select 'DGN000901', 'DGP000901', 'CON000901', 'Y' "
    "where not exists (select 1 from Directory_Group_Numbers where Directory_Group_Number_Ref = 'DGN000901')",
    "insert into Directory_Group_Numbers (Directory_Group_Number_Ref, Directory_Group_Unique_Ref, "
    "Contact_Unique_Ref, BLF) select 'DGN000902', 'DGP000901', 'CON000902', 'Y' "
    "where not exists (select 1 from Directory_Group_Numbers where Directory_Group_Number_Ref = 'DGN000902')",
    "insert into Directory_Group_Numbers (Directory_Group_Number_Ref, Directory_Group_Unique_Ref, "
    "Contact_Unique_Ref, BLF) select 'DGN000903', 'DGP000901', 'CON000903', 'Y' "
    "where not exists (select 1 from Directory_Group_Numbers where Directory_Group_Number_Ref = 'DGN000903')",
    "insert into Directory_Group_Allocations (Allocation_Unique_Ref, Directory_Group_Unique_Ref, "
    "Group_Allocation_Type, Allocation_Ref) select 'DGA000901', 'DGP000901', 'CNSLA', 'AGT000101' "
    "where not exists (select 1 from Directory_Group_Allocations where Allocation_Unique_Ref = 'DGA000901')",
    "insert into Directory_Group_Allocations (Allocation_Unique_Ref, Directory_Group_Unique_Ref, "
    "Group_Allocation_Type, Allocation_Ref) select 'DGA000902', 'DGP000901', 'CNSLA', 'AGT000102' "
    "where not exists (select 1 from Directory_Group_Allocations where Allocation_Unique_Ref = 'DGA000902')",
    "insert into Directory_Group_Allocations (Allocation_Unique_Ref, Directory_Group_Unique_Ref, "
    "Group_Allocation_Type, Allocation_Ref) select 'DGA000903', 'DGP000901', 'CNSLA', 'AGT000201' "
    "where not exists (select 1 from Directory_Group_Allocations where Allocation_Unique_Ref = 'DGA000903')",
};

// The demo's paging catalogue (written by the demo setup only): the messages
// an operator sends on request ("REQ") from the paging dialog, and the
// replies ("ACK") the paging library offers at the phone.
inline constexpr const char* kDemoPagingRows[] = {
    "insert into Message_Groups (Message_Group_Unique, Message_Description, Message_Category, Message_Type, "
    "Message_Timeout, Display_Seq, Display_Name, Display_Auto_Open) "
    "select 'MSG000901', 'Reception messages', '', 'REQ', 30, 1, 'Reception', 'Y' "
    "where not exists (select 1 from Message_Groups where Message_Group_Unique = 'MSG000901')",
    "insert into Message_Group_Items (Message_Item_Unique, Message_Group_Unique, Display_Seq, Message_Priority, "
    "Display_Name, Default_Content, Allow_FFT) select 'MSI000901', 'MSG000901', 1, 1, 'Visitor', "
    "'Visitor at reception', 'N' "
    "where not exists (select 1 from Message_Group_Items where Message_Item_Unique = 'MSI000901')",
    "insert into Message_Group_Items (Message_Item_Unique, Message_Group_Unique, Display_Seq, Message_Priority, "
    "Display_Name, Default_Content, Allow_FFT) select 'MSI000902', 'MSG000901', 2, 1, 'Call me', '', 'Y' "
    "where not exists (select 1 from Message_Group_Items where Message_Item_Unique = 'MSI000902')",
    "insert into Message_Groups (Message_Group_Unique, Message_Description, Message_Category, Message_Type, "
    "Message_Timeout, Display_Seq, Display_Name, Display_Auto_Open) "
    "select 'MSG000902', 'Phone replies', '', 'ACK', 30, 2, 'Replies', 'N' "
    "where not exists (select 1 from Message_Groups where Message_Group_Unique = 'MSG000902')",
    "insert into Message_Group_Items (Message_Item_Unique, Message_Group_Unique, Display_Seq, Message_Priority, "
    "Display_Name, Default_Content, Allow_FFT) select 'MSI000903', 'MSG000902', 1, 1, 'On my way', 'On my way', 'N' "
    "where not exists (select 1 from Message_Group_Items where Message_Item_Unique = 'MSI000903')",
    "insert into Message_Group_Items (Message_Item_Unique, Message_Group_Unique, Display_Seq, Message_Priority, "
    "Display_Name, Default_Content, Allow_FFT) select 'MSI000904', 'MSG000902', 2, 1, 'Busy', 'Busy', 'N' "
    "where not exists (select 1 from Message_Group_Items where Message_Item_Unique = 'MSI000904')",
};

}  // namespace server::demo
