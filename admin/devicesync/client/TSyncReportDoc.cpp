/*
 * Keeps the synchronisation's XML report in memory and writes it to disk after each change.
 * Initialize works out the folder, creates the root element and saves; the Amend and Add methods
 * change the tree under that root and save the whole document again; Finalize saves a last time
 * and drops it. While no document is open, the Amend and Add methods return FAILURE. Load goes the
 * other way and reads the saved file into the caller's document. These methods catch their
 * exceptions, record them and return EXCEPTION_ERROR.
 */
#include "admin/devicesync/client/TSyncReportDoc.h"

#include "admin/framework/ExceptionLog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace admin {

namespace {

// Used for exceptions caught in Initialize itself; the methods it calls record theirs under
// kErrReport.
constexpr int32_t kErrInitialize = 10290;
constexpr int32_t kErrReport = 10300;
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Must run inside a catch block, since std::current_exception is null elsewhere. step is the
// caller's progress counter and tells how far the routine had come when it threw.
void Record(int32_t errorNumber, int32_t step, const char* routine)
{
    GlobalLogObjectException(errorNumber, step, "IZZARDE", std::current_exception(), routine, "TZelkClient");
}

}  // namespace

void TSyncReportDoc::Log(LogLevels level, int32_t step, const std::string& routine, const std::string& text) const
{
    if (log_) log_(level, step, routine, text);
}

// Derives a status when the caller gives none: an empty code means Completed, and a code such as
// "10300" means Error.
std::string TSyncReportDoc::CommonStatus(const std::string& code) { return code.empty() ? "Completed" : "Error"; }

// Differs from CommonStatus for one code: "9200" reads In Progress, while "" is still Completed
// and "9201" Error.
std::string TSyncReportDoc::DeviceSyncStatus(const std::string& code)
{
    return code == "9200" ? "In Progress" : CommonStatus(code);
}

std::string TSyncReportDoc::PathTexts() const
{
    return "m_SyncReportFileFullPath: " + setting_ + ", m_SyncReportFileName: " + fileName_ +
           ", m_SyncReportFilePath: " + folder_;
}

void TSyncReportDoc::ClearPaths()
{
    folder_.clear();
    fileName_.clear();
    setting_.clear();
}

// Sets the three path fields from the log file setting, which supplies only the folder; the report
// has a fixed name of its own. An open document is refused, because new paths would send its next
// Save to another file. Initialize and Load both make sure none is open before they call.
int32_t TSyncReportDoc::LoadPaths(const std::string& logFileSetting)
{
    int32_t step = 101;
    try {
        if (document_) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.LoadSyncReportPaths",
                "Sync report already initialized. Result: " + std::to_string(INITIALIZATION_ERROR) + ", " +
                    PathTexts());
            return INITIALIZATION_ERROR;
        }
        step = 110;
        ClearPaths();
        setting_ = logFileSetting;
        fileName_ = kFileName;
        std::string setting = logFileSetting;
        // Both separators name folders.
        std::replace(setting.begin(), setting.end(), '\\', '/');
        // "C:\Logs\sync.log" has become "C:/Logs/sync.log" and gives the folder "C:/Logs/", last
        // slash included. An empty setting or a bare "sync.log" has no slash, and "/sync.log" has
        // its only one at 0; these fall back to Log/ appended to what GetServerFilePath returns.
        const size_t slash = setting.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            folder_ = setting.substr(0, slash + 1);
        } else {
            int32_t error = 0;
            folder_ = GetServerFilePath(error) + "Log/";
        }
        step = 120;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder_, ec)) {
            const std::string where = "m_SyncReportFilePath: " + folder_ + ", m_SyncReportFileName: " + fileName_;
            Log(LogLevels::CriticalLog, step, "TZelkClient.LoadSyncReportPaths",
                "Sync report folder not found. Trying to cerate. " + where);
            // Success is judged by looking for the folder again, not by ec, so one that another
            // process made meanwhile also counts.
            std::filesystem::create_directories(folder_, ec);
            if (!std::filesystem::is_directory(folder_, ec)) {
                step = 130;
                Log(LogLevels::CriticalLog, step, "TZelkClient.LoadSyncReportPaths",
                    "Failed to create sync report folder. " + where);
                return FAILURE;
            }
        }
        step = 140;
        Log(LogLevels::ExtraLog, step, "TZelkClient.LoadSyncReportPaths", "Loaded. Result: 0, " + PathTexts());
        return SUCCESS;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.LoadSyncReportPaths");
        return EXCEPTION_ERROR;
    }
}

// Starts an empty report in place of the file at that path. An open document is first saved and
// closed, since LoadPaths refuses while there is one.
int32_t TSyncReportDoc::Initialize(const std::string& logFileSetting)
{
    int32_t step = 101;
    try {
        setting_.clear();
        if (document_) Finalize();
        step = 110;
        int32_t result = LoadPaths(logFileSetting);
        if (result != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.InitializeSyncReportDoc",
                "Failed to load paths. Result: " + std::to_string(result) + ", " + PathTexts());
            // No document is open here, so Finalize returns FAILURE and the caller sees that code
            // whichever one LoadPaths gave; the log line keeps the original.
            return Finalize();
        }
        step = 120;
        // Built in a local and moved to document_ once the root is ready, so an exception in
        // between leaves no half-made report open.
        auto document = std::make_unique<pugi::xml_document>();
        pugi::xml_node root = document->append_child("ZelkSync");
        root.append_attribute("xsi:noNamespaceSchemaLocation") = "ZelkReportSchema.xsd";
        root.append_attribute("xmlns:xsi") = kXsiNamespace;
        document_ = std::move(document);
        step = 130;
        // A failed save is returned to the caller, but document_ stays open and later changes try
        // to save again.
        result = Save();
        Log(LogLevels::CriticalLog, step, "TZelkClient.InitializeSyncReportDoc",
            "Initialized. Result: " + std::to_string(result) + ", " + PathTexts());
        return result;
    } catch (...) {
        Record(kErrInitialize, step, "TZelkClient.InitializeSyncReportDoc");
        return EXCEPTION_ERROR;
    }
}

int32_t TSyncReportDoc::Finalize()
{
    try {
        if (!document_) return FAILURE;
        Save();  // a failed save has been logged; the report goes all the same
        document_.reset();
        // Comes after Save, which builds its file names from these paths.
        ClearPaths();
        return SUCCESS;
    } catch (...) {
        document_.reset();
        Record(kErrReport, 101, "TZelkClient.FinalizeSyncReportDoc");
        return EXCEPTION_ERROR;
    }
}

// Writes the whole document, however small the change. A failed save leaves the tree as it is, so
// the next successful one also carries the earlier changes.
int32_t TSyncReportDoc::Save()
{
    int32_t step = 101;
    try {
        if (!document_) return FAILURE;
        step = 110;
        Log(LogLevels::ExtraLog, step, "TZelkClient.SaveSyncReportDoc",
            "m_SyncReportFileName: " + fileName_ + ", m_SyncReportFilePath: " + folder_);
        // A temporary file of this process in the same folder, renamed over
        // the report: the file holds the old or the new document, never a
        // part of one.
        const std::string target = FullPath();
        // The process identifier keeps two processes that write to one folder from sharing a
        // temporary file. Staying in the folder matters for the rename, which can't cross file
        // systems.
        const std::string temporary = folder_ + "." + kFileName + "." + std::to_string(::getpid()) + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("Unable to write " + temporary);
            document_->save(out, "  ", pugi::format_default | pugi::format_no_declaration);
            out.flush();
            // Checked again after the flush because buffered output may meet a full disk only
            // then; the old report is still in place at this point.
            if (!out) throw std::runtime_error("Unable to write " + temporary);
        }
        step = 120;
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            std::remove(temporary.c_str());
            throw std::runtime_error("Unable to replace " + target);
        }
        Log(LogLevels::GeneralLog, step, "TZelkClient.SaveSyncReportDoc",
            "Saved. m_SyncReportFilePath: " + folder_ + ", m_SyncReportFileName: " + fileName_ + ", Result: 0");
        return SUCCESS;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.SaveSyncReportDoc");
        return EXCEPTION_ERROR;
    }
}

// Reads the file even while the report is open in memory. With no document open it works out the
// paths from the setting first, which may create the folder. Failed paths, a missing file and one
// that can't be parsed all return NO_RECORDS_FOUND and leave out as it was.
int32_t TSyncReportDoc::Load(const std::string& logFileSetting, pugi::xml_document& out)
{
    int32_t step = 101;
    try {
        const char* routine = "TZelkClient.LoadSyncReportDoc";
        Log(LogLevels::DebugLog, step, routine, PathTexts());
        const bool open = document_ != nullptr;
        if (!open) {
            step = 110;
            if (const int32_t r = LoadPaths(logFileSetting); r != SUCCESS) {
                Log(LogLevels::CriticalLog, step, routine,
                    "Failed to load paths. Result: " + std::to_string(r) + ", " + PathTexts());
                return NO_RECORDS_FOUND;
            }
        }
        step = 120;
        Log(LogLevels::GeneralLog, step, routine, PathTexts());
        std::error_code ec;
        if (!std::filesystem::is_regular_file(FullPath(), ec)) {
            Log(LogLevels::CriticalLog, step, routine, "File does not exist. Result: -1, " + PathTexts());
            // The paths of an open document must stay, as its next Save needs them.
            if (!open) ClearPaths();
            return NO_RECORDS_FOUND;
        }
        step = 130;
        // Parsed into a local first, so that out changes only after a successful read; the reset
        // below then copies the tree.
        pugi::xml_document loaded;
        const bool read = static_cast<bool>(loaded.load_file(FullPath().c_str()));
        if (!read) {
            Log(LogLevels::CriticalLog, step, routine, "Failed to load document. RetCode: 0, Result: -1, " + PathTexts());
            return NO_RECORDS_FOUND;
        }
        Log(LogLevels::NormalLog, step, routine,
            std::string("Loaded. documentElement.tagName: ") + loaded.document_element().name() + ", " + PathTexts() +
                ", RetCode: 1, Result: 0");
        out.reset(loaded);
        return SUCCESS;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.LoadSyncReportDoc");
        return EXCEPTION_ERROR;
    }
}

// Finds the single child of that name or creates it, first under the parent if atStart is set,
// else last. Two or more are refused with FAILURE and a null out. So after two calls of
// AddUserValidation, AmendUserValidation returns FAILURE.
int32_t TSyncReportDoc::FindOrAdd(pugi::xml_node parent, const char* name, bool atStart, pugi::xml_node& out)
{
    out = pugi::xml_node();
    int count = 0;
    for (pugi::xml_node child : parent.children(name)) {
        out = child;
        ++count;
    }
    if (count > 1) {
        out = pugi::xml_node();
        Log(LogLevels::CriticalLog, 101, "TZelkClient.GetElement", "Invalid XML. Returning nil.");
        return FAILURE;
    }
    if (count == 0) out = atStart ? parent.prepend_child(name) : parent.append_child(name);
    return out ? SUCCESS : FAILURE;
}

// kNoChange leaves the attribute as it is and doesn't create a missing one, while an empty value
// is written as an empty attribute.
void TSyncReportDoc::SetAttribute(pugi::xml_node element, const char* name, const std::string& value)
{
    if (value == kNoChange) return;
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) attribute = element.append_attribute(name);
    attribute = value.c_str();
}

void TSyncReportDoc::SetEntryAttributes(pugi::xml_node element, const std::string& status, const std::string& code,
                                        const std::string& description)
{
    SetAttribute(element, "Status", status);
    SetAttribute(element, "ErrorCode", code);
    SetAttribute(element, "ErrorDescription", description);
}

// Has no check for kNoChange, unlike SetAttribute, so its callers test for it first. Among several
// children of that name the first is changed.
void TSyncReportDoc::SetChildText(pugi::xml_node element, const char* name, const std::string& text)
{
    pugi::xml_node child = element.child(name);
    if (!child) child = element.append_child(name);
    child.text().set(text.c_str());
}

// Each of the three values may be kNoChange, so the start can be written first and the end added
// later without repeating the start.
int32_t TSyncReportDoc::AmendSyncStatus(const std::string& status, const std::string& start, const std::string& end)
{
    int32_t step = 101;
    try {
        if (!document_) return FAILURE;
        step = 110;
        pugi::xml_node element;
        const int32_t found = FindOrAdd(document_->document_element(), "SyncStatus", true, element);
        if (found != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.AmendSyncStatusElement",
                "Failed to get element. Result: " + std::to_string(found) + ", Status: " + status +
                    ", StartTDS: " + start + ", EndTDS: " + end);
            return found;
        }
        step = 120;
        for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"Status", status},
                                          {"StartTDS", start},
                                          {"EndTDS", end}}) {
            SetAttribute(element, name, value);
            Log(LogLevels::DebugLog, step, "TZelkClient.AmendSyncStatusElement",
                std::string("Attribute set. AttributeName: ") + name + ", AttributeValue: " + value + ", Result: 0");
        }
        const int32_t result = Save();
        Log(LogLevels::NormalLog, step, "TZelkClient.AmendSyncStatusElement",
            "Attributes set. Status: " + status + ", StartTDS: " + start + ", EndTDS: " + end +
                ", Result: " + std::to_string(result));
        return result;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.AmendSyncStatusElement");
        return EXCEPTION_ERROR;
    }
}

// Looks up two levels, TemplateDevice and then its Name, and fails if either occurs more than
// once. The name is written as given, with no check for kNoChange.
int32_t TSyncReportDoc::AmendTemplateDevice(const std::string& name)
{
    int32_t step = 101;
    try {
        if (!document_) return FAILURE;
        step = 110;
        pugi::xml_node element;
        int32_t result = FindOrAdd(document_->document_element(), "TemplateDevice", false, element);
        if (result != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.AmendTemplateDeviceElement",
                "Failed to get element. Result: " + std::to_string(result) + ", Name: " + name);
            return result;
        }
        step = 120;
        pugi::xml_node nameElement;
        result = FindOrAdd(element, "Name", false, nameElement);
        if (result != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.AmendTemplateDeviceElement",
                "Failed to get Name element. Result: " + std::to_string(result) + ", Name: " + name);
            return result;
        }
        nameElement.text().set(name.c_str());
        result = Save();
        Log(LogLevels::NormalLog, step, "TZelkClient.AmendTemplateDeviceElement",
            "Element set. Name: " + name + ", NameElement.text: " + nameElement.text().get() +
                ", Result: " + std::to_string(result));
        return result;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.AmendTemplateDeviceElement");
        return EXCEPTION_ERROR;
    }
}

// Works on the single UserValidation entry whichever user it names: another user replaces the old
// text and adds no entry. An empty status is derived, so status "" with code "10300" writes Error.
int32_t TSyncReportDoc::AmendUserValidation(const std::string& user, const std::string& status,
                                            const std::string& code, const std::string& description)
{
    int32_t step = 101;
    try {
        if (!document_) return FAILURE;
        step = 110;
        pugi::xml_node element;
        const int32_t found = FindOrAdd(document_->document_element(), "UserValidation", false, element);
        if (found != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.AmendUserValidationElement",
                "Failed to get element. Result: " + std::to_string(found) + ", User: " + user);
            return found;
        }
        step = 120;
        if (user != kNoChange) SetChildText(element, "User", user);
        SetEntryAttributes(element, status.empty() ? CommonStatus(code) : status, code, description);
        const int32_t result = Save();
        Log(LogLevels::NormalLog, step, "TZelkClient.AmendUserValidationElement",
            "Element and attributes set. User: " + user + ", Status: " + status + ", ErrorCode: " + code +
                ", ErrorDescription: " + description + ", Result: " + std::to_string(result));
        return result;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.AmendUserValidationElement");
        return EXCEPTION_ERROR;
    }
}

// Finds the entry by its number, so several DeviceSync entries may stand side by side. With status
// "" and code "9200" it gets In Progress and an empty ErrorCode and ErrorDescription, while the
// log line keeps the code and description as given.
int32_t TSyncReportDoc::AmendDeviceSync(const std::string& dn, const std::string& type, const std::string& status,
                                        const std::string& code, const std::string& description)
{
    int32_t step = 101;
    try {
        if (!document_) return FAILURE;
        step = 110;
        // The last entry whose DN text is this number, else a new one.
        pugi::xml_node root = document_->document_element();
        pugi::xml_node element;
        // No break, so a later match replaces an earlier one. child_value gives an empty text for
        // an entry without DN.
        for (pugi::xml_node entry : root.children("DeviceSync"))
            if (dn == entry.child_value("DN")) element = entry;
        if (!element) element = root.append_child("DeviceSync");
        step = 120;
        if (dn != kNoChange) SetChildText(element, "DN", dn);
        if (type != kNoChange) SetChildText(element, "Type", type);
        const std::string useStatus = status.empty() ? DeviceSyncStatus(code) : status;
        // A device that is there already is no error.
        const bool already = code == "9200";
        SetEntryAttributes(element, useStatus, already ? "" : code, already ? "" : description);
        const int32_t result = Save();
        Log(LogLevels::NormalLog, step, "TZelkClient.AmendDeviceSyncElement",
            "Element and attributes set. XPath: DeviceSync[DN=\"" + dn + "\"], DN: " + dn + ", Type: " + type + ", Status: " + useStatus +
                ", ErrorCode: " + code + ", ErrorDescription: " + description + ", Result: " + std::to_string(result));
        return result;
    } catch (...) {
        Record(kErrReport, step, "TZelkClient.AmendDeviceSyncElement");
        return EXCEPTION_ERROR;
    }
}

// Common body of the Add methods: appends a new element without looking for an equal one, its
// children in the order given. routine and what serve logging only. Child texts are written as
// they are, but a status, code or description of kNoChange leaves that attribute out.
int32_t TSyncReportDoc::AddEntry(const char* tag, const std::vector<std::pair<const char*, std::string>>& children,
                                 const std::string& status, const std::string& code,
                                 const std::string& description, const char* routine, const std::string& what)
{
    int32_t step = 101;
    try {
        if (!document_) return FAILURE;
        step = 110;
        pugi::xml_node element = document_->document_element().append_child(tag);
        step = 120;
        for (const auto& [name, text] : children) element.append_child(name).text().set(text.c_str());
        step = 130;
        SetEntryAttributes(element, status, code, description);
        const int32_t result = Save();
        Log(LogLevels::NormalLog, step, routine,
            "Element and attributes set. " + what + ", Status: " + status + ", ErrorCode: " + code +
                ", ErrorDescription: " + description + ", Result: " + std::to_string(result));
        return result;
    } catch (...) {
        Record(kErrReport, step, routine);
        return EXCEPTION_ERROR;
    }
}

int32_t TSyncReportDoc::AddUserValidation(const std::string& user, const std::string& status,
                                          const std::string& code, const std::string& description)
{
    return AddEntry("UserValidation", {{"User", user}}, status.empty() ? CommonStatus(code) : status, code,
                    description, "TZelkClient.AddUserValidationElement", "User: " + user);
}

int32_t TSyncReportDoc::AddDeviceSync(const std::string& dn, const std::string& type, const std::string& status,
                                      const std::string& code, const std::string& description)
{
    // A device that is there already is no error.
    const bool already = code == "9200";
    // The status is derived from the code as given, not from the blanked one; otherwise "9200"
    // would read Completed instead of In Progress.
    return AddEntry("DeviceSync", {{"DN", dn}, {"Type", type}}, status.empty() ? DeviceSyncStatus(code) : status,
                    already ? "" : code, already ? "" : description, "TZelkClient.AddDeviceSyncElement",
                    "DN: " + dn + ", Type: " + type);
}

// The count becomes decimal text, so 0 is stored as a Count element holding "0" and isn't left
// out.
int32_t TSyncReportDoc::AddDeviceAssociation(const std::string& user, uint32_t count, const std::string& status,
                                             const std::string& code, const std::string& description)
{
    return AddEntry("DeviceAssociation", {{"User", user}, {"Count", std::to_string(count)}},
                    status.empty() ? CommonStatus(code) : status, code, description,
                    "TZelkClient.AddDeviceAssociationElement",
                    "User: " + user + ", Count: " + std::to_string(count));
}

}  // namespace admin
