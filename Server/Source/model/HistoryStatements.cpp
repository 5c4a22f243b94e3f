/*
 * Builds the SQL text for the logging database's call, link, duration and statistics rows. The
 * call header is the one with state: its BuildSQL moves from insert to update, and BuildStatements
 * drives it through both steps. The link rows leave their text to a table shape, while the
 * duration and summary classes put theirs together directly and overwrite the string they are
 * given.
 */
#include "Server/Source/model/HistoryStatements.h"

#include "common/SQLText.h"

namespace server {

namespace {

std::string DateLiteral(TDateTime value)
{
    std::string out = "'";
    out += DateTimeToSQL(value);
    out += '\'';
    return out;
}

}  // namespace

void TICDDBCallHeaderUpdate::BuildSQL(std::string& text)
{
    // Any action other than insert or update leaves the text empty, which BuildStatements takes as
    // nothing to write.
    text.clear();
    switch (UpdateType) {
    case dbInsert:
        text = "insert into Call_Details_001 (RecordNo,Call) values(" + std::to_string(RecordNo) + "," +
               common::SQLQuoted(Call) + ")";
        UpdateType = dbUpdate;
        break;
    case dbUpdate: {
        std::string set;
        ColumnList.GetSetClause(set);
        text = "update Call_Details_001 set " + set + " where Call = " + common::SQLQuoted(Call);
        break;
    }
    default: break;
    }
}

void TICDDBCallHeaderUpdate::BuildStatements(std::vector<std::string>& statements)
{
    // The action is read before BuildSQL, because that call turns dbInsert into dbUpdate; read
    // afterwards, it would never be dbInsert and the column update would be lost.
    const bool insert = UpdateType == dbInsert;
    std::string text;
    BuildSQL(text);
    if (text.empty()) return;
    statements.push_back(text);
    if (insert) {
        BuildSQL(text);
        statements.push_back(text);
    }
}

TICDCallLinkDetailsUpdates::TICDCallLinkDetailsUpdates()
{
    TableShape().SetMarkers(*this);
    // Set after SetMarkers, so RecordNo is -1 whatever the markers put there.
    RecordNo = -1;
}

const TStatementShape& TICDCallLinkDetailsUpdates::TableShape()
{
    using T = TICDCallLinkDetailsUpdates;
    static const TStatementShape shape = TShapeBuilder<T>("Call_Details_003")
                                             .Col(&T::RecordNo, "RecordNo", "I").Key()
                                             .Col(&T::Date_Time, "Date_Time", "D")
                                             .Col(&T::Link_Type, "Link_Type", "R")
                                             .Col(&T::Call_Type, "Call_Type", "R")
                                             .Col(&T::Call, "Call", "T/R")
                                             .Col(&T::Enquiry_Call, "Enquiry_Call", "T/R")
                                             .Col(&T::Destination_Call, "Destination_Call", "T/R")
                                             .Col(&T::Interface_ID, "Interface_ID", "I").ZeroUnset()
                                             .Col(&T::Enquiry_Interface_ID, "Enquiry_Interface_ID", "I").ZeroUnset()
                                             .Build();
    return shape;
}

void TICDCallEventDurationUpdates::BuildSQL(std::string& text)
{
    // RecordNo 12 with Duration 3500 gives "update Call_Details_002 set Duration = 3500 where
    // RecordNo = 12".
    text = "update Call_Details_002 set Duration = " + std::to_string(Duration) +
           " where RecordNo = " + std::to_string(RecordNo);
}

void TICDAgentEventDurationUpdates::BuildSQL(std::string& text)
{
    text = "update Agent_Details_001 set Duration = " + std::to_string(Duration) +
           " where RecordNo = " + std::to_string(RecordNo);
}

void TICDStatsSummary001::BuildSQL(std::string& text)
{
    // The insert names no columns, so the values must stand in the order of the table's columns.
    text = "insert into Stats_Summary_001 values(" + common::SQLQuoted(Reference.str()) + "," +
           DateLiteral(SummaryTime) + "," + IntToSQL(Count1) + "," + IntToSQL(Count2) + ")";
}

void TICDStatsSummary002::BuildSQL(std::string& text)
{
    text = "insert into Stats_Summary_002 values(" + common::SQLQuoted(Name.str()) + "," + DateLiteral(SummaryTime) +
           "," + IntToSQL(Count1) + "," + IntToSQL(Count2) + ")";
}

void TICDStatsSummary003::BuildSQL(std::string& text)
{
    // Two quoted texts precede the time here, the summary type and then the reference; the other
    // summaries have one.
    text = "insert into Stats_Summary_003 values(" + common::SQLQuoted(SummaryType.str()) + "," +
           common::SQLQuoted(Reference.str()) + "," + DateLiteral(SummaryTime) + "," + IntToSQL(Count1) + "," +
           IntToSQL(Count2) + ")";
}

}  // namespace server
