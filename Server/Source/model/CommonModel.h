// The list templates, record helpers and configuration records that the
// server shares with the console, the administration library and the
// directory service live in namespace common; the server names them
// unqualified, as it did when they were its own.
#pragma once

#include "common/model/CodeConverters.h"
#include "common/model/FormatHelpers.h"
#include "common/model/RecordLinks.h"
#include "common/model/TBinarySearchList.h"
#include "common/model/TCodeTable.h"
#include "common/model/TCommunityDetail.h"
#include "common/model/TGenericObjectList.h"
#include "common/model/TGenericPointerList.h"
#include "common/model/TKeyedRecordList.h"
#include "common/model/TListLock.h"
#include "common/model/TPermissionGroup.h"

namespace server {

using common::TDateTime;
using common::TOwnership;

// Lists and locks.
using common::TBinaryIntSearchList;
using common::TBinarySearchList;
using common::TGenericObjectList;
using common::TGenericPointerList;
using common::TKeyedRecordList;
using common::TListLock;

// Record links.
using common::ClearBackLinks;
using common::DetachIfListed;
using common::HandOverEntries;
using common::RecordsOf;
using common::RemoveReference;

// Text, number and time helpers.
using common::AddHours;
using common::AddMilliseconds;
using common::BoolToYesNo;
using common::ExtractDialDigits;
using common::FirstCharOrN;
using common::FormatLocalTimeStamp;
using common::FormatPaddedNumber;
using common::FormatTimeStamp;
using common::HalfAwayFromZero;
using common::IsDottedQuad;
using common::IsInternalNumber;
using common::LongTimeFormat;
using common::MachineNameToIPAddress;
using common::MaxDateTime;
using common::MaxOf;
using common::MinOf;
using common::NextResetTime;
using common::PadRight;
using common::SecondsBetween;
using common::ShortDateFormat;
using common::StrToIntPart;
using common::StripNonPrintable;
using common::SubtractMilliseconds;
using common::TimePart;
using common::TrimBlanks;
using common::UniversalName;

// Code tables and converters.
using common::BoolToYN;
using common::ClientTypeToCode;
using common::CodeToClientType;
using common::CodeToContactNumberType;
using common::CodeToContactType;
using common::CodeToDataContent;
using common::CodeToDestinationType;
using common::CodeToDeviceOption;
using common::CodeToDeviceType;
using common::CodeToFilterType;
using common::CodeToForwardRedirection;
using common::CodeToForwardType;
using common::CodeToOverflowType;
using common::CodeToQueueType;
using common::CodeToVoiceDestinationType;
using common::ContactNumberTypeToCode;
using common::ContactTypeToCode;
using common::DestinationTypeToCode;
using common::DeviceOptionToCode;
using common::DeviceTypeToCode;
using common::FilterTypeToCode;
using common::ForwardRedirectionToCode;
using common::ForwardTypeToCode;
using common::IsDialString;
using common::IsInternalNumberType;
using common::OverflowTypeToCode;
using common::TCodeEntry;
using common::TCodeTable;
using common::TextToYN;
using common::VoiceDestinationTypeToCode;

// Permission groups and communities.
using common::CommunityElementKey;
using common::CommunityInstanceKey;
using common::PermissionInstanceKey;
using common::TCommunityDetail;
using common::TCommunityDetailsList;
using common::TCommunityElement;
using common::TCommunityElementsList;
using common::TCommunityItem;
using common::TCommunityItemsList;
using common::TPermissionGroup;
using common::TPermissionGroupInstance;
using common::TPermissionGroupInstancesList;
using common::TPermissionGroupItem;
using common::TPermissionGroupItemsList;
using common::TPermissionGroupsList;
using common::TPermissionProperty;
using common::TPermissionPropertiesList;

}  // namespace server
