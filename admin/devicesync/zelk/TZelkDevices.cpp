// TZelk's route points and CTI ports: the number first, then the device on
// it, with defaults or as a copy of a template device, and the cases where
// the number or the device exists already. Only this installation's devices
// (by the mark in their description) are replaced or updated, and a failed
// add removes only the line that the same call created.
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <pugixml.hpp>

#include "admin/devicesync/zelk/TZelk.h"
#include "admin/devicesync/zelk/ZelkText.h"
#include "common/platform/TDateTime.h"

namespace admin {

namespace {

using zelk::text::Trim;
using zelk::text::Lower;
using zelk::text::Message;

// Strips at most one brace from each end, and each end is tested on its own, so "{ab}", "{ab" and
// "ab" all give "ab". An empty text comes back empty, and so does a lone "{", because the second
// test looks at what the first has left.
std::string WithoutBraces(std::string text)
{
    if (!text.empty() && text.front() == '{') text.erase(0, 1);
    if (!text.empty() && text.back() == '}') text.pop_back();
    return text;
}

// Fills with zeros on the left and does not shorten: "1234" at width 12 becomes "000000001234",
// while a text of 12 characters or more is returned as it is. The size test also keeps the
// unsigned subtraction from wrapping round.
std::string Padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

// Writes the element even when the value is empty, so an empty template value is still sent as an
// empty element. Use one of the two conditional forms below where the element should be left out
// instead. The value goes in as character data, so pugixml escapes characters such as & and < on
// output.
void Text(pugi::xml_node parent, const char* name, const std::string& value)
{
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
}

// Leaves the element out for an empty value. A value of spaces alone counts as set here and is
// written, unlike in TextIfNotBlank.
void TextIfSet(pugi::xml_node parent, const char* name, const std::string& value)
{
    if (!value.empty()) Text(parent, name, value);
}

// Trimming serves the test alone: a value of spaces is left out, but one with text in it is
// written with its outer spaces intact.
void TextIfNotBlank(pugi::xml_node parent, const char* name, const std::string& value)
{
    if (!Trim(value).empty()) Text(parent, name, value);
}

// Puts the identifier in a uuid attribute and leaves the element without text. The value is
// written exactly as passed, so braces are the caller's business.
void Uuid(pugi::xml_node parent, const char* name, const std::string& value)
{
    parent.append_child(name).append_attribute("uuid") = value.c_str();
}

// The opening of a new device: its name and description, then what kind of
// device it is and the protocol the version speaks.
void NewDeviceHeader(pugi::xml_node n, const std::string& name, const std::string& description, bool routePoint,
                     bool v43)
{
    const char* product = routePoint ? "CTI Route Point" : "CTI Port";
    Text(n, "name", name);
    Text(n, "description", description);
    Text(n, "product", product);
    Text(n, "model", product);
    Text(n, "class", routePoint ? "CTI Route Point" : "Phone");
    Text(n, "protocol", v43 ? "Tavik-station" : "SCCP");
    Text(n, "protocolSide", "User");
}

// Appends a new "lines" element on each call, so a request builder calls it once and adds
// everything about the appearance to the node it returns.
pugi::xml_node FirstLine(pugi::xml_node parent)
{
    pugi::xml_node line = parent.append_child("lines").append_child("line");
    line.append_attribute("index") = "1";
    return line;
}

// The caller information of a copied appearance: the template's four
// values when it has no mask, the mask's bits (8 name, 4 number, 2
// redirected, 1 dialed) for "1" to "15", nothing for another mask.
void CallInfoDisplay(pugi::xml_node line, const TDeviceNumPlanMap& map)
{
    pugi::xml_node group = line.append_child("callInfoDisplay");
    const std::string mask = map.callInfoDisplayMask;
    if (Trim(mask).empty()) {
        Text(group, "callerName", map.callerName);
        Text(group, "callerNumber", map.callerNumber);
        Text(group, "redirectedNumber", map.redirectedNumber);
        Text(group, "dialedNumber", map.dialedNumber);
        return;
    }
    // The mask is compared as text, so "9" matches but "09" or " 9" does not and leaves the group
    // empty. For "9", which is 8 + 1, callerName and dialedNumber become "true" and callerNumber
    // and redirectedNumber "false".
    for (int value = 1; value <= 15; ++value) {
        if (mask != std::to_string(value)) continue;
        const auto bit = [&](int b) { return (value & b) != 0 ? "true" : "false"; };
        Text(group, "callerName", bit(8));
        Text(group, "callerNumber", bit(4));
        Text(group, "redirectedNumber", bit(2));
        Text(group, "dialedNumber", bit(1));
    }
}

// Kinds are compared exactly and in upper case. Whatever is not "PR", "GW" or "SV" is reported as
// a park device, so a new kind needs its own row both here and in UpdateCode.
const char* AddCode(const std::string& kind)
{
    if (kind == "PR") return zelk::kResponsePreCtGatewayAdd;
    if (kind == "GW") return zelk::kResponseCtGatewayAdd;
    if (kind == "SV") return zelk::kResponseServiceAdd;
    return zelk::kResponseParkAdd;
}

// Has to stay in step with AddCode: the same kinds in the same order of tests, with the same
// fallback to the park code.
const char* UpdateCode(const std::string& kind)
{
    if (kind == "PR") return zelk::kResponsePreCtGatewayUpdate;
    if (kind == "GW") return zelk::kResponseCtGatewayUpdate;
    if (kind == "SV") return zelk::kResponseServiceUpdate;
    return zelk::kResponseParkUpdate;
}

}  // namespace

// --- names and shared steps ----------------------------------------------------

std::string TZelk::BuildDeviceName(const std::string& kind, const std::string& directoryNumber)
{
    std::string number = directoryNumber;
    // The star and the hash become different letters, so "*12" and "#12" on the same kind do not
    // end up with one and the same name.
    for (char& c : number) {
        if (c == '*') c = 'S';
        if (c == '#') c = 'H';
    }
    const std::string head = "Q" + kind;
    // A number that does not fit gives an empty name instead of a shortened one, since two long
    // numbers cut to the same digits would collide. With a kind of two letters the number may have
    // up to 12 characters.
    if (head.size() + number.size() > 15) return {};
    return head + std::string(15 - head.size() - number.size(), '0') + number;
}

// Writes the mark that OwnDescription later looks for, followed by the reference and the number,
// each filled to 12 places. Reference 7 and number 1234 end in "-000000000007-000000001234". The
// beginning must stay the same in both methods, or this installation's devices would be taken for
// foreign ones.
std::string TZelk::BuildDeviceDescription(const std::string& directoryNumber, int32_t uniqueRefNumPart) const
{
    return "QSD-" + localMACAddress_ + "-" + Padded(std::to_string(uniqueRefNumPart), 12) + "-" +
           Padded(directoryNumber, 12);
}

bool TZelk::OwnDescription(const std::string& description) const
{
    // Without a local address the text searched for would shrink to "QSD-" and match the devices
    // of every installation, so an empty address means that nothing is owned. The flows replace or
    // update a device found on a number on the strength of this answer.
    return !localMACAddress_.empty() && description.find("QSD-" + localMACAddress_) != std::string::npos;
}

// Knows the fault by two fixed wordings, compared exactly, case included. The flows ask it about
// both the line add and the device add, and a duplicate that is not recognised here is handled
// like any other fault.
bool TZelk::IsDuplicate(const std::string& reply) const
{
    return reply.find("duplicate value in a UNIQUE INDEX column.") != std::string::npos ||
           reply.find("<![CDATA[Duplicate value not allowed]]>") != std::string::npos;
}

// Picks the line request by major version. Whatever is neither "4" nor "5" takes the 6x way, so
// later versions go there without a change here.
std::string TZelk::CreateLineFromTemplate(const std::string& directoryNumber)
{
    if (dvnMajorVersion_ == "4") return CreateDirectorNumberFromDevice43(directoryNumber);
    if (dvnMajorVersion_ == "5") return CreateDirectorNumberFromDevice(directoryNumber);
    return CreateDirectorNumberFromDevice6x(directoryNumber);
}

// The versions tell the partition apart in different ways: version 5 takes its name alone, 6x the
// name and the identifier, and version 4 the name and the partition of the template line. Without
// a template line, version 4 gets an empty text instead of a null being followed.
std::string TZelk::UpdateLineFromTemplate(const std::string& directoryNumber, const std::string& partitionName,
                                          const std::string& partitionUuid)
{
    if (dvnMajorVersion_ == "4")
        return UpdateDirectoryNumberFromDevice43(directoryNumber, partitionName,
                                                 templateLine_ ? templateLine_->routePartition : std::string());
    if (dvnMajorVersion_ == "5") return UpdateDirectoryNumberFromDevice(directoryNumber, partitionName);
    return UpdateDirectoryNumberFromDevice6x(directoryNumber, partitionName, partitionUuid);
}

// Takes back a line after a failed device add. The callers must ask for this only when they
// created the line themselves, since nothing here checks whose it is. An empty identifier does
// nothing.
void TZelk::RemoveCreatedLine(const std::string& lineId)
{
    if (lineId.empty()) return;
    if (dvnMajorVersion_ == "4") {
        RemoveLine43(FormateID(lineId));
        return;
    }
    // Outside version 4 lines are removed as a list, so the single identifier is wrapped in one.
    const std::vector<std::string> lines = {FormateID(lineId)};
    RemoveLines(&lines);
}

// Reports success to the caller's side. The device identifier is taken from the reply, the line's
// is passed in, and the whole reply goes along as text. The line identifier can be empty for a
// default route point on a number that existed already, because that flow does not look it up.
void TZelk::ReportDevice(const std::string& kind, bool update, const std::string& reply,
                         const std::string& directoryNumber, const std::string& lineId)
{
    TZelkResponse response;
    response.ResponseCode = update ? UpdateCode(kind) : AddCode(kind);
    response.DeviceType = kind;
    response.DeviceID = FormateID(ParseReturnValueInXML(reply));
    response.DirectoryNumber = directoryNumber;
    response.LineID = FormateID(lineId);
    response.XMLString = reply;
    Respond(response);
    Debug(kind == "PR" ? "CTI Route Point Created:" : "CTI Port Created:");
    Debug("DeviceID:" + response.DeviceID);
    Debug((kind == "PR" ? "Directory Number:" : "LineID:") + lineId);
}

// --- the template ---------------------------------------------------------------

void TZelk::GetDevice(const std::string& templateRef)
{
    Guarded("TZelk.GetDevice", [&] {
        // The braces are added here, so templateRef has to come without them.
        const std::string reply = Send("GetDevice", common::SoapEnvelope("getPhone", "phoneId", "{" + templateRef + "}"));
        if (reply.empty()) return;
        RespondCode(zelk::kResponseInternal);
        if (common::HasSoapFault(reply)) {
            RecordFault("GetDevice", reply, false);
            return;
        }
        // A reply can be free of faults and still hold no device; the missing return element is
        // the sign of that.
        if (reply.find("<return>") == std::string::npos) {
            Debug("TZelk.GetDevice .. Template Device not Found");
            return;
        }
        // The first line is cut out of the reply so that its tags are not mixed up with those of
        // the device or of another line. If the line or its closing tag is missing, the section
        // stays empty and no template line is set below.
        std::string section;
        if (const size_t from = reply.find("<line index=\"1\""); from != std::string::npos) {
            const size_t to = reply.find("</line>", from);
            // The 7 is the length of "</line>", so the closing tag is part of the section.
            if (to != std::string::npos) section = reply.substr(from, to + 7 - from);
        }
        auto device = std::make_unique<TCTIDeviceProps>();
        TCTIDeviceProps& d = *device;
        // Pairs each tag with the member it fills, and the one loop below does the reading. A
        // further device value needs a row here and, if it is to be copied, an element in the
        // request builders.
        const std::pair<const char*, std::string TCTIDeviceProps::*> fields[] = {
            {"name", &TCTIDeviceProps::name},
            {"description", &TCTIDeviceProps::description},
            {"callingSearchSpace", &TCTIDeviceProps::callingSearchSpace},
            {"callingSearchSpaceName", &TCTIDeviceProps::callingSearchSpaceName},
            {"devicePool", &TCTIDeviceProps::devicePool},
            {"devicePoolName", &TCTIDeviceProps::devicePoolName},
            {"commonProfileName", &TCTIDeviceProps::commonProfileName},
            {"networkLocation", &TCTIDeviceProps::networkLocation},
            {"location", &TCTIDeviceProps::location},
            {"locationName", &TCTIDeviceProps::locationName},
            {"mediaResourceList", &TCTIDeviceProps::mediaResourceList},
            {"mediaResourceListName", &TCTIDeviceProps::mediaResourceListName},
            {"networkHoldMOHAudioSourceId", &TCTIDeviceProps::networkHoldMOHAudioSourceId},
            {"userHoldMOHAudioSourceId", &TCTIDeviceProps::userHoldMOHAudioSourceId},
            {"automatedAlternateRoutingCSS", &TCTIDeviceProps::automatedAlternateRoutingCSS},
            {"automatedAlternateRoutingCSSName", &TCTIDeviceProps::automatedAlternateRoutingCSSName},
            {"versionStamp", &TCTIDeviceProps::versionStamp},
            {"traceFlag", &TCTIDeviceProps::traceFlag},
            {"mlppDomainId", &TCTIDeviceProps::mlppDomainId},
            {"mlppIndicationStatus", &TCTIDeviceProps::mlppIndicationStatus},
            {"preemption", &TCTIDeviceProps::preemption},
            {"retryVideoCallAsAudio", &TCTIDeviceProps::retryVideoCallAsAudio},
            {"userLocale", &TCTIDeviceProps::userLocale},
            {"securityProfile", &TCTIDeviceProps::securityProfile},
            {"securityProfileName", &TCTIDeviceProps::securityProfileName},
            {"associatedPC", &TCTIDeviceProps::associatedPC},
            {"builtInBridgeStatus", &TCTIDeviceProps::builtInBridgeStatus},
            {"callInfoPrivacyStatus", &TCTIDeviceProps::callInfoPrivacyStatus},
            {"ownerUserId", &TCTIDeviceProps::ownerUserId},
            {"ignorePresentationIndicators", &TCTIDeviceProps::ignorePresentationIndicators},
            {"subscribeCallingSearchSpace", &TCTIDeviceProps::subscribeCallingSearchSpace},
            {"subscribeCallingSearchSpaceName", &TCTIDeviceProps::subscribeCallingSearchSpaceName},
            {"allowCtiControlFlag", &TCTIDeviceProps::allowCtiControlFlag},
            {"presenceGroup", &TCTIDeviceProps::presenceGroup},
            {"certificateOperation", &TCTIDeviceProps::certificateOperation},
            {"authenticationString", &TCTIDeviceProps::authenticationString},
            {"certificateStatus", &TCTIDeviceProps::certificateStatus},
            {"upgradeFinishTime", &TCTIDeviceProps::upgradeFinishTime},
            {"aarNeighborhoodName", &TCTIDeviceProps::aarNeighborhoodName},
            {"loadInformation", &TCTIDeviceProps::loadInformation},
            {"vendorConfig", &TCTIDeviceProps::vendorConfig},
            {"unattendedPort", &TCTIDeviceProps::unattendedPort},
            {"commonDeviceConfig", &TCTIDeviceProps::commonDeviceConfig},
            {"commonDeviceConfigName", &TCTIDeviceProps::commonDeviceConfigName},
            {"blfDirectedCallParks", &TCTIDeviceProps::blfDirectedCallParks},
            {"currentConfig", &TCTIDeviceProps::currentConfig},
            {"hlogStatus", &TCTIDeviceProps::hlogStatus},
            {"deviceMobilityMode", &TCTIDeviceProps::deviceMobilityMode},
            {"roamingDevicePoolName", &TCTIDeviceProps::roamingDevicePoolName},
            {"remoteDevice", &TCTIDeviceProps::remoteDevice},
            {"dndTimeout", &TCTIDeviceProps::dndTimeout},
            {"mobilityUser", &TCTIDeviceProps::mobilityUser},
            {"phoneSuite", &TCTIDeviceProps::phoneSuite},
        };
        for (const auto& [name, field] : fields) d.*field = ParseTAGValue(name, reply);
        // Version 4 names the AAR group by its identifier, the others by its name.
        d.aarNeighborhood = dvnMajorVersion_ == "4" ? ParseUUIDAttribute("aarNeighborhood", reply)
                                                     : ParseTAGValue("aarNeighborhood", reply);
        // Without a first line templateLine_ is left alone, which CreateFromDevice treats as a
        // missing template unless the line lookup it makes next provides one.
        if (!section.empty()) {
            auto line = std::make_unique<TCTIDeviceLineProps>();
            TDeviceNumPlanMap& m = line->NumPlanMap;
            const std::pair<const char*, std::string TDeviceNumPlanMap::*> appearance[] = {
                {"display", &TDeviceNumPlanMap::display},
                {"displayASCII", &TDeviceNumPlanMap::displayASCII},
                {"label", &TDeviceNumPlanMap::label},
                {"maxNumCalls", &TDeviceNumPlanMap::maxNumCalls},
                {"busyTrigger", &TDeviceNumPlanMap::busyTrigger},
                {"e164Mask", &TDeviceNumPlanMap::e164Mask},
                {"callerName", &TDeviceNumPlanMap::callerName},
                {"callerNumber", &TDeviceNumPlanMap::callerNumber},
                {"dialedNumber", &TDeviceNumPlanMap::dialedNumber},
                {"redirectedNumber", &TDeviceNumPlanMap::redirectedNumber},
                {"mwlPolicy", &TDeviceNumPlanMap::mwlPolicy},
                {"monitoringCSSName", &TDeviceNumPlanMap::monitoringCSSName},
                {"ringSetting", &TDeviceNumPlanMap::ringSetting},
            };
            // Reads from the section, not from the whole reply, because tags such as display can
            // occur once per line.
            for (const auto& [name, field] : appearance) m.*field = ParseTAGValue(name, section);
            templateLine_ = std::move(line);
        }
        // Handed over last, once every field is filled, so an exception on the way does not leave
        // a half-read template device behind.
        templateDevice_ = std::move(device);
    });
}

// --- requests -------------------------------------------------------------------

namespace {

// Names the line by its number and partition name, not by its identifier. That is why the default
// route point flow can do without a line identifier, while the ports below need one.
std::string RoutePointDeviceRequest(const std::string& name, const std::string& description,
                                    const std::string& directoryNumber, bool v43)
{
    return common::SoapEnvelope("addCTIRoutePoint", [&](pugi::xml_node request) {
        pugi::xml_node n = request.append_child("routePoint");
        NewDeviceHeader(n, name, description, true, v43);
        Text(n, "devicePoolName", "Default");
        pugi::xml_node identifier = n.append_child("lines").append_child("lineIdentifier");
        Text(identifier, "directoryNumber", directoryNumber);
        Text(identifier, "routePartitionName", "");
    });
}

}  // namespace

// Shared by the two route point variants below, which differ in the protocol written to the
// header. The label serves as the name for the guard, the log and the request alike, so the log
// shows which variant ran.
std::string TZelk::AddDefaultRoutePointDevice(const std::string& label, const std::string& name,
                                              const std::string& description, const std::string& directoryNumber,
                                              bool v43)
{
    return Guarded("TZelk." + label, [&]() -> std::string {
        Debug("TZelk.TZelk." + label + " .. Creating CTI Route Point Device with DN:" + directoryNumber);
        return Send(label, RoutePointDeviceRequest(name, description, directoryNumber, v43));
    });
}

std::string TZelk::CreateDefaultCTIRoutePointDevice(const std::string& name, const std::string& description,
                                                    const std::string& directoryNumber)
{
    return AddDefaultRoutePointDevice("CreateDefaultCTIRoutePointDevice", name, description, directoryNumber, false);
}

std::string TZelk::CreateDefaultCTIRoutePointDevice43(const std::string& name, const std::string& description,
                                                      const std::string& directoryNumber)
{
    return AddDefaultRoutePointDevice("CreateDefaultCTIRoutePointDevice43", name, description, directoryNumber, true);
}

// Adds a port with fixed defaults on a line that must exist already, since the request refers to
// it by identifier. The reply is returned as it came; looking for faults and taking back the line
// are left to CreateDefault.
std::string TZelk::CreateDefaultCTIPortDevice(const std::string& name, const std::string& description,
                                              const std::string& lineId, const std::string& directoryNumber)
{
    return Guarded("TZelk.CreateDefaultCTIPortDevice", [&]() -> std::string {
        Debug("TZelk.CreateDefaultCTIPortDevice .. Creating Default CTI Port Device with DN:" + directoryNumber);
        const bool v43 = dvnMajorVersion_ == "4";
        return Send("CreateDefaultCTIPortDevice", common::SoapEnvelope("addPhone", [&](pugi::xml_node request) {
                        pugi::xml_node n = request.append_child("newPhone");
                        NewDeviceHeader(n, name, description, false, v43);
                        Text(n, "devicePoolName", "Default");
                        pugi::xml_node line = FirstLine(n);
                        // Version 4 gets extra elements at three places within the line: before
                        // dirn, after it, and after the call limits. They are interleaved to give
                        // that order and are not gathered in one block.
                        if (v43) {
                            Text(line, "label", "");
                            Text(line, "display", "");
                        }
                        // Adds the braces itself, so lineId must come without them; CreateDefault
                        // passes it through FormateID first. The template requests below do not
                        // add any.
                        Uuid(line, "dirn", "{" + lineId + "}");
                        if (v43) Text(line, "ringSetting", "Use System Default");
                        Text(line, "maxNumCalls", "4");
                        Text(line, "busyTrigger", "2");
                        if (v43) {
                            pugi::xml_node info = line.append_child("callInfoDisplay");
                            Text(info, "callerName", "true");
                            Text(info, "callerNumber", "false");
                            Text(info, "redirectedNumber", "false");
                            Text(info, "dialedNumber", "true");
                        }
                    }));
    });
}

// Builds the add request for a copy of the template: an addCTIRoutePoint for kind "PR", an
// addPhone for any other kind. Name, description and line are the new device's own, and the rest
// comes from the template held in memory.
std::string TZelk::TemplateDeviceRequest(const std::string& kind, const std::string& name,
                                         const std::string& description, const std::string& lineId)
{
    // Both halves of the template are followed without a test, so both must be set.
    // CreateFromDevice checks this before it creates the line.
    const TCTIDeviceProps& d = *templateDevice_;
    const TDeviceNumPlanMap& m = templateLine_->NumPlanMap;
    const bool v43 = dvnMajorVersion_ == "4";
    if (kind == "PR")
        return common::SoapEnvelope("addCTIRoutePoint", [&](pugi::xml_node request) {
            pugi::xml_node n = request.append_child("routePoint");
            NewDeviceHeader(n, name, description, true, v43);
            Text(n, "callingSearchSpaceName", d.callingSearchSpaceName);
            Text(n, "devicePoolName", d.devicePoolName);
            // These two elements are left out for version 4; the values that follow are sent for
            // every version.
            if (!v43) {
                Text(n, "userLocale", d.userLocale);
                Text(n, "networkLocation", d.networkLocation);
            }
            Text(n, "locationName", d.locationName);
            Text(n, "mediaResourceListName", d.mediaResourceListName);
            Text(n, "networkHoldMOHAudioSourceId", d.networkHoldMOHAudioSourceId);
            Text(n, "userHoldMOHAudioSourceId", d.userHoldMOHAudioSourceId);
            // GetDevice fills aarNeighborhood with the group's identifier for version 4, and that
            // is what is sent here; the other versions send the name from aarNeighborhoodName.
            if (v43) {
                Text(n, "automatedAlternateRoutingCSSName", d.automatedAlternateRoutingCSSName);
                Text(n, "aarNeighborhood", d.aarNeighborhood);
            } else {
                Text(n, "aarNeighborhoodName", d.aarNeighborhoodName);
            }
            Text(n, "mlppIndicationStatus", d.mlppIndicationStatus);
            pugi::xml_node line = FirstLine(n);
            Text(line, "label", m.label);
            Text(line, "display", m.display);
            // The identifier is written as passed, with no braces added. FirstLine was called just
            // once above, so this and all the elements that follow land on the same appearance.
            Uuid(line, "dirn", lineId);
            Text(line, "ringSetting", m.ringSetting);
            Text(line, "e164Mask", m.e164Mask);
            Text(line, "maxNumCalls", m.maxNumCalls);
            Text(line, "busyTrigger", m.busyTrigger);
            CallInfoDisplay(line, m);
        });
    return common::SoapEnvelope("addPhone", [&](pugi::xml_node request) {
        pugi::xml_node n = request.append_child("newPhone");
        NewDeviceHeader(n, name, description, false, v43);
        Text(n, "callingSearchSpaceName", d.callingSearchSpaceName);
        Text(n, "devicePoolName", d.devicePoolName);
        // Ports leave out an empty network location, whereas the route point request above sends
        // the element even when it is empty.
        if (!v43) TextIfSet(n, "networkLocation", d.networkLocation);
        Text(n, "locationName", d.locationName);
        if (!v43) {
            // The test matters because Uuid would otherwise write the element with an empty
            // identifier.
            if (!d.commonDeviceConfig.empty()) Uuid(n, "commonDeviceConfig", d.commonDeviceConfig);
            TextIfSet(n, "commonDeviceConfigName", d.commonDeviceConfigName);
        }
        Text(n, "mediaResourceListName", d.mediaResourceListName);
        Text(n, "networkHoldMOHAudioSourceId", d.networkHoldMOHAudioSourceId);
        Text(n, "userHoldMOHAudioSourceId", d.userHoldMOHAudioSourceId);
        Text(n, "automatedAlternateRoutingCSSName", d.automatedAlternateRoutingCSSName);
        // Version 4 refers to the group by a uuid attribute here, while the route point request
        // carries the same identifier as element text. The two forms are not interchangeable in
        // this code, so change them separately.
        if (v43)
            Uuid(n, "aarNeighborhood", d.aarNeighborhood);
        else
            TextIfSet(n, "aarNeighborhoodName", d.aarNeighborhoodName);
        Text(n, "mlppDomainId", d.mlppDomainId);
        pugi::xml_node line = FirstLine(n);
        Text(line, "label", m.label);
        Text(line, "display", m.display);
        TextIfSet(line, "displayASCII", m.displayASCII);
        Uuid(line, "dirn", lineId);
        Text(line, "ringSetting", m.ringSetting);
        Text(line, "e164Mask", m.e164Mask);
        Text(line, "dialPlanWizardId", m.dialPlanWizardId);
        Text(line, "maxNumCalls", m.maxNumCalls);
        Text(line, "busyTrigger", m.busyTrigger);
        // Sent outside version 4 and when it holds more than spaces.
        if (!v43) TextIfNotBlank(line, "monitoringCSSName", m.monitoringCSSName);
        CallInfoDisplay(line, m);
        // From here on the elements belong to the device again: they are added to n, after the
        // finished lines block, and not to the line.
        Text(n, "userLocale", d.userLocale);
        Text(n, "builtInBridgeStatus", d.builtInBridgeStatus);
        Text(n, "callInfoPrivacyStatus", d.callInfoPrivacyStatus);
        TextIfNotBlank(n, "hlogStatus", d.hlogStatus);
        TextIfNotBlank(n, "ownerUserId", d.ownerUserId);
        Text(n, "ignorePresentationIndicators", d.ignorePresentationIndicators);
        Text(n, "subscribeCallingSearchSpaceName", d.subscribeCallingSearchSpaceName);
        TextIfNotBlank(n, "unattendedPort", d.unattendedPort);
        TextIfNotBlank(n, "phoneSuite", d.phoneSuite);
        TextIfNotBlank(n, "deviceMobilityMode", d.deviceMobilityMode);
        TextIfNotBlank(n, "remoteDevice", d.remoteDevice);
        TextIfSet(n, "presenceGroup", d.presenceGroup);
    });
}

// Builds the request that brings an existing device to the template's values. The device is found
// by its name, and the values sit directly under the request without the wrapper that the add
// uses. No description is sent, so this request does not itself rewrite the mark by which the
// installation knows its devices.
std::string TZelk::TemplateUpdateRequest(const std::string& kind, const std::string& name, const std::string& lineId)
{
    const TCTIDeviceProps& d = *templateDevice_;
    // An update can run without a template line and then uses the appearance values kept in the
    // device properties. The template device itself must be set; UpdateFromDevice stops before
    // this call when it is not.
    const TDeviceNumPlanMap& m = templateLine_ ? templateLine_->NumPlanMap : d.NumPlanMap;
    const bool v43 = dvnMajorVersion_ == "4";
    if (kind == "PR")
        return common::SoapEnvelope("updateCTIRoutePoint", [&](pugi::xml_node n) {
            Text(n, "name", name);
            Text(n, "callingSearchSpaceName", d.callingSearchSpaceName);
            Text(n, "devicePoolName", d.devicePoolName);
            TextIfSet(n, "userLocale", d.userLocale);
            if (!v43) Text(n, "networkLocation", d.networkLocation);
            Text(n, "locationName", d.locationName);
            Text(n, "mediaResourceListName", d.mediaResourceListName);
            Text(n, "networkHoldMOHAudioSourceId", d.networkHoldMOHAudioSourceId);
            Text(n, "userHoldMOHAudioSourceId", d.userHoldMOHAudioSourceId);
            if (!v43) {
                Text(n, "aarNeighborhoodName", d.aarNeighborhoodName);
                Text(n, "mlppIndicationStatus", d.mlppIndicationStatus);
            }
            pugi::xml_node line = FirstLine(n);
            Text(line, "label", m.label);
            Text(line, "display", m.display);
            if (!v43) Text(line, "displayASCII", m.displayASCII);
            Uuid(line, "dirn", lineId);
            Text(line, "ringSetting", m.ringSetting);
            Text(line, "e164Mask", m.e164Mask);
            if (!v43) Text(line, "mwIPolicy", m.mwlPolicy);
            Text(line, "maxNumCalls", m.maxNumCalls);
            Text(line, "busyTrigger", m.busyTrigger);
            CallInfoDisplay(line, m);
        });
    return common::SoapEnvelope("updatePhone", [&](pugi::xml_node n) {
        Text(n, "name", name);
        Text(n, "callingSearchSpaceName", d.callingSearchSpaceName);
        // The fixed port values repeat what NewDeviceHeader writes on an add; for version 4 they
        // are left out of the update altogether.
        if (!v43) {
            Text(n, "product", "CTI Port");
            Text(n, "model", "CTI Port");
            Text(n, "class", "Phone");
            Text(n, "protocol", "SCCP");
            Text(n, "protocolSide", "User");
        }
        Text(n, "devicePoolName", d.devicePoolName);
        Text(n, "locationName", d.locationName);
        Text(n, "mediaResourceListName", d.mediaResourceListName);
        Text(n, "networkHoldMOHAudioSourceId", d.networkHoldMOHAudioSourceId);
        Text(n, "userHoldMOHAudioSourceId", d.userHoldMOHAudioSourceId);
        Text(n, "automatedAlternateRoutingCSSName", d.automatedAlternateRoutingCSSName);
        // Version 4 sends the AAR group's identifier, under an element name of its own. The other
        // versions send the template's version stamp at this place instead.
        if (v43)
            Text(n, "aarNeighborhoodId", d.aarNeighborhood);
        else
            Text(n, "versionStamp", d.versionStamp);
        Text(n, "traceFlag", d.traceFlag);
        Text(n, "mlppDomainId", d.mlppDomainId);
        Text(n, "mlppIndicationStatus", d.mlppIndicationStatus);
        Text(n, "preemption", d.preemption);
        Text(n, "retryVideoCallAsAudio", d.retryVideoCallAsAudio);
        pugi::xml_node line = FirstLine(n);
        Text(line, "label", m.label);
        Text(line, "display", m.display);
        TextIfSet(line, "displayASCII", m.displayASCII);
        Uuid(line, "dirn", lineId);
        Text(line, "ringSetting", m.ringSetting);
        Text(line, "e164Mask", m.e164Mask);
        TextIfSet(line, "dialPlanWizardId", m.dialPlanWizardId);
        if (!v43) TextIfSet(line, "mwIPolicy", m.mwlPolicy);
        Text(line, "maxNumCalls", m.maxNumCalls);
        Text(line, "busyTrigger", m.busyTrigger);
        TextIfNotBlank(line, "monitoringCSSName", m.monitoringCSSName);
        CallInfoDisplay(line, m);
        Text(n, "userLocale", d.userLocale);
        Text(n, "builtInBridgeStatus", d.builtInBridgeStatus);
        Text(n, "callInfoPrivacyStatus", d.callInfoPrivacyStatus);
        TextIfNotBlank(n, "hlogStatus", d.hlogStatus);
        TextIfNotBlank(n, "ownerUserId", d.ownerUserId);
        Text(n, "ignorePresentationIndicators", d.ignorePresentationIndicators);
        // Decided by the identifier of the search space but written with its name, so a template
        // without that search space sends no element at all.
        if (!d.subscribeCallingSearchSpace.empty())
            Text(n, "subscribeCallingSearchSpaceName", d.subscribeCallingSearchSpaceName);
        TextIfNotBlank(n, "deviceMobilityMode", d.deviceMobilityMode);
        TextIfNotBlank(n, "remoteDevice", d.remoteDevice);
        TextIfNotBlank(n, "unattendedPort", d.unattendedPort);
        TextIfNotBlank(n, "phoneSuite", d.phoneSuite);
        TextIfSet(n, "allowCtiControlFlag", d.allowCtiControlFlag);
        TextIfSet(n, "presenceGroup", d.presenceGroup);
    });
}

// --- flows ----------------------------------------------------------------------

bool TZelk::CreateDefault(const std::string& label, const std::string& kind, const std::string& directoryNumber,
                          int32_t uniqueRefNumPart)
{
    const bool routePoint = kind == "PR";
    const std::string prefix = "TZelk." + label + " .. ";
    Debug(routePoint ? prefix + "Creating CTI Route Point Directory number with DN:" + directoryNumber
                     : prefix + "Creating Default CTI Port (" + kind + ") with DN:" + directoryNumber);
    std::string lineId;
    // Remembers whether this call made the line. It stays false for a number that existed before,
    // which protects that line from being removed when the device add fails.
    bool created = false;
    const std::string reply = CreateDefaultDirectoryNumber(directoryNumber);
    // An empty reply ends the flow before any parsing, and no error is raised at this point.
    if (reply.empty()) return true;
    if (common::HasSoapFault(reply)) {
        NoteFault(routePoint ? prefix : std::string(), reply);
        // Any fault other than a duplicate is final. A duplicate means that the number exists, and
        // what happens next depends on the device it carries.
        if (!IsDuplicate(reply)) {
            Error(lastErrorCode_, lastErrorDesc_);
            return true;
        }
        Debug("Directory number already exists");
        // One query gives both the device on the number and the line's own data. An empty device
        // name in the row means that no device uses the number.
        const std::string row = GetDeviceNameAndLineRoutePartitionXML(directoryNumber);
        const std::string description = ParseTAGValue("devicedescription", row);
        const std::string deviceName = ParseTAGValue("devicename", row);
        const std::string pkid = FormateID(ParseTAGValue("pkid", row));
        // A port is attached by line identifier, so it takes over the existing line's; a route
        // point is attached by number and does not need it.
        if (!routePoint) lineId = ParseTAGValue("pknumplan", row);
        if (!deviceName.empty() && OwnDescription(description)) {
            // Tells by the name whether the device found is of the kind wanted. For kind "GW" a
            // name beginning with "QGW" counts as the same, and "QPR000000001234" as another kind.
            const bool sameKind =
                routePoint ? deviceName.find("QPR") != std::string::npos : deviceName.starts_with("Q" + kind);
            if (sameKind) {
                Debug("Device already created by the system");
                // The same kind on the same number is left as it is and reported as 9200 with the
                // identifier of the device found.
                Error("9200", "Device already created", pkid);
                return true;
            }
            // The device of the other kind is removed but its line is kept, and the flow goes on
            // to put the new device on that line.
            Debug("Device already created by the system but is of another type, Removing this device");
            // Route points and ports are removed by different requests. A port may be replacing a
            // route point, which is known by the exact name it would have for this number. A route
            // point being created needs no such test, because a device with "QPR" in its name was
            // turned away above.
            if (!routePoint && deviceName == BuildDeviceName("PR", directoryNumber))
                RemoveCTIRoutePoint(pkid);
            else
                RemoveCTIPort(pkid);
        } else if (!deviceName.empty()) {
            // The number belongs to a device without this installation's mark, so nothing is
            // touched and the duplicate fault is passed on.
            Error(lastErrorCode_, lastErrorDesc_);
            return true;
        } else if (dvnMajorVersion_ == "4") {
            // The port flow takes the number's line without a word.
            if (routePoint)
                Debug("directory number already exists, associating this directory number to new device");
            else
                lineId = FormateID(GetLineIDbyDNandRP(directoryNumber, ""));
        } else {
            // Outside version 4 a number without a device is not taken over; the duplicate fault
            // is reported and the flow ends.
            if (routePoint) Debug("directory number already exists");
            Error(lastErrorCode_, lastErrorDesc_);
            return true;
        }
    } else {
        // Put in lower case so that the identifier has one form in the log, the report and a later
        // removal.
        lineId = Lower(ParseReturnValueInXML(reply));
        created = true;
        Debug("Directory Number Created:" + lineId);
    }
    // Reached with a line ready for the device: just created, freed from a device of another kind,
    // or taken over under version 4.
    const std::string name = BuildDeviceName(kind, directoryNumber);
    const std::string description = BuildDeviceDescription(directoryNumber, uniqueRefNumPart);
    std::string device;
    if (routePoint) {
        Debug(prefix + "Creating CTI Route Point Device with DN:" + directoryNumber);
        device = dvnMajorVersion_ == "4" ? CreateDefaultCTIRoutePointDevice43(name, description, directoryNumber)
                                         : CreateDefaultCTIRoutePointDevice(name, description, directoryNumber);
    } else {
        // CreateDefaultCTIPortDevice adds the braces again, which is why the identifier goes
        // through FormateID here.
        device = CreateDefaultCTIPortDevice(name, description, FormateID(lineId), directoryNumber);
    }
    if (device.empty()) return true;
    if (common::HasSoapFault(device)) {
        NoteFault(prefix, device);
        // Only the line this call created goes again; one that existed stays.
        if (created) {
            Debug((routePoint ? "Removing Directory Number:" : "Removing directory Number:") + directoryNumber);
            RemoveCreatedLine(lineId);
        }
        // A duplicate at this step concerns the device name, not the number. The existing device
        // is looked up by that name so that error 9200 can carry its identifier.
        if (IsDuplicate(device))
            Error("9200", "Device already created", FormateID(GetDevicePKIDByName(name)));
        else
            Error(lastErrorCode_, lastErrorDesc_);
        return true;
    }
    ReportDevice(kind, false, device, directoryNumber, lineId);
    return true;
}

bool TZelk::CreateFromDevice(const std::string& label, const std::string& templateRef, const std::string& kind,
                             int32_t uniqueRefNumPart, const std::string& directoryNumber)
{
    // Follows the same path as CreateDefault but takes the values from a template, and it can
    // update a device of the same name instead of refusing it. Here too, true means that the
    // outcome has been handled, including the failures reported on the way.
    const bool routePoint = kind == "PR";
    const std::string prefix = "TZelk." + label + " .. ";
    Debug(routePoint ? prefix + "Creating CTI Route Point from Template with DN:" + directoryNumber +
                           ", Device Ref:" + std::to_string(uniqueRefNumPart)
                     : prefix + "Creating CTI Port (" + kind + ") from Template with DN:" + directoryNumber +
                           ", Index:" + std::to_string(uniqueRefNumPart));
    // Ports follow the template they name; route points keep the one held.
    if (!routePoint && templateDeviceRef_ != templateRef) {
        // Both halves go together, so that the device of one template is not combined with the
        // line of another.
        templateDevice_.reset();
        templateLine_.reset();
    }
    // A template already held is used again without a request, so a run of ports from one template
    // fetches it once. Loading happens when neither half is held.
    if (!templateDevice_ && !templateLine_) {
        templateDeviceRef_ = templateRef;
        // Has to run before the line lookup: GetDevice puts a new object into templateLine_, so
        // line data stored earlier would be lost.
        GetDevice(templateRef);
        if (dvnMajorVersion_ == "5")
            GetDeviceLine(templateRef);
        else
            GetDeviceLine6x(templateRef);
    }
    // Both halves are needed by the request built below, and the check comes before the line is
    // created, so a missing template leaves no stray number behind. Route points report 9100 for
    // this and ports 9300.
    if (!templateDevice_ || !templateLine_) {
        if (routePoint)
            Error("9100", "Function parameter error");
        else
            Error("9300", "Template device not found");
        Debug(prefix + "Template Device/Directory number not found");
        return true;
    }
    if (routePoint) Debug(prefix + "Creating CTI Route Point Directory number from Template with DN:" + directoryNumber);
    // Worked out before the line is added, because on a duplicate it is compared with the name of
    // the device found.
    const std::string name = BuildDeviceName(kind, directoryNumber);
    std::string lineId;
    bool created = false;
    const std::string reply = CreateLineFromTemplate(directoryNumber);
    if (reply.empty()) return true;
    if (common::HasSoapFault(reply)) {
        NoteFault(prefix, reply);
        // Another fault of the line add is only logged here, as the
        // synchronisation's steps expect.
        if (!IsDuplicate(reply)) return true;
        const std::string row = GetDeviceNameAndLineRoutePartitionXML(directoryNumber);
        const std::string deviceName = ParseTAGValue("devicename", row);
        const std::string partitionName = ParseTAGValue("routepartitionname", row);
        const std::string partition = ParseTAGValue("fkroutepartition", row);
        const std::string description = ParseTAGValue("devicedescription", row);
        const std::string pkid = FormateID(ParseTAGValue("pkid", row));
        Debug("Directory number already exists");
        // An owned device under a different name is replaced. The comparison is with the full
        // name, not just the kind at its start as in CreateDefault, so an owned device whose name
        // was built from another number would be replaced as well.
        if (OwnDescription(description) && deviceName != name) {
            Debug("Device/Directory Number being used by another Type of QUARN Device, Removing this device");
            // As in CreateDefault, the exact route point name decides which removal request fits.
            if (!routePoint && deviceName == BuildDeviceName("PR", directoryNumber))
                RemoveCTIRoutePoint(pkid);
            else
                RemoveCTIPort(pkid);
            // Waits between the removal of the device and the update of its line. The setting must
            // not be negative: the cast to unsigned would turn -1 into a wait of about 49 days.
            common::Clock().SleepMs(static_cast<uint32_t>(replacePauseMs_));
            // The line exists already, so it is brought to the template's values instead of being
            // created, and the reply gives the identifier for the new device. The created flag
            // stays false, so a failed device add does not remove this line.
            lineId = Lower(ParseReturnValueInXML(UpdateLineFromTemplate(directoryNumber, partitionName, partition)));
        } else if (OwnDescription(description)) {
            // The device is owned and has the very name this call would give, so line and device
            // are updated in place. The update sends its own report or error, and nothing is left
            // to do here afterwards.
            Debug("Directory number already exists ... updating");
            if (routePoint)
                UpdateCTIRoutePointFromDevice(deviceName, partitionName, directoryNumber, partition);
            else
                UpdateCTIPortFromDevice(deviceName, partitionName, kind, directoryNumber, partition);
            return true;
        } else if (!deviceName.empty()) {
            // A device without the local mark holds the number: the duplicate fault is passed on
            // and neither line nor device is changed.
            Error(lastErrorCode_, lastErrorDesc_);
            return true;
        } else if (dvnMajorVersion_ == "4") {
            // Version 4 takes over a number that has no device. The line is looked up by number
            // together with the template's partition, since the same number can exist in more than
            // one partition.
            Debug("No device associated with this DN, creating new device with this DN");
            lineId = GetLineIDbyDNandRP(directoryNumber, FormateID(templateLine_->routePartition));
        } else {
            // The other versions stop here with a log entry and raise no error, unlike
            // CreateDefault, which reports the duplicate in this case.
            Debug("Directory number already exists");
            return true;
        }
    } else {
        lineId = Lower(ParseReturnValueInXML(reply));
        created = true;
        Debug("Directory Number Created:" + lineId);
    }
    if (routePoint) Debug(prefix + "Creating CTI Route Point Device from Template with DN:" + directoryNumber);
    // The description written here carries the mark and the reference, so later calls will know
    // the device as this installation's own.
    const std::string device =
        Send(label, TemplateDeviceRequest(kind, name, BuildDeviceDescription(directoryNumber, uniqueRefNumPart), lineId));
    if (device.empty()) return true;
    RespondCode(zelk::kResponseInternal);
    if (!common::HasSoapFault(device)) {
        ReportDevice(kind, false, device, directoryNumber, lineId);
        return true;
    }
    NoteFault(prefix, device);
    // The fault's code and text are copied because more requests follow before it is reported, and
    // the error at the end must describe the device add and not one of those.
    const std::string code = lastErrorCode_;
    const std::string text = lastErrorDesc_;
    // The device of that name counts as this installation's when its
    // description holds the local address (never without one).
    const auto holdsAddress = [&](const std::string& description) {
        // Looks for the address alone, without the "QSD-" in front, so it accepts more
        // descriptions than OwnDescription does.
        return !localMACAddress_.empty() && description.find(localMACAddress_) != std::string::npos;
    };
    // The description is fetched only after a duplicate fault, thanks to the order of the two
    // conditions. A device of this name that is not owned falls through to the clean-up below.
    if (IsDuplicate(device) && holdsAddress(GetDeviceDescByName(name))) {
        Debug("Device already exists .. removing current Line and updating Device");
        // The line the device has now is read before anything changes. Outside version 4 it is
        // removed, and the update then puts the device on the line for the requested number. An
        // empty answer means there is no line to remove.
        const std::string current = GetDeviceLineID(name);
        if (dvnMajorVersion_ != "4" && !current.empty()) {
            const std::vector<std::string> lines = {FormateID(current)};
            RemoveLines(&lines);
        }
        // This path has no query row to take the partition from, so it uses the template line's
        // and removes the braces.
        const std::string partition = WithoutBraces(templateLine_->routePartition);
        if (routePoint)
            UpdateCTIRoutePointFromDevice(name, templateLine_->routePartitionName, directoryNumber, partition);
        else
            UpdateCTIPortFromDevice(name, templateLine_->routePartitionName, kind, directoryNumber, partition);
        // The line created by this call is kept on this path, because the update goes on to use
        // that same number.
        return true;
    }
    Debug(IsDuplicate(device) ? "Device already exists .. removing this line"
                              : "Removing Directory Number:" + directoryNumber);
    // Only the line this call created goes again; one that existed stays.
    if (created) RemoveCreatedLine(lineId);
    // Reports the copy made before the clean-up, not the members, which the calls in between may
    // have changed.
    Error(code, text);
    return true;
}

void TZelk::UpdateFromDevice(const std::string& label, const std::string& name, const std::string& partitionName,
                             const std::string& kind, const std::string& directoryNumber,
                             const std::string& partitionUuid)
{
    // Updates the line first and then the device, because the reply to the first gives the line
    // identifier that the second needs. Nothing is undone if the second step fails: the line keeps
    // its new values. The outcome is told through Respond or Error, as there is no return value.
    const bool routePoint = kind == "PR";
    const std::string prefix = "TZelk." + label + " .. ";
    Debug(routePoint ? "Updating CTI Route Point from Template with DN:" + directoryNumber
                     : prefix + "Updating CTI Port from Template with DN:" + directoryNumber);
    Debug(prefix + "Updating Directory Number:" + directoryNumber);
    const std::string reply = UpdateLineFromTemplate(directoryNumber, partitionName, partitionUuid);
    if (reply.empty()) return;
    // Both steps handle a fault alike: it is noted first and then passed on from lastErrorCode_
    // and lastErrorDesc_.
    const auto fault = [&](const std::string& text) {
        NoteFault(prefix, text);
        Error(lastErrorCode_, lastErrorDesc_);
    };
    if (common::HasSoapFault(reply)) return fault(reply);
    const std::string lineId = Lower(ParseReturnValueInXML(reply));
    if (!routePoint) Debug("Directory Number Updated:" + lineId);
    // Without a template device there is nothing to copy to the device, so the update ends with
    // the line and sends no report.
    if (!templateDevice_) return;
    Debug(prefix + "Updating Device:" + name);
    const std::string device = Send(label, TemplateUpdateRequest(kind, name, lineId));
    if (device.empty()) return;
    RespondCode(zelk::kResponseInternal);
    if (common::HasSoapFault(device)) return fault(device);
    // Filled in the same way as in ReportDevice, but logged with the wording for an update; a
    // field added to one of the two reports is needed in the other as well.
    TZelkResponse response;
    response.ResponseCode = UpdateCode(kind);
    response.DeviceType = kind;
    response.DeviceID = FormateID(ParseReturnValueInXML(device));
    response.DirectoryNumber = directoryNumber;
    response.LineID = FormateID(lineId);
    response.XMLString = device;
    Respond(response);
    Debug(routePoint ? "CTI Route Point Upated:" : "CTI Port Updated:");
    Debug("DeviceID:" + response.DeviceID);
    Debug("LineID:" + lineId);
}

// --- entries ----------------------------------------------------------------------

bool TZelk::CreateDefaultCTIRoutePoint(const std::string& directoryNumber, int32_t uniqueRefNumPart)
{
    return Guarded("TZelk.CreateDefaultCTIRoutePoint", [&]() -> bool {
        return CreateDefault("CreateDefaultCTIRoutePoint", "PR", directoryNumber, uniqueRefNumPart);
    });
}

bool TZelk::CreateCTIRoutePointFromDevice(const std::string& templateRef, const std::string& directoryNumber,
                                          int32_t uniqueRefNumPart)
{
    return Guarded("TZelk.CreateCTIRoutePointFromDevice", [&]() -> bool {
        // The shared flow takes the reference before the number, the reverse of this method's own
        // order, so take care when changing either list.
        return CreateFromDevice("CreateCTIRoutePointFromDevice", templateRef, "PR", uniqueRefNumPart, directoryNumber);
    });
}

// Called from CreateFromDevice when the device exists already. The partition comes either from the
// query row or from the template line, depending on which of the two adds met the duplicate.
void TZelk::UpdateCTIRoutePointFromDevice(const std::string& name, const std::string& partitionName,
                                          const std::string& directoryNumber, const std::string& partitionUuid)
{
    Guarded("TZelk.UpdateCTIRoutePointFromDevice", [&] {
        UpdateFromDevice("UpdateCTIRoutePointFromDevice", name, partitionName, "PR", directoryNumber, partitionUuid);
    });
}

// The entry for route points: checks the input and the version, then chooses between template and
// defaults. Results do not come back to the caller but go out through Respond and Error, and an
// exception ends here as error 9000.
void TZelk::CreateCTIRoutePoint(const std::string& templateRef, const std::string& directoryNumber,
                                int32_t uniqueRefNumPart)
{
    const std::string name = "TZelk.CreateCTIRoutePoint";
    try {
        // A blank number is refused before any request is sent. The trimmed text serves the test
        // alone; the number is passed on as given.
        if (Trim(directoryNumber).empty()) {
            Error("9100", "Function parameter error");
            Debug(name + " .. ERROR CODE:9100 ERROR DESC:Function parameter error");
            return;
        }
        // The flows choose their requests by version, so the check must come first. If it fails,
        // the call ends without a further error from here.
        if (!CheckDVNVersion()) return;
        bool ok;
        // A reference of spaces counts as none and leads to the default values.
        if (!Trim(templateRef).empty()) {
            Debug(name + " .. Template Specified, Creating CTI Route Point with template values");
            Debug(name + " .. DVN Version detected as:" + dvnVersion_);
            ok = CreateCTIRoutePointFromDevice(templateRef, directoryNumber, uniqueRefNumPart);
        } else {
            Debug(name + " .. No Template Specified, Creating CTI Route Point with default values");
            ok = CreateDefaultCTIRoutePoint(directoryNumber, uniqueRefNumPart);
        }
        // The flows return true for failures they have reported themselves, so this adds 9900 for
        // the rest and does not report the same failure twice.
        if (!ok) {
            Debug(name + " .. An unknown error occured");
            Error("9900", "An unknown error occured");
        }
    } catch (...) {
        Error("9000", "Exception in Zelk Component");
        Debug(name + "..EXCEPTION -> " + Message(std::current_exception()));
    }
}

// Runs the same flow as the default route point, with the caller's kind. The flow knows a route
// point by kind "PR" alone, so a port has to be given a different kind.
bool TZelk::CreateDefaultCTIPort(const std::string& kind, const std::string& directoryNumber, int32_t uniqueRefNumPart)
{
    return Guarded("TZelk.CreateDefaultCTIPort", [&]() -> bool {
        return CreateDefault("CreateDefaultCTIPort", kind, directoryNumber, uniqueRefNumPart);
    });
}

// Has the order of arguments that the shared flow uses, reference before number, unlike its route
// point counterpart.
bool TZelk::CreateCTIPortFromDevice(const std::string& templateRef, const std::string& kind, int32_t uniqueRefNumPart,
                                    const std::string& directoryNumber)
{
    return Guarded("TZelk.CreateCTIPortFromDevice", [&]() -> bool {
        return CreateFromDevice("CreateCTIPortFromDevice", templateRef, kind, uniqueRefNumPart, directoryNumber);
    });
}

// Takes the kind in addition to what the route point version takes, because ports come in several
// kinds and the report's code depends on it.
void TZelk::UpdateCTIPortFromDevice(const std::string& name, const std::string& partitionName, const std::string& kind,
                                    const std::string& directoryNumber, const std::string& partitionUuid)
{
    Guarded("TZelk.UpdateCTIPortFromDevice", [&] {
        UpdateFromDevice("UpdateCTIPortFromDevice", name, partitionName, kind, directoryNumber, partitionUuid);
    });
}

// The entry for ports, built like CreateCTIRoutePoint: the same checks, the same choice between
// template and defaults, and the same errors for an unknown failure and an exception.
void TZelk::CreateCTIPort(const std::string& templateRef, const std::string& kind, int32_t uniqueRefNumPart,
                          const std::string& directoryNumber)
{
    const std::string name = "TZelk.CreateCTIPort";
    try {
        // The kind is required too, since it becomes part of the device name and selects the
        // response code. It is passed on untrimmed, so " GW" with a space in front would not be
        // recognised as "GW" later.
        if (Trim(directoryNumber).empty() || Trim(kind).empty()) {
            Error("9100", "Function parameter error");
            Debug(name + " .. ERROR CODE:9100 ERROR DESC:Function parameter error");
            return;
        }
        if (!CheckDVNVersion()) return;
        bool ok;
        if (!Trim(templateRef).empty()) {
            Debug("TZelk.CreateCTIRoutePoint .. DVN Version detected as:" + dvnVersion_);
            Debug("Template Specified, Creating CTI Port with template values");
            ok = CreateCTIPortFromDevice(templateRef, kind, uniqueRefNumPart, directoryNumber);
        } else {
            Debug("No Template Specified, Creating CTI Port with default values");
            ok = CreateDefaultCTIPort(kind, directoryNumber, uniqueRefNumPart);
        }
        // As for route points, false stands for a failure that the flow has not reported itself.
        if (!ok) {
            Debug(name + " .. An unknown error occured");
            Error("9900", "An unknown error occured");
        }
    } catch (...) {
        Error("9000", "Exception in Zelk Component");
        Debug(name + "..EXCEPTION -> " + Message(std::current_exception()));
    }
}

}  // namespace admin
