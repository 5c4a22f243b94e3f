// TDirectDBObject: the console's read-only link to the contact tables of the
// configuration database (contact source "DIRECT").
//
// The connection details are those the server sent at logon (the database
// details record); the link makes or updates the ODBC data source they name,
// connects, finds which number columns of Contact_Summary_Details lead an
// index (never the primary key), and enables the directory search panels.
// A lost or failed connection disables the panels and schedules a reconnect
// (the runtime job retReconnectDB) after "DB Retry Lost Connection Delay
// Milliseconds"; 0 turns reconnecting off.
//
// One connection serves every user of the link (the search thread and the
// main thread's lookups): each operation runs its own statement under the
// link's lock and reads it to its end, so one operation can never close
// another's cursor. The password never reaches a log line: driver messages
// are logged with it blotted out.
#pragma once

#include "console/model/LockOrder.h"
#include "console/model/TConsoleContext.h"

#include "common/sql/TODBCConnection.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// The database details of the local environment, as the link copies them.
struct TDirectDBDetails {
    std::string DSN;
    std::string DatabaseName;
    std::string ServerName;
    std::string DriverName;
    std::string LoginName;
    std::string Password;
};

// What the link needs of the main window.
class IDirectDBHost {
public:
    virtual ~IDirectDBHost() = default;
    virtual bool OperatorLoggedOn() const = 0;
    // Enables or disables the internal and the external directory search
    // panels.
    virtual void SetSearchPanelsEnabled(bool enabled) = 0;
};

// The positions of the 21 summary columns every summary query selects.
enum TSummaryColumn : int {
    scFirstName = 0, scLastName, scCompanyName, scDepartment, scFullJobTitle, scEmail, scUserField1, scUserField2,
    scUserField3, scExtension, scBusiness1, scBusiness2, scHome, scMobile, scFax, scPager, scExtensionUniqueRef,
    scContactUniqueRef, scAssistantContactRef, scSourceUniqueRef, scContactType,
};
inline constexpr const char* kSummaryColumns =
    "Summary.First_Name,Summary.Last_Name,Summary.Company_Name,Summary.Department,Summary.Full_Job_Title,"
    "Summary.Email,Summary.User_Field_1,Summary.User_Field_2,Summary.User_Field_3,Summary.Extension,"
    "Summary.Business_1,Summary.Business_2,Summary.Home,Summary.Mobile,Summary.FAX,Summary.Pager,"
    "Summary.Extension_Unique_Ref,Summary.Contact_Unique_Ref,Summary.Assistant_Contact_Ref,"
    "Summary.Source_Unique_Ref,Summary.Contact_Type";

class TDirectDBObject {
public:
    // Copies the details and connects at once (a failure is logged and
    // schedules the reconnect). The host may be null (no panels to set).
    TDirectDBObject(TConsoleContext& context, IDirectDBHost* host, TDirectDBDetails details);
    ~TDirectDBObject();
    TDirectDBObject(const TDirectDBObject&) = delete;
    TDirectDBObject& operator=(const TDirectDBObject&) = delete;

    // Makes the data source, connects and discovers the indexes; true when
    // connected afterwards. Connecting an already connected link only
    // rediscovers the indexes.
    bool Connect();
    bool Connected() const;

    // The number columns among Business_1, Business_2, Home, Mobile, FAX and
    // Pager that lead an index, named as the database gives them.
    std::vector<std::string> IndexedNumberColumns() const;
    // The first columns of the other indexes (their display columns count
    // as indexed).
    std::vector<std::string> IndexedOtherColumns() const;

    // Runs one statement with its "?" values bound and hands each row to
    // `onRow` until it answers false or the rows end; the statement is
    // closed before Run returns. False (logged under `tag`) when the link is
    // not connected or the statement failed; a failure that lost the
    // connection runs the lost-connection handling.
    // `onOpen`, when given, runs once the statement is open, before the
    // first row.
    using TRowHandler = std::function<bool(const common::TSQLQuery& row)>;
    bool Run(std::string_view tag, const std::string& sql, const std::vector<std::string>& params,
             const TRowHandler& onRow, const std::function<void()>& onOpen = {});

    // The dialect of the connection (of the driver name until connected).
    const common::TSQLDialect& Dialect() const;

    // A field as text, trimmed; empty for NULL. As an integer; -1 for NULL
    // or a text that is no number.
    static std::string GetStringValue(const common::TSQLField& field);
    // -1 for a null value or one that is no 32-bit integer (that one logged).
    int32_t GetIntegerValue(const common::TSQLField& field) const;
    // The text before the first comma, or the whole text.
    static std::string FirstKeyColumn(std::string_view keys);

    // The statement that lists the indexes of Contact_Summary_Details
    // (IndexName, Index_Keys) on a server of that dialect, primary key
    // excluded.
    static std::string IndexDiscoverySQL(common::TSQLDialectKind kind);

    // Trace line (both "Logging On" and "Database Logging On") and error
    // line, with the password blotted out.
    void Trace(std::string_view tag, std::initializer_list<std::string_view> fields) const;
    void LogError(std::string_view tag, std::string_view message) const;

    // The database's disconnect: panels off, reconnect scheduled.
    void AfterDisconnect();

private:
    void AfterConnect();
    void SetPanels();
    int32_t LostConnectionDelay() const;
    std::string Blot(std::string_view text) const;
    void DiscoverIndexes();

    TConsoleContext& ctx_;
    IDirectDBHost* host_;
    const TDirectDBDetails details_;
    // The connection and everything below; held while a query's rows are
    // handed on and its log lines written.
    mutable TRankedMutex<TLockRank::DirectDB> lock_;
    common::TODBCConnection database_;
    std::vector<std::string> numberColumns_;
    std::vector<std::string> otherColumns_;
};

}  // namespace console
