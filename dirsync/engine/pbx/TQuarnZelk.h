// TQuarnZelk: the directory service's client of the PBX's SOAP administration
// interface. It speaks SQL queries and updates against the PBX's
// configuration tables (executeSQLQuery, executeSQLUpdate) and the user
// requests getUser and updateUser, over the shared SOAP transport (chain and
// host name verified, a port other than 443 in the URL). Every value put into SQL text is
// one single-quoted literal with its apostrophes doubled; the XML writer
// escapes every value put into markup.
//
// Every operation reports through an error code and a result text (0
// "SUCCESS", the transport's failures, 9400 for a SOAP fault, 9500 "NO
// RECORD"). Traces go to OnZelkDebugEvent, caught exceptions to
// OnZelkErrorEvent; neither ever carries the password.
//
// No locking: one client serves one thread at a time (its owner's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/soap/TSoapTransport.h"

namespace dirsync {

struct TZelkField {
    std::string Name;
    std::string Value;
};

class TZelkFieldList {
public:
    // The first field of that name (ignoring case), or null.
    const TZelkField* FieldByName(std::string_view name) const;
    void Add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
    void Clear() { fields_.clear(); }
    size_t Count() const { return fields_.size(); }
    const TZelkField& operator[](size_t index) const { return fields_.at(index); }

private:
    std::vector<TZelkField> fields_;
};

struct TZelkRecord {
    std::string Key;  // left empty by this client
    TZelkFieldList Fields;
    void Clear() { Fields.Clear(); }
};

class TZelkRecordList {
public:
    void Add(TZelkRecord record) { records_.push_back(std::move(record)); }
    void Clear() { records_.clear(); }
    size_t Count() const { return records_.size(); }
    const TZelkRecord& operator[](size_t index) const { return records_.at(index); }

private:
    std::vector<TZelkRecord> records_;
};

class TQuarnZelk {
public:
    static constexpr const char* kWindowsPath = "/DVNApi/Zelk/V1/soapisapi.dll";
    static constexpr const char* kLinuxPath = "/zelk/";
    static constexpr int32_t kDefaultPort = 443;

    // caFile: the certificates that sign the PBX's (empty: the system store).
    explicit TQuarnZelk(std::string caFile = {});
    TQuarnZelk(const TQuarnZelk&) = delete;
    TQuarnZelk& operator=(const TQuarnZelk&) = delete;

    std::function<void(const std::string& text)> OnZelkErrorEvent;
    std::function<void(const std::string& text)> OnZelkDebugEvent;

    // Settings, URL (port 0: 443) and the platform probe, with one swap to
    // the other path when the first probe fails.
    void Init(const std::string& host, int32_t portNo, const std::string& dvnPlatform, int32_t& errorCode,
              std::string& resultText, std::string& osType, int32_t searchTimeOut, const std::string& password,
              const std::string& userName, const std::string& contentType);
    void PingDVNHTTPServer(const std::string& host, const std::string& userName, int32_t& errorCode,
                           std::string& resultText);

    // Replaces the rows with those of the query and rewinds the cursor.
    void FindRecords(const std::string& sqlQuery, int32_t& recordCount, int32_t& errorCode, std::string& resultText);
    // The next row, copied (so no caller holds a row across the next
    // FindRecords or Clear); none left: empty, 9500 "NO RECORD". False only
    // after an exception.
    bool GetRecord(std::optional<TZelkRecord>& record, int32_t& errorCode, std::string& resultText);
    void Clear();

    std::unique_ptr<TZelkRecordList> FindRecordsByDNMatch(const std::string& partitionId,
                                                          const std::string& directoryNumber, int32_t& errorCode,
                                                          std::string& resultText);
    std::unique_ptr<TZelkRecordList> FetchDeviceNamesAssociatedToUser(const std::string& userName,
                                                                      int32_t& errorCode, std::string& resultText);
    std::unique_ptr<TZelkRecordList> FetchDeviceNamesAssociatedToUserEx(const std::string& userName,
                                                                        int32_t& errorCode, std::string& resultText);
    void UpdateDevicestoUserEx(const std::string& userName, const std::vector<std::string>& deviceNames,
                               int32_t& errorCode, std::string& resultText);
    void RemoveDevicesFromUserEx(const std::vector<std::string>& deviceIds, int32_t& errorCode,
                                 std::string& resultText);
    void UpdateSingleDeviceToUserEx(const std::string& deviceId, uint8_t actionType, int32_t& errorCode,
                                    std::string& resultText);
    std::unique_ptr<TZelkRecordList> ValidatePartition(const std::string& partitionId, int32_t& errorCode,
                                                       std::string& resultText);

    // The text between the first <tag> and the first </tag>; empty when the
    // opening tag is missing or nothing lies between.
    static std::string ParseTagValue(const std::string& tag, const std::string& text);
    // Appends the rows of an executeSQLQuery answer; false when it has no
    // <return>. Throws on an answer that is no XML (the rows read so far
    // stay).
    static bool ParseResultSet(const std::string& response, TZelkRecordList& list);

    const std::string& PushHeader() const { return fPushHeader; }
    const std::string& DVNPlatform() const { return FDVNPlatform; }
    const std::string& DVNProfileId() const { return fDVNProfileId; }
    const std::string& Response() const { return FResponse; }

private:
    // One trace line: the fields in double quotes joined by commas.
    void Debug(std::initializer_list<std::string_view> fields, bool closingComma = false);
    void CountLine(const std::string& routine, const TZelkRecordList* list);
    void ErrorLine(const std::string& routine);
    void UpdateHTTPHeader(bool swap);
    void GetOSType(const std::string& host, std::string& osType, std::string& resultText, int32_t& errorCode,
                   const std::string& userName);
    void PostRequest(const std::string& request, int32_t& errorCode, std::string& response, std::string& resultText);
    // Sends executeSQLQuery or executeSQLUpdate with the SQL text.
    void PostSql(const char* operation, const std::string& sql, int32_t& errorCode, std::string& response,
                 std::string& resultText);
    void ExecuteSQLQuery(const std::string& sql, int32_t& errorCode, std::string& resultText);
    // The rows of an answer appended to the list, with the parse's trace
    // lines; a parse failure is reported and keeps the rows read so far.
    void ParseRows(const std::string& response, TZelkRecordList& list);
    // Runs a query into a new list; null on failure.
    std::unique_ptr<TZelkRecordList> QueryList(const std::string& sql, int32_t& errorCode, std::string& resultText);
    void UpdateDeviceToDVNProfile(const std::string& deviceId, uint8_t actionType, int32_t& errorCode,
                                  std::string& resultText);

    TZelkRecordList FZelkRecordList;
    int32_t FCurrentRecord = 0;
    std::string fPushHeader;
    std::string fDVNProfileId;
    std::string FResponse;
    std::string FDVNPlatform;
    std::string host_;
    int32_t port_ = kDefaultPort;
    common::TSoapPostSettings post_;
};

}  // namespace dirsync
