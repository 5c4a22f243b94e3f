// The select texts of the paged fetches: one page of a table by its key
// column, unfiltered or restricted to the directory groups that a community
// may read. Values are written as escaped SQL literals.
#pragma once

#include <cstdint>
#include <string>

namespace server {

// T the table, K its key column, k the reference, N maxRecords (a negative
// count is taken as 0):
//   k given, N 1:  select * from T where K = 'k'
//   k given:       select top N * from T where K >= 'k' order by K
//   k empty:       select top N * from T order by K
// With a community C, T joins Community_Items on its
// Directory_Group_Unique_Ref and only rows with an item of element type
// "DGP", community C and Permission_Read 'Y' are selected.
std::string PagedStatement(const std::string& table, const std::string& key, const std::string& reference,
                           int32_t maxRecords, const std::string* community);

}  // namespace server
