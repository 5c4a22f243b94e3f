// A table as the schema describes it, independent of any database server:
// its name, its columns in order with an abstract type and width, its primary
// key and its further indexes. A dialect turns it into DDL text.
#pragma once

#include <string>
#include <vector>

namespace common {

enum class TSQLColumnType {
    Text,      // text of at most Width characters
    LongText,  // unbounded text
    Integer,   // signed 32-bit integer
    DateTime,  // date and time of day, to the second
    Time,      // time of day
};

struct TSQLColumnDef {
    std::string Name;
    TSQLColumnType Type = TSQLColumnType::Text;
    int Width = 0;  // characters, for Text
};

struct TSQLTableDef {
    std::string Name;
    std::vector<TSQLColumnDef> Columns;
    std::vector<std::string> PrimaryKey;            // empty: no primary key
    std::vector<std::vector<std::string>> Indexes;  // further non-unique indexes
};

}  // namespace common
