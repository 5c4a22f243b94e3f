/*
 * Turns the engine's update items into the statement objects of the common SQL layer, and those
 * into SQL text. ShapedStatementOf picks the statement type by item kind, copies the fields and
 * sets the action; SynchStatementSQL builds its text from that result. ContactOfStatement tells
 * which contact an item belongs to, using the same key choice as the conversion, so that both
 * agree on the contact.
 */
#include "dirsync/engine/source/SynchStatements.h"

#include "common/sql/ContactStatements.h"

namespace dirsync {

namespace {

// Any type other than insert, update or delete, utNone included, becomes dbNone.
common::TDBUpdateType ActionOf(TUpdateType type)
{
    switch (type) {
    case utInsert: return common::dbInsert;
    case utUpdate: return common::dbUpdate;
    case utDelete: return common::dbDelete;
    default: return common::dbNone;
    }
}

// An item linked to a header takes the contact reference from that header at the moment of the
// call, so a reference set in the header after the item was made is still picked up. Without a
// link the item's own field counts. The result is a reference into one of the two, so they must
// outlive its use.
template <class F>
const F& ContactKey(const TSynchUpdateItem& item, const F& own)
{
    return item.HeaderLink != nullptr ? item.HeaderLink->Contact_Unique_Ref : own;
}

}  // namespace

std::unique_ptr<common::TShapedUpdate> ShapedStatementOf(const TSynchUpdateItem& item)
{
    std::unique_ptr<common::TShapedUpdate> result;
    // ItemKind must match the item's real class, because the static_casts below are unchecked. A
    // kind without a case leaves result null.
    switch (item.ItemKind) {
    case sikHeader: {
        const auto& from = static_cast<const TContactHeaderUpdates&>(item);
        auto s = std::make_unique<common::TICDContactHeaderUpdates>();
        // The header is itself the source of the key, so its own field is used without ContactKey.
        s->Contact_Unique_Ref = from.Contact_Unique_Ref.str();
        s->Contact_Type = from.Contact_Type.str();
        s->User_Unique_Ref = from.User_Unique_Ref.str();
        s->Contact_Category = from.Contact_Category.str();
        s->Source_Unique_Ref = from.Source_Unique_Ref.str();
        s->Source_Unique_ID = from.Source_Unique_ID.str();
        s->Rule_Unique_Ref = from.Rule_Unique_Ref.str();
        result = std::move(s);
        break;
    }
    case sikItem: {
        const auto& from = static_cast<const TContactItemUpdates&>(item);
        auto s = std::make_unique<common::TContactItemUpdates>();
        // DeleteAll is handed on as DeleteByParent, here and in the other child kinds; a header
        // has no such flag.
        s->DeleteByParent = from.DeleteAll;
        s->Contact_Item_Ref = from.Contact_Item_Ref.str();
        s->Contact_Unique_Ref = ContactKey(item, from.Contact_Unique_Ref).str();
        s->Contact_Property_Ref = from.Contact_Property_Ref.str();
        s->Property_Data = from.Property_Data.str();
        s->Property_Seq = from.Property_Seq;
        result = std::move(s);
        break;
    }
    case sikNumber: {
        const auto& from = static_cast<const TContactNumberUpdates&>(item);
        auto s = std::make_unique<common::TICDContactNumbersUpdates>();
        s->DeleteByParent = from.DeleteAll;
        s->Number_Unique_Ref = from.Number_Unique_Ref.str();
        s->Contact_Unique_Ref = ContactKey(item, from.Contact_Unique_Ref).str();
        s->Device_Type = from.Device_Type.str();
        s->Device_Number = from.Device_Number.str();
        s->DataSourceType = from.DataSourceType.str();
        result = std::move(s);
        break;
    }
    case sikInfo: {
        const auto& from = static_cast<const TContactInfoUpdates&>(item);
        auto s = std::make_unique<common::TICDContactInfoUpdates>();
        s->DeleteByParent = from.DeleteAll;
        s->Info_Unique_Ref = from.Info_Unique_Ref.str();
        s->Contact_Unique_Ref = ContactKey(item, from.Contact_Unique_Ref).str();
        s->Absent_Message = from.Absent_Message.str();
        s->Information = from.Information.str();
        result = std::move(s);
        break;
    }
    case sikDirGroupNumber: {
        const auto& from = static_cast<const TDirGroupNumberUpdates&>(item);
        auto s = std::make_unique<common::TICDDirectoryGroupNumberUpdates>();
        s->DeleteByParent = from.DeleteAll;
        s->Directory_Group_Number_Ref = from.Directory_Group_Number_Ref.str();
        s->Contact_Unique_Ref = ContactKey(item, from.Contact_Unique_Ref).str();
        s->Directory_Group_Unique_Ref = from.Directory_Group_Unique_Ref.str();
        s->BLF = from.BLF.str();
        result = std::move(s);
        break;
    }
    }
    // Set once for all kinds, after the switch; a new case needs only to fill its fields.
    if (result) result->UpdateType = ActionOf(item.UpdateType);
    return result;
}

std::string ContactOfStatement(const TSynchUpdateItem& item)
{
    std::string ref;
    switch (item.ItemKind) {
    case sikHeader: ref = static_cast<const TContactHeaderUpdates&>(item).Contact_Unique_Ref.str(); break;
    case sikItem: ref = ContactKey(item, static_cast<const TContactItemUpdates&>(item).Contact_Unique_Ref).str(); break;
    case sikNumber:
        ref = ContactKey(item, static_cast<const TContactNumberUpdates&>(item).Contact_Unique_Ref).str();
        break;
    case sikInfo: ref = ContactKey(item, static_cast<const TContactInfoUpdates&>(item).Contact_Unique_Ref).str(); break;
    case sikDirGroupNumber:
        ref = ContactKey(item, static_cast<const TDirGroupNumberUpdates&>(item).Contact_Unique_Ref).str();
        break;
    }
    // A reference of exactly one tab is reported as empty, so callers have a single value to test
    // for no contact. ShapedStatementOf copies such a reference unchanged.
    return ref == "\t" ? std::string() : ref;
}

std::string SynchStatementSQL(const TSynchUpdateItem& item)
{
    std::string text;
    // An item whose kind has no statement gives an empty string.
    if (auto statement = ShapedStatementOf(item)) statement->BuildSQL(text);
    return text;
}

}  // namespace dirsync
