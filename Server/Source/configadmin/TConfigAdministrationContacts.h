// TContactAdministration: records 54 to 59, 172 and 173, a contact's header,
// its numbers, its information texts and its property items, judged by the
// community write right through the contact's directory groups and by the
// source rules of the contact's external source.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationContactRules.h"

namespace server {

class TContactAdministration : public TContactChangeFrame {
public:
    using TContactChangeFrame::TContactChangeFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 54 to 59, 172 and 173: contacts, their numbers, information and items.
    void AmendContactDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // A contact request's frame: the handler run under `call`'s tag with the
    // error-file code `code`, its request decoded by `decode` (one that does
    // not decode answered "unknown"), then handed to `body`.
    template <class Q, class F>
    void RunContactRequest(const TChangeCall& call, const char* code, std::string_view record,
                           bool (*decode)(std::string_view, Q&), const F& body);
    // A contact handler's refusal: its trace with the handler's fields at
    // `state`, then the failure `code`.
    using TContactRefusal = std::function<void(std::string_view state, uint16_t code)>;
    // The contact's header row (record 54 layout) into `header` and the
    // community write right on it (`access`: its readers); each refusal goes
    // to `refuse` ("Fail(DB->ICDEC_INVALIDCONTACTREF)", then `deniedState`);
    // false then.
    bool WritableContact(TICDClientConn* connection, const std::string& contact, std::string& header,
                         TContactAccess& access, const TContactRefusal& refuse,
                         const char* deniedState = "Fail(Community->ICDEC_NOPERMISSION)");
    // A row taken from another contact needs the write right on that one
    // too; its readers join `access`. False when refused.
    bool FormerContactWritable(TICDClientConn* connection, const std::string& former, TContactAccess& access);
    // A contact's deletion list written with the busy-lamp rows of
    // `internalContact` (none: empty) released around the write; once it is
    // written that contact leaves the extension directory. False when the
    // write failed.
    bool WriteContactDeletion(const char* tag, TICDDatabaseUpdateList& list, const std::string& internalContact);
    // A written contact change: its "SUCCESS" line with `fields`, the answer
    // naming `primary`, the family's notice to the clients that may see the
    // contact (`access`).
    void AnswerContactChange(const TChangeCall& call, std::initializer_list<std::string_view> fields,
                             const std::string& primary, const std::string& secondary, const std::string& ternary,
                             uint16_t dataState, const TContactAccess& access);
};

}  // namespace server
