// TSyncReportDoc: the device synchronisation report "ZelkSyncReport.xml".
// While a synchronisation runs the report is one XML document in memory,
// changed at each step and written to disk after every change, so that the
// file always shows the progress so far; when the synchronisation ends it is
// written once more and dropped. Readers between runs get the file.
//
//   <ZelkSync xsi:noNamespaceSchemaLocation="ZelkReportSchema.xsd" xmlns:xsi="...">
//     <SyncStatus Status=".." StartTDS=".." EndTDS=".."/>
//     <TemplateDevice><Name>..</Name></TemplateDevice>
//     <UserValidation Status=".." ErrorCode=".." ErrorDescription=".."><User>..</User></UserValidation>
//     <DeviceSync Status=".." ErrorCode=".." ErrorDescription=".."><DN>..</DN><Type>..</Type></DeviceSync>
//     ...
//     <DeviceAssociation Status=".." ErrorCode=".." ErrorDescription=".."><User>..</User><Count>..</Count></DeviceAssociation>
//   </ZelkSync>
//
// Each save replaces the file as a whole: the document goes to a temporary
// file in the same folder, which is then renamed over the report, so a
// reader never sees half a document. A DeviceSync entry is found by
// comparing the text of its DN child, so any directory number, quotes
// included, finds its own entry again.
//
// "##NoChange##" as an attribute value (or as a User, DN or Type text in an
// amend) leaves that value as it is.
//
// No lock of its own: the owning client's write lock serialises every use.
#pragma once

#include "admin/framework/TypeLib.h"

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace admin {

class TSyncReportDoc {
public:
    static constexpr const char* kFileName = "ZelkSyncReport.xml";
    static constexpr const char* kNoChange = "##NoChange##";
    static constexpr const char* kLogSetting = "CC_WEB_ADM_RT_LOG_Logging File Name";

    // (level, step, routine, text); the routine names the operation.
    using TLog = std::function<void(LogLevels, int32_t, const std::string&, const std::string&)>;

    explicit TSyncReportDoc(TLog log = nullptr) : log_(std::move(log)) {}

    // The report's folder from the run log setting: the setting's folder
    // ("\" and "/" both separate folders), else the library's "Log/"
    // folder. INITIALIZATION_ERROR while a report is open; -1 when the
    // folder cannot be created.
    int32_t LoadPaths(const std::string& logFileSetting);
    // Closes any open report, then starts a new one and saves it at once.
    int32_t Initialize(const std::string& logFileSetting);
    // Saves and drops the open report (0 also after a failed save); -1
    // when none is open.
    int32_t Finalize();
    int32_t Save();
    // A new document read from the file (the paths worked out first when no
    // report is open); NO_RECORDS_FOUND when there is no readable file.
    int32_t Load(const std::string& logFileSetting, pugi::xml_document& out);

    bool IsOpen() const { return document_ != nullptr; }
    const pugi::xml_document* Document() const { return document_.get(); }
    const std::string& Folder() const { return folder_; }
    std::string FullPath() const { return folder_ + kFileName; }

    // The writers; each saves after its change. -1 when no report is open.
    int32_t AmendSyncStatus(const std::string& status, const std::string& start, const std::string& end);
    int32_t AmendTemplateDevice(const std::string& name);
    int32_t AmendUserValidation(const std::string& user, const std::string& status, const std::string& code,
                                const std::string& description);
    int32_t AmendDeviceSync(const std::string& dn, const std::string& type, const std::string& status,
                            const std::string& code, const std::string& description);

    // The add form: a new entry appended every time, whatever is there.
    int32_t AddUserValidation(const std::string& user, const std::string& status, const std::string& code,
                              const std::string& description);
    int32_t AddDeviceSync(const std::string& dn, const std::string& type, const std::string& status,
                          const std::string& code, const std::string& description);
    int32_t AddDeviceAssociation(const std::string& user, uint32_t count, const std::string& status,
                                 const std::string& code, const std::string& description);

    // The status rules: empty code "Completed", any other "Error"; a device
    // entry reads "In Progress" for "9200" (device already there), whose
    // code and description are then not written.
    static std::string CommonStatus(const std::string& code);
    static std::string DeviceSyncStatus(const std::string& code);

private:
    void Log(LogLevels level, int32_t step, const std::string& routine, const std::string& text) const;
    // The three path texts as the log lines give them, and their clearing.
    std::string PathTexts() const;
    void ClearPaths();
    // The one child of `parent` named `name`, added when missing; -1 when
    // more than one exists.
    int32_t FindOrAdd(pugi::xml_node parent, const char* name, bool atStart, pugi::xml_node& out);
    static void SetAttribute(pugi::xml_node element, const char* name, const std::string& value);
    static void SetEntryAttributes(pugi::xml_node element, const std::string& status, const std::string& code,
                                   const std::string& description);
    static void SetChildText(pugi::xml_node element, const char* name, const std::string& text);
    // Appends `tag` with the children and their texts, in order, and the
    // three attributes; saves. `what` names the entry in the log line.
    int32_t AddEntry(const char* tag, const std::vector<std::pair<const char*, std::string>>& children,
                     const std::string& status, const std::string& code, const std::string& description,
                     const char* routine, const std::string& what);

    TLog log_;
    std::string folder_;
    std::string fileName_;
    std::string setting_;
    std::unique_ptr<pugi::xml_document> document_;
};

}  // namespace admin
