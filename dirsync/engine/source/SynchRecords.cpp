/*
 * Carries a source record's synchronisation from rule to result. Compare lets the source compare
 * the record, then checks what is left in its pending statements; the statement lists pass items
 * between them under their own locks. While a write is under way, a transaction waits in a list
 * sorted by expiry: MarkWriting protects it from PopExpired, and ExtractTransaction takes it out
 * when the answer comes. Timer events use the same sorted list and can carry a transaction or a
 * lone record onward. Rules form a separate chain without a lock, tied by back links to their
 * headers and to the source's current rule.
 */
#include "dirsync/engine/source/SynchRecords.h"

#include <algorithm>

#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

namespace {

// Compares byte by byte, after the size test has made sure that std::equal cannot read past the
// end of b. The casts are needed because toupper is undefined for negative char values.
bool SameFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// These overloads give TTimedList one sort key for both item types: an event's due time and a
// transaction's expiry.
common::TDateTime DueOf(const TTimerEventItem& e) { return e.REventTDS; }
common::TDateTime DueOf(const TTransactionNode& n) { return n.TranTDS; }

}  // namespace

// ---- statements

void TSynchItemsList::Add(std::unique_ptr<TSynchUpdateItem> item)
{
    if (!item) return;
    std::scoped_lock lock(mutex_);
    items_.push_back(std::move(item));
}

int TSynchItemsList::Count() const
{
    std::scoped_lock lock(mutex_);
    return static_cast<int>(items_.size());
}

// The lock covers the lookup alone. The pointer stays owned by the list and is valid until the
// item is removed, and an index that went stale since Count gives null.
TSynchUpdateItem* TSynchItemsList::Items(int index) const
{
    std::scoped_lock lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

bool TSynchItemsList::Remove(const TSynchUpdateItem* item)
{
    std::scoped_lock lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

void TSynchItemsList::Clear()
{
    std::scoped_lock lock(mutex_);
    items_.clear();
}

bool TSynchItemsList::MoveFirstTo(TSynchItemsList& target)
{
    // Moving within one list would put the first item at the back and report success, so a loop
    // running until false would never end.
    if (&target == this) return false;
    // Taking both mutexes in one scoped_lock avoids deadlock when two threads move items in
    // opposite directions.
    std::scoped_lock lock(mutex_, target.mutex_);
    if (items_.empty()) return false;
    target.items_.push_back(std::move(items_.front()));
    items_.erase(items_.begin());
    return true;
}

void TSynchItemsList::MoveAllTo(TSynchItemsList& target)
{
    // On its own list the loop below would grow the vector it is walking and invalidate its
    // iterators.
    if (&target == this) return;
    std::scoped_lock lock(mutex_, target.mutex_);
    for (auto& item : items_) target.items_.push_back(std::move(item));
    items_.clear();
}

TSynchUpdateItem* TSynchItemsList::FindUpdateOfKind(TSynchItemKind kind) const
{
    std::scoped_lock lock(mutex_);
    for (const auto& item : items_)
        if (item->ItemKind == kind) return item.get();
    return nullptr;
}

// ---- source records and rules

const TSourceField* TSourceRecord::FindField(std::string_view name) const
{
    for (const auto& f : Fields)
        if (SameFolded(f.Name, name)) return &f;
    return nullptr;
}

TSourceRule::TSourceRule(TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header)
    : List(list), RuleHeader(header), RuleClass(ruleClass)
{
    // The header must outlive the rule, because the destructor writes to it again.
    if (RuleHeader != nullptr) RuleHeader->Rule = this;
}

TSourceRule::~TSourceRule()
{
    // The link is cleared only if it still names this rule; a later rule built for the same header
    // may have replaced it.
    if (RuleHeader != nullptr && RuleHeader->Rule == this) RuleHeader->Rule = nullptr;
}

TSourceRuleList::TSourceRuleList(TExternalSource& source, TRuleFactory factory)
    : Source(source), factory_(std::move(factory))
{
}

TSourceRule* TSourceRuleList::AddRule(TSourceRuleHeader* header, uint8_t ruleClass)
{
    if (header != nullptr) {
        // A header with an empty reference finds nothing here, so it gets a new rule on each call.
        if (TSourceRule* existing = FindRule(header->Source_Rule_Unique_Ref.str())) return existing;
    }
    const uint8_t kind = Source.SourceKind;
    if (kind != skLDAP && kind != skZelk && kind != skDVNH) return nullptr;
    if (!factory_) return nullptr;
    std::unique_ptr<TSourceRule> rule = factory_(*this, ruleClass, header);
    if (!rule) return nullptr;
    TSourceRule* raw = rule.get();
    // The unique_ptr still owns the rule at this point and gives it up only once the list has
    // accepted the node.
    if (!list_.AddNode(nullptr, raw, common::TDLList::AddAtTail)) return nullptr;  // frees it
    rule.release();
    return raw;
}

TSourceRule* TSourceRuleList::FindRule(std::string_view reference) const
{
    if (reference.empty()) return nullptr;
    for (TSourceRule* r = First(); r != nullptr; r = r->NextRule())
        if (r->RuleHeader != nullptr && r->RuleHeader->Source_Rule_Unique_Ref == reference) return r;
    return nullptr;
}

bool TSourceRuleList::RemoveRule(std::string_view reference)
{
    TSourceRule* rule = FindRule(reference);
    if (rule == nullptr) return false;
    // The source's current rule is reset before the delete, or it would point at freed memory.
    if (Source.CurrentRule == rule) Source.CurrentRule = nullptr;
    list_.RemoveNode(rule);
    delete rule;
    return true;
}

// Takes the head afresh on each pass, since the previous one was deleted. The destructor calls
// this too, so Source must still be alive then.
void TSourceRuleList::Clear()
{
    while (TSourceRule* rule = First()) {
        if (Source.CurrentRule == rule) Source.CurrentRule = nullptr;
        list_.RemoveNode(rule);
        delete rule;
    }
}

// ---- timer events and transactions

TTimerEventItem::TTimerEventItem(TTimerEventType type, common::TDateTime now)
    : REventTDS(now), REventType(type), REventCTDS(now)
{
}

// Defined here because the unique_ptr members need complete types to free, and the header only
// declares those types ahead of the class.
TTimerEventItem::~TTimerEventItem() = default;

void TTimerEventItem::Carry(std::unique_ptr<TTransactionNode> node)
{
    // The raw pointer is read before the move empties node; a null node leaves both members null.
    SynchRecord = node ? node->SynchRecord.get() : nullptr;
    Transaction = std::move(node);
}

void TTimerEventItem::Carry(std::unique_ptr<TSynchRecord> record)
{
    SynchRecord = record.get();
    HeldRecord = std::move(record);
}

// TranTDS starts at now, so a caller that wants a waiting time must set the expiry before adding
// the node.
TTransactionNode::TTransactionNode(int32_t tranNo, TTimerEventType type, common::TDateTime now)
    : TranNo(tranNo), TranType(type), TranTDS(now), TranCTDS(now)
{
}

TTransactionNode::~TTransactionNode() = default;

std::unique_ptr<TSynchRecord> TTransactionNode::DetachRecord()
{
    if (SynchRecord) SynchRecord->TranNode = nullptr;
    return std::move(SynchRecord);
}

template <class T>
void TTimedList<T>::Add(std::unique_ptr<T> item)
{
    if (!item) return;
    std::scoped_lock lock(mutex_);
    const common::TDateTime due = DueOf(*item);
    // upper_bound finds the first item due later, which keeps equal times in order of arrival:
    // adding 20 to 10, 20, 20, 30 inserts at index 3. The search relies on the order, so the due
    // time of a listed item must not change.
    auto it = std::upper_bound(items_.begin(), items_.end(), due,
                               [](common::TDateTime d, const std::unique_ptr<T>& e) { return d < DueOf(*e); });
    items_.insert(it, std::move(item));
}

template <class T>
int TTimedList<T>::Count() const
{
    std::scoped_lock lock(mutex_);
    return static_cast<int>(items_.size());
}

template <class T>
void TTimedList<T>::Clear()
{
    // Declared outside the locked block so that the items' destructors run after the mutex is
    // released.
    std::vector<std::unique_ptr<T>> gone;
    {
        std::scoped_lock lock(mutex_);
        gone.swap(items_);
    }
}

template <class T>
std::unique_ptr<T> TTimedList<T>::PopIfDue(common::TDateTime now)
{
    std::scoped_lock lock(mutex_);
    // An item due exactly at now counts as due. Looking at the front is enough because the list is
    // sorted.
    if (items_.empty() || DueOf(*items_.front()) > now) return nullptr;
    std::unique_ptr<T> item = std::move(items_.front());
    items_.erase(items_.begin());
    return item;
}

// The template bodies live in this source file, so other files link against these two
// instantiations.
template class TTimedList<TTimerEventItem>;
template class TTimedList<TTransactionNode>;

bool TTimerEventList::Remove(const TTimerEventItem* item)
{
    // Declared before the lock, hence destroyed after it: the event is freed with the mutex
    // already released.
    std::unique_ptr<TTimerEventItem> gone;
    std::scoped_lock lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
    if (it == items_.end()) return false;
    gone = std::move(*it);
    items_.erase(it);
    return true;
}

int TTimerEventList::RemoveSourceEvents(const TExternalSource* source)
{
    std::vector<std::unique_ptr<TTimerEventItem>> gone;
    std::scoped_lock lock(mutex_);
    // Walking backwards keeps the indexes still to be visited valid after an erase; the test
    // before the decrement ends the loop at 0.
    for (size_t i = items_.size(); i-- > 0;) {
        if (items_[i]->Source == source) {
            gone.push_back(std::move(items_[i]));
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return static_cast<int>(gone.size());
}

std::unique_ptr<TTransactionNode> TTransactionList::PopExpired(common::TDateTime now)
{
    std::scoped_lock lock(mutex_);
    // With expiries 5 (being written), 8 and 20 at now = 10, the first call passes over 5 and
    // returns 8; the next stops at 20 and returns null.
    for (auto it = items_.begin(); it != items_.end() && (*it)->TranTDS <= now; ++it) {
        if ((*it)->Writing) continue;
        std::unique_ptr<TTransactionNode> node = std::move(*it);
        items_.erase(it);
        return node;
    }
    return nullptr;
}

std::unique_ptr<TTransactionNode> TTransactionList::ExtractTransaction(const TExternalSource* source, int32_t tranNo,
                                                                       const TSynchRecord* record)
{
    std::scoped_lock lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if ((*it)->Orphaned && (record == nullptr || (*it)->SynchRecord.get() != record)) continue;
        if ((*it)->Source == source && (*it)->TranNo == tranNo) {
            std::unique_ptr<TTransactionNode> node = std::move(*it);
            items_.erase(it);
            // A node left marked would be passed over by PopExpired if it were listed again.
            node->Writing = false;
            return node;
        }
    }
    return nullptr;
}

// Shares the lock with PopExpired, so either the expiry wins and this returns false, or the mark
// wins and the expiry passes the node over.
bool TTransactionList::MarkWriting(const TExternalSource* source, int32_t tranNo, const TSynchRecord* record)
{
    std::scoped_lock lock(mutex_);
    for (auto& node : items_) {
        if (node->Orphaned || node->Source != source || node->TranNo != tranNo) continue;
        // The pointer is compared but not followed, so a record that is already gone is not
        // touched.
        if (record == nullptr || node->SynchRecord.get() != record) return false;
        node->Writing = true;
        return true;
    }
    return false;
}

int TTransactionList::RemoveSourceTransactions(const TExternalSource* source)
{
    // Freed after the inner block has released the lock; its size leaves out the orphaned nodes.
    std::vector<std::unique_ptr<TTransactionNode>> gone;
    {
        std::scoped_lock lock(mutex_);
        for (auto it = items_.begin(); it != items_.end();) {
            if ((*it)->Source != source || (*it)->Orphaned) {
                ++it;
            } else if ((*it)->Writing) {
                (*it)->Orphaned = true;
                ++it;
            } else {
                gone.push_back(std::move(*it));
                it = items_.erase(it);
            }
        }
    }
    return static_cast<int>(gone.size());
}

// ---- synchronisation record

TSynchRecord::TSynchRecord(TExternalSource* source, TSynchRecordType type) : Source(source), SynchType(type) {}

TSynchRecord::~TSynchRecord() { TranNode = nullptr; }

void TSynchRecord::Compare()
{
    if (SynchType != srtSourceToDest || Source == nullptr) return;
    Source->CompSourceToDest(*this);
    Source->ValidPrimaryExtensionDP(*this);
    // A new contact with nothing but its header statement has no content to store, so the header
    // is dropped as well. Count is tested first, which makes Items(0) valid.
    if (SynchMode == srmNew && PendActns.Count() == 1 && PendActns.Items(0)->ItemKind == sikHeader &&
        DBOnlyActns.Count() == 0)
        PendActns.Clear();
}

void TSynchRecord::ClearUpdates()
{
    PendActns.Clear();
    DBOnlyActns.Clear();
    ProcessActns.Clear();
    FailureActns.Clear();
    CommitActns.Clear();
    Exceptions.clear();
}

void TSynchRecord::AddSynchException(const std::string& text)
{
    if (!text.empty()) Exceptions.push_back(text);
}

std::string TSynchRecord::SynchExceptionsText() const
{
    std::string out = "[";
    // Each entry ends with a comma, the last included; without exceptions the result is "[]".
    for (size_t i = 0; i < Exceptions.size(); ++i) out += "Exp" + std::to_string(i) + ":" + Exceptions[i] + ",";
    return out + "]";
}

std::string TSynchRecord::SummaryText() const
{
    return "SUID:" + (SourceRecord ? SourceRecord->UniqueID : std::string("nil")) +
           " Dest:" + (Dest ? Dest->Contact_Unique_Ref.str() : std::string("nil")) + " SMode:" + Name(SynchMode) +
           " Exceptions:" + SynchExceptionsText();
}

// In this format mm is the month and nn the minutes.
std::string TraceDateTime(common::TDateTime dt) { return common::FormatDateTime("mm/dd/yy hh:nn:ss", dt); }

}  // namespace dirsync
