/*
 * Checks a reason code list that owns its codes and also refers to them from sub-lists chosen by
 * type, and the links that tie codes to completion groups. Codes are found by reference or by code
 * text, and they can be taken out alive or freed with the list. The last test destroys the two
 * ends of the links in turn and looks for pointers left behind.
 */
#include "Server/Source/model/TICDReasonCodeDetails.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Server/Source/model/DiagnosticStep.h"
#include "Server/Source/model/TICDCompletionGroup.h"

namespace server {
namespace {

// The type must be set before the code is added, because adding it selects the sub-list. The
// returned pointer is valid while the list holds the code.
TICDReasonCodeDetails* Add(TICDReasonCodeList& list, const std::string& ref, const std::string& type,
                           const std::string& code)
{
    auto r = std::make_unique<TICDReasonCodeDetails>();
    r->Reason_Unique_ref = ref;
    r->Reason_Type = type;
    r->Reason_Code = code;
    TICDReasonCodeDetails* raw = r.get();
    list.AddReasonCode(std::move(r));
    return raw;
}

// Types are compared exactly, so the code of type anr joins the main list but not ANRList, and CCT
// is found through the main list. Adding null is ignored, which leaves the count at 4.
TEST(TICDReasonCodeList, SortsCodesIntoTheSubListOfTheirExactType)
{
    TICDReasonCodeList list;
    TICDReasonCodeDetails* anr = Add(list, "RSN000001", "ANR", "BRK");
    TICDReasonCodeDetails* oot = Add(list, "RSN000002", "OOT", "CLS");
    Add(list, "RSN000003", "anr", "brk");
    Add(list, "RSN000004", "CCT", "SALE");
    list.AddReasonCode(nullptr);

    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.ANRList.Count(), 1);
    EXPECT_EQ(list.ANRList.Items(0), anr);
    EXPECT_EQ(list.OOTList.Items(0), oot);
    EXPECT_EQ(list.FindReasonCode("RSN000002"), oot);
    // BRK and brk are both stored, and the exact comparison picks the first.
    EXPECT_EQ(list.FindReasonCodeByCode("BRK"), anr);
    EXPECT_EQ(list.FindReasonCodeByCode("SALE")->Reason_Unique_ref, "RSN000004");
    EXPECT_EQ(list.FindReasonCodeByCode("sale"), nullptr);
}

TEST(TICDReasonCodeList, DeleteTakesTheCodeOutOfBothListsWithoutFreeingIt)
{
    TICDReasonCodeList list;
    TICDReasonCodeDetails* anr = Add(list, "RSN000001", "ANR", "BRK");
    // The result has to be kept. If it were dropped, the code would be freed at once and the later
    // read of anr would touch freed memory.
    std::unique_ptr<TICDReasonCodeDetails> held = list.DeleteReasonCode(anr);
    EXPECT_EQ(held.get(), anr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.ANRList.Count(), 0);
    EXPECT_EQ(anr->Reason_Code, "BRK");  // still alive: the caller frees it
}

// Clearing and destruction each leave their own step value, so each is read before anything else
// can change it.
TEST(TICDReasonCodeList, ClearingAndFreeingKeepTheDiagnosticStepCurrent)
{
    auto list = std::make_unique<TICDReasonCodeList>();
    Add(*list, "RSN000001", "OOT", "CLS");
    list->ClearReasonCodes();
    EXPECT_EQ(DiagnosticStep(), 2069);
    list.reset();
    EXPECT_EQ(DiagnosticStep(), 2064);
}

// A completion group owns its code links; each link is also listed in its
// reason code. Whichever of the two is freed first, the other keeps no
// pointer to it.
TEST(TICDCompletionGroup, CodeLinksAndReasonCodesUnlinkEachOther)
{
    TICDReasonCodeList completionCodes;
    TICDReasonCodeDetails* sale = Add(completionCodes, "RSN000010", "CCT", "SALE");
    // Builds a group with one link to the shared code. The group owns the link under the reason
    // reference, while the code lists it under the group reference, which lets two groups appear
    // side by side in sale.
    auto makeGroup = [&](const std::string& ref) {
        auto g = std::make_unique<TICDCompletionGroup>();
        g->Completion_Unique_Ref = ref;
        auto link = std::make_unique<TICDCompletionGroupCode>();
        link->Reason_Unique_Ref = "RSN000010";
        link->Completion_Unique_Ref = ref;
        link->Group = g.get();
        link->ReasonCode = sale;
        sale->CompletionGroups.AddOrReplaceObject(ref, link.get());
        g->Codes.AddOrReplaceObject("RSN000010", std::move(link));
        return g;
    };
    auto g1 = makeGroup("CGU000001");
    auto g2 = makeGroup("CGU000002");
    ASSERT_EQ(sale->CompletionGroups.Count(), 2);

    // Freeing the group frees its link, which takes itself out of the code's list, so the count
    // falls from 2 to 1 and the second group's link stays.
    g1.reset();
    EXPECT_EQ(sale->CompletionGroups.Count(), 1);
    EXPECT_EQ(sale->CompletionGroups.FindObject("CGU000002"), g2->Codes.FindObject("RSN000010"));

    // This frees sale, which must not be used from here on. The link in g2 survives with its
    // pointer set to null.
    completionCodes.ClearReasonCodes();
    EXPECT_EQ(g2->Codes.FindObject("RSN000010")->ReasonCode, nullptr);
}

}  // namespace
}  // namespace server
