// TExternalSourceAdministration: records 611 to 622, the external directory
// sources the directory service imports contacts from (a source, its field
// mappings, its connection properties, its import rules with their directory
// groups and conditions), and whether a source lets a contact's field change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TExternalSourceAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 611-622: external directory sources, their mappings, connection
    // properties, rules, rule groups and rule items. The deletions 616, 620
    // and 622 take the texts the receive step read (`record` is the header
    // only; empty: no record); 622's sequence is its decimal text.
    void ICDAmendExtSourceDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDAmendExtSourceMapping(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceMapping(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDAmendExtSourceProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                    const std::string& source, const std::string& name);
    void ICDAmendExtSourceRuleDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceRuleDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDAmendExtSourceRuleGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceRuleGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                     const std::string& source, const std::string& rule, const std::string& group);
    void ICDAmendExtSourceRuleItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceRuleItem(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                    const std::string& source, const std::string& rule, const std::string& sequence);
    // May a contact's field be changed, given the external source the contact
    // comes from? `contactHeader`: the contact header record as the database
    // fetch fills it (Source_Unique_Ref at 34, 10 bytes); `field`: the
    // destination property ("NOTES", "ABSENT_MESSAGE", a number type). False
    // for an inactive source, or when the source's first mapping of that field
    // (case ignored) is read-only ("R"). Read thread; takes no lock.
    bool IsExtSourceFieldWritable(std::string_view contactHeader, std::string_view field) const;

private:
    // The source, then its write right ("EXS"), each failure traced and
    // answered; false when one failed.
    bool FindWritableSource(const TChangeCall& call, const std::string& sourceRef, class TExtSourceHeader*& source);
    // The source (its write right) and its rule, each failure traced and
    // answered; false when one failed.
    bool FindSourceRule(const TChangeCall& call, const std::string& sourceRef, const std::string& ruleRef,
                        class TExtSourceRuleHeader*& rule);
};

}  // namespace server
