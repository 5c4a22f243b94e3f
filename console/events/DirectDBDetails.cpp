/*
 * Takes three kinds of server record into the console: the contact source type goes to the
 * operator registry, the direct database's details go to the local environment, and a changed
 * contact item goes to the database search. Each of these handlers logs a std::exception under its
 * own name and lets it go no further. DirectDBDetailsOf turns a stored details row into connection
 * details.
 */
#include "console/events/DirectDBDetails.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

void ProcessEnvProperties(TConsoleContext& ctx, const TDownloadItem& item)
{
    try {
        // The cast gives null for an item without a copy and for a copy of another row type, and
        // such an item is passed over without a log line.
        const auto* copy = dynamic_cast<const TDownloadCopy<TConfigItemRow>*>(item.Copy.get());
        if (!copy) return;
        const TConfigItemRow& row = copy->Value;
        const std::string name = row.Text("Property_Name");
        const std::string group = row.Text("Property_Unique");
        const std::string data = row.Text("Property_Data");
        GP_WriteLog(ctx, Quoted("ProcessEnvProperties") + "," + Quoted("Property_Name:" + name) + "," +
                             Quoted("Property_Unique:" + group) + "," + Quoted("Property_Data:" + data));
        // Without an operator registry the property is logged but not kept.
        if (ctx.G_Operator_Registry && UpperCase(Trim(group)) == "CONTACTDB" &&
            UpperCase(Trim(name)) == "CONTACT_DB_SOURCE_TYPE")
            ctx.G_Operator_Registry->ContactSourceType = UpperCase(Trim(data));
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("ProcessEnvProperties") + "," + Quoted(e.what()));
    }
}

void EVT_ProcessDBDetails(TConsoleContext& ctx, TLocalEnvironment& environment, const TDownloadItem& item)
{
    try {
        const auto* copy = dynamic_cast<const TDownloadCopy<TConfigItemRow>*>(item.Copy.get());
        if (!copy) return;
        const TConfigItemRow& row = copy->Value;
        GP_WriteLog(ctx, Quoted("EVT_ProcessDBDetails") + "," + Quoted("Database_Type:" + row.Text("Database_Kind")) +
                             "," + Quoted("Database_Name:" + row.Text("Database")) + "," +
                             Quoted("Database_Status:" + row.Text("State")) + "," +
                             Quoted("Database_Server:" + row.Text("Server")) + "," +
                             Quoted("Database_Driver:" + row.Text("Driver")) + "," +
                             Quoted("Database_Login_Name:" + row.Text("Login")) + "," +
                             Quoted("Database_ODBCDSN:" + row.Text("ODBC_Data_Source_Name")));
        // The row is kept under the server's column names, which DirectDBDetailsOf reads.
        environment.DatabaseDetails = row;
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("EVT_ProcessDBDetails") + "," + Quoted(e.what()));
    }
}

void EVT_UpdateDirectDBContactItem(TConsoleContext& ctx, TDBSearchThread* search,
                                   const TContactPropertiesList& properties, const std::string& itemRef,
                                   const std::string& contactRef, const std::string& propertyRef, int32_t dataState)
{
    try {
        // A null search ends here, before it is used.
        if (!search || !search->FindLinks(contactRef)) return;
        // The search is told of the property by name, so an unknown reference has nothing to pass
        // on.
        const TContactProperty* property = properties.PropertyByRef(propertyRef);
        if (!property) return;
        if (dataState == 1 || dataState == 2)
            search->ItemChanged(contactRef, itemRef, property->Name);
        else if (dataState == 3)
            search->ItemDeleted(contactRef, itemRef, property->Name);
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("EVT_UpdateDirectDBContactItem") + "," + Quoted(e.what()));
    }
}

// Reads the columns that EVT_ProcessDBDetails logs and also the password, so a result must not be
// logged whole.
TDirectDBDetails DirectDBDetailsOf(const TConfigItemRow& row)
{
    TDirectDBDetails d;
    d.DSN = row.Text("ODBC_Data_Source_Name");
    d.DatabaseName = row.Text("Database");
    d.ServerName = row.Text("Server");
    d.DriverName = row.Text("Driver");
    d.LoginName = row.Text("Login");
    d.Password = row.Text("Password");
    return d;
}

}  // namespace console
