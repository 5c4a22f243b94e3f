// TContactChangeFrame: what the contacts' handlers (directory groups,
// contacts, the synch record) share on top of the one frame: the busy-lamp
// devices of a contact and their pairing around a write, the community write
// check and the source rules of a contact, its change notice and trace, the
// two-database write, the in-memory views (extension directory, mailbox
// addresses) that follow the contact rows, and the synch record's side of the
// busy-lamp pairing and of the header look-up. It holds no state of its own:
// the synch record being applied is the administration's (the frame's
// batch_), so every contact handler sees the same one.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TDeviceQueueItem;
class TExternalSourceAdministration;

class TContactChangeFrame : public TConfigAdministrationFrame {
public:
    // A source-bound client's field check asks the external sources' handlers
    // (unless the seam answers it).
    TContactChangeFrame(TConfigAdministrationState& state, const TExternalSourceAdministration& sources)
        : TConfigAdministrationFrame(state), sources_(sources)
    {
    }

    // The busy-lamp devices of one contact, as its busy-lamp directory group
    // entries with its "INTNL" number stand in the configuration database:
    // one device reference added (released) per row, the device monitored,
    // page groups told. Add hands back the last device of the walk that the
    // router already monitors (else leaves `device` as it was). Callers pair
    // them: release while the rows still stand, add back after the write.
    void ICDAddContactNumber(TDeviceQueueItem*& device, const std::string& contact);
    void ICDDeleteContactNumber(const std::string& contact);

    // One busy-lamp row of a contact: busy-lamp flag, device type, contact
    // type, device number, directory group and its type.
    struct TBusyLampRow {
        std::string BLF, DeviceType, ContactType, DeviceNumber, Group, GroupType;
    };
    // The busy-lamp rows released, contact by contact (each contact once),
    // for a write's pairing: added back after it.
    using TBusyLampHold = std::vector<std::pair<std::string, std::vector<TBusyLampRow>>>;

protected:
    // The community write check of a contact: whether it stands in a
    // directory group, and the communities that may read it.
    struct TContactAccess {
        bool InDirectoryGroup = false;
        std::vector<std::string> Communities;
        // Both contacts' readers (a row moved from one contact to another).
        void Merge(const TContactAccess& other);
    };
    bool ContactWriteAccess(TICDClientConn* connection, const std::string& contact, TContactAccess& access);
    // Whether the source rules apply to the client (not one acting through a
    // service registration).
    static bool SourceBound(const TICDClientConn* connection);
    bool ContactFieldWritable(const std::string& contactRecord, const std::string& field);
    // The source check of a contact's own row (record 54 layout) for a
    // source-bound client, when the contact has a source identity: 0, or
    // 106 (source unknown) or 7 (inactive or read only), traced under `tag`,
    // or by `outcome` (the refusal's outcome text) when given.
    uint16_t SourceRefusal(TICDClientConn* connection, const std::string& contactRecord, const char* tag,
                           const std::function<void(std::string_view)>& outcome = nullptr);
    void ContactChangeNotice(const std::string& primary, const std::string& secondary, const std::string& ternary,
                             uint16_t eventType, uint16_t dataState, const TContactAccess& access);
    // The contact handlers' trace: tag, state word, "IPA:", "IPP:", fields
    // (a first field "TN:..." goes before "IPA:").
    void ContactTrace(const char* tag, std::string_view state, TICDClientConn* connection,
                      std::initializer_list<std::string_view> fields);
    // The configuration database, then the logging database at once; a
    // logging refusal goes to the journal. The configuration result decides.
    bool WriteContactLists(const char* tag, TICDDatabaseUpdateList& list);
    // Busy-lamp pairing around a write: each contact's references are
    // released (once) before it and added back after it, whatever its
    // outcome; AddBack hands back the already monitored device of `posted`.
    TBusyLampHold ReleaseContacts(const std::vector<std::string>& contacts);
    TDeviceQueueItem* AddBackContacts(const TBusyLampHold& hold, bool written, const std::string& posted);
    // The contact's extension directory entry after a successful write.
    void SetExtension(const std::string& contact, const std::string& number, const std::string& extension);
    void AddMailbox(const std::string& contactRecord, const std::string& address);
    void DeleteMailbox(const std::string& address);
    // The mailbox address list's key of an address: trimmed, lower case.
    static std::string MailboxKey(const std::string& address);
    void PostPageGroup(uint8_t configurationType, bool add, const std::string& group, const std::string& device);
    // The contact's header row into a record 54 (zero-filled first); false when absent.
    bool FetchContact(const std::string& reference, std::string& record);

private:
    void AddBusyLampRows(const std::string& contact, const std::vector<TBusyLampRow>& rows, TDeviceQueueItem*& device);
    void ReleaseBusyLampRows(const std::string& contact, const std::vector<TBusyLampRow>& rows);
    // A busy-lamp operation's exception: traced and written with the step reached.
    void BusyLampFailed(const char* tag, const char* code, const std::string& message);
    // The synch record's side of the pairing and of the header look-up (see
    // the synch record's handler): each contact's rows released once and
    // held until it commits; the contact whose monitored device is posted
    // then; the header it wrote, read back as record 54 (false when it wrote
    // none of that key).
    void BatchReleaseContacts(const std::vector<std::string>& contacts);
    void BatchPosted(const std::string& contact);
    bool BatchContact(const std::string& reference, std::string& record);

    const TExternalSourceAdministration& sources_;
};

}  // namespace server
