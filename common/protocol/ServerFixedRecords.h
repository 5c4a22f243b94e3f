// Codec of the fixed-size records the server sends to a console about its
// devices and directory: hunt device 74, page group 101, resource group 150,
// resource group allocation 151, resource access group 152, resource access
// internal 153, directory region 175, wallboard queue 90, device snapshot 93,
// and the MAC address information 628 of the devices that share an
// operator's directory number. They share the layout form of
// ConfigFetchRecords.h (fields by explicit offset, texts as zero-terminated
// char[N]); the server writes them with AppendServerFixedRecord and the
// console reads them with ReadServerFixedRecord. The queue filter item 68
// and the system defaults 75 are configuration data records, written and
// read only by ConfigDataRecords.h.
//
// Pure functions; no I/O, no locks, never throws.
#pragma once

#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

enum TServerFixedRecordType : uint16_t {
    sfrHuntDevice = 74,
    sfrPageGroup = 101,
    sfrResourceGroup = 150,
    sfrResourceGroupAllocation = 151,
    sfrResourceAccessGroup = 152,
    sfrResourceAccessInternal = 153,
    sfrDirectoryRegion = 175,
    sfrWallboardQueue = 90,
    sfrDeviceSnapshot = 93,
    sfrMacAddressInfo = 628,
};

// The layout of one of the records above; nullptr for another type.
const TFixedRecordLayout* ServerFixedRecordLayout(uint16_t recordType);

// Appends the record in the layout of its header's type; a text longer than
// its field is cut on a character boundary. False for an unknown type.
bool AppendServerFixedRecord(std::string& out, const TFixedRecord& record);
// Reads the record at the front of `in`; a text without its terminator gives
// its first N-1 bytes. False for an unknown type or too few bytes.
bool ReadServerFixedRecord(std::string_view in, TFixedRecord& record);

// The same two for any layout.
void AppendFixedRecordIn(std::string& out, const TFixedRecordLayout& layout, const TFixedRecord& record);
bool ReadFixedRecordIn(std::string_view in, const TFixedRecordLayout& layout, TFixedRecord& record);

}  // namespace common
