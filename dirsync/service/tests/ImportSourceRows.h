// Test support: the rows of an external source that imports a directory's
// staff into the server's demo databases, shared by the directory service's
// tests and the console's tests that import through the service.
#pragma once

#include "common/SQLText.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/protocol/Security.h"

#include <string>
#include <utility>
#include <vector>

namespace dirsync::testing {

// The rows of the source SRC000904 ("Online staff" or another description)
// of type `type` with its `properties`, started with the program and run at
// once: the peer's `surname` and `number` go to the demo's last name and to
// the internal number (the demo's contact property of that device type, up
// to five digits); one rule takes the entries whose `ruleProperty` is
// "staff" into the demo's directory group DGP000901, without limit.
inline std::vector<std::string> ImportSourceRows(const std::string& type, const std::string& description,
                                                 std::vector<std::pair<std::string, std::string>> properties,
                                                 const std::string& surname, const std::string& number,
                                                 const std::string& ruleProperty)
{
    std::vector<std::string> sql{
        "delete from Default_Details",
        "insert into Default_Details (Min_Int_Device_Digit_Size, Max_Int_Device_Digit_Size) values (3, 5)",
        "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
        "Source_Active) values ('SRC000904', " + common::SQLQuoted(description) + ", 'R', " + common::SQLQuoted(type) +
            ", 'Y')",
        "insert into Ext_Source_Mapping (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description, "
        "Source_Table, Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type) "
        "values ('SRC000904', 'MAP000001', 'Surname', '', " + common::SQLQuoted(surname) +
            ", 'CONTACT_ITEMS', 'LAST_NAME', '', 'I')",
        "insert into Ext_Source_Mapping (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description, "
        "Source_Table, Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type) "
        "values ('SRC000904', 'MAP000002', 'Extension', '', " + common::SQLQuoted(number) +
            ", 'CONTACT_NUMBERS', 'INTNL', '', 'I')",
        "insert into Ext_Source_Rule_Header (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Name, Contact_Type, "
        "BLF_Ind) values ('SRC000904', 'RUL000001', 'Staff', 'I', 'N')",
        "insert into Ext_Source_Rule_Group (Source_Unique_Ref, Source_Rule_Unique_Ref, Directory_Group_Unique_Ref, "
        "Max_Records) values ('SRC000904', 'RUL000001', 'DGP000901', 0)",
        "insert into Ext_Source_Rule_Items (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, "
        "Property_Value, Rule_Operator) values ('SRC000904', 'RUL000001', 1, " + common::SQLQuoted(ruleProperty) +
            ", 'staff', '=')"};
    properties.insert(properties.end(), {{"AUTO_SYNCH_STARTUP", "YES"},
                                         {"SYNCH_TYPE_CREATE", "YES"},
                                         {"SYNCH_TYPE_MODIFY", "YES"},
                                         {"SYNCH_TYPE_DELETE", "YES"}});
    for (const auto& [name, data] : properties)
        sql.push_back("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) values "
                      "('SRC000904', " + common::SQLQuoted(name) + ", " + common::SQLQuoted(data) + ")");
    return sql;
}

// The properties of a source that reads `ldap` under `root`: connection
// (its names prefixed with `prefix`, "PASSTHROUGH_" for the PBX's own
// directory), platform, base, scope, object class and the unique property
// "uid".
inline std::vector<std::pair<std::string, std::string>> LdapSourceProperties(
    const common::testing::TLdapTestServer& ldap, const std::string& root, const std::string& prefix = "")
{
    return {{"PLATFORM", "IP"},
            {prefix + "HOST_NAME", ldap.Host},
            {prefix + "HOST_PORT", std::to_string(ldap.Port)},
            {prefix + "USER_DN", ldap.AdminDN},
            {prefix + "PASSWORD", common::EncodeText(ldap.Password, common::kPasswordScrambleKey)},
            {"PROTOCOL_VERSION", "3"},
            {"BASE_DN", root},
            {"SEARCH_SCOPE", "2"},
            {"OBJECT_CLASS", "inetOrgPerson"},
            {"UNIQUE_PROPERTY", "uid"}};
}

}  // namespace dirsync::testing
