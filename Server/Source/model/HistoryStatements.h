// Statements of the logging database's history and statistics tables: the
// header row of a call (Call_Details_001), the links between calls
// (Call_Details_003), the durations of call events (Call_Details_002) and of
// agent events (Agent_Details_001), and the three statistics summaries.
// Conventions as in RoutingTableStatements.h; the duration and summary
// classes have no action and always yield their one statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TICDDBUpdateList.h"
#include "Server/Source/model/TStatementShape.h"

namespace server {

// The header row of one call. ColumnList holds the columns changed since the
// row was last written, each value already in SQL form. A header still to be
// inserted yields two statements, the insert of the row and the update of its
// columns: each BuildSQL call yields the next one (the first moves the action
// to dbUpdate, the second empties ColumnList); BuildStatements yields both.
class TICDDBCallHeaderUpdate : public TICDDatabaseUpdateItem {
public:
    TICDDBUpdateList ColumnList;
    TDBUpdateType UpdateType = dbInsert;
    std::string Call;
    int32_t RecordNo = 0;

    void BuildSQL(std::string& text) override;
    void BuildStatements(std::vector<std::string>& statements);
};

class TICDCallLinkDetailsUpdates : public TShapedUpdate {
public:
    ICD_SHAPED_STATEMENT(TICDCallLinkDetailsUpdates)
    int32_t RecordNo = -1;
    TDateTime Date_Time;
    TFixedText<1> Link_Type;
    TFixedText<1> Call_Type;
    TFixedText<16> Call;
    TFixedText<16> Enquiry_Call;
    TFixedText<16> Destination_Call;
    int32_t Interface_ID = 0;
    int32_t Enquiry_Interface_ID = 0;
};

// Duration (milliseconds) of the Call_Details_002 row RecordNo.
class TICDCallEventDurationUpdates : public TICDDatabaseUpdateItem {
public:
    int32_t RecordNo = 0;
    int32_t Duration = 0;
    void BuildSQL(std::string& text) override;
};

// Duration (milliseconds) of the Agent_Details_001 row RecordNo.
class TICDAgentEventDurationUpdates : public TICDDatabaseUpdateItem {
public:
    int32_t RecordNo = 0;
    int32_t Duration = 0;
    void BuildSQL(std::string& text) override;
};

// One statistics row of a realtime statistics entry.
class TICDStatsSummary001 : public TICDDatabaseUpdateItem {
public:
    TFixedText<9> Reference;
    TDateTime SummaryTime;
    int32_t Count1 = 0;
    int32_t Count2 = 0;
    void BuildSQL(std::string& text) override;
};

// One statistics row of a device entry.
class TICDStatsSummary002 : public TICDDatabaseUpdateItem {
public:
    TFixedText<40> Name;
    TDateTime SummaryTime;
    int32_t Count1 = 0;
    int32_t Count2 = 0;
    void BuildSQL(std::string& text) override;
};

// One statistics row of a summary type (INQ, AA, IVR) and entry.
class TICDStatsSummary003 : public TICDDatabaseUpdateItem {
public:
    TFixedText<5> SummaryType;
    TFixedText<9> Reference;
    TDateTime SummaryTime;
    int32_t Count1 = 0;
    int32_t Count2 = 0;
    void BuildSQL(std::string& text) override;
};

}  // namespace server
