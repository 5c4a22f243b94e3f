/*
 * Keeps the section widths of a list header within their limits and shares out the room when one
 * is resized. Width changes go through SetWidth and SetMaxWidth, which hold each width between its
 * minimum and maximum. The order matters: a section's left edge is the sum of the widths before
 * it, so maximums are set from left to right and the last section is fitted at the end.
 */
#include "console/events/HeaderSections.h"

#include "console/model/TRegistryObject.h"

#include <algorithm>

namespace console {

int THeaderSections::Left(int index) const
{
    // An index past the end gives the total width, whereas Width and Right throw for it.
    int left = 0;
    for (int i = 0; i < index && i < Count(); ++i) left += Sections[static_cast<size_t>(i)].Width;
    return left;
}

void THeaderSections::SetWidth(int index, int width)
{
    THeaderSection& s = Sections.at(static_cast<size_t>(index));
    // std::clamp needs an upper bound not below the lower one, and the fields are public, so the
    // maximum is raised to the minimum here too.
    s.Width = std::clamp(width, s.MinWidth, std::max(s.MinWidth, s.MaxWidth));
}

void THeaderSections::SetMaxWidth(int index, int maxWidth)
{
    THeaderSection& s = Sections.at(static_cast<size_t>(index));
    s.MaxWidth = std::max(maxWidth, s.MinWidth);
    // Applying the width again narrows a section that now exceeds its maximum; a higher maximum
    // alone widens nothing.
    SetWidth(index, s.Width);
}

bool GP_SetupLastHeaderColWidth(int available, THeaderSections& header)
{
    const int last = header.Count() - 1;
    if (last < 0) return false;
    const int before = header.Width(last);
    header.SetWidth(last, available - header.Left(last) - 4);
    return header.Width(last) != before;
}

bool GP_SetupMaximumColumnSizes(int available, THeaderSections& header, bool fitLast)
{
    const int count = header.Count();
    for (int i = 1; i < count; ++i) {
        // For 4 sections, 400 available and section 1 starting at 100, the maximum is 400 + 20 -
        // 100 - 80 + 16 = 256: the 300 left, less 20 for each of the two later sections and 4 for
        // the edge.
        if (i == count - 1)
            header.SetMaxWidth(i, available - header.Left(i) - 4);
        else
            header.SetMaxWidth(i, available + i * 20 - header.Left(i) - count * 20 + 16);
    }
    return fitLast && GP_SetupLastHeaderColWidth(available, header);
}

namespace {

// Gives the section a width, raising its maximum first when it is too low.
void Grow(THeaderSections& header, int index, int width)
{
    if (header.Sections[static_cast<size_t>(index)].MaxWidth < width) header.SetMaxWidth(index, width);
    header.SetWidth(index, width);
}

}  // namespace

bool GP_HeaderControlSectionTrack(int available, int headerWidth, THeaderSections& header, THeaderTrack state,
                                  int newWidth, int section)
{
    const int count = header.Count();
    const int last = count - 1;
    if (section < 1 || section > last) return false;
    if (state == THeaderTrack::Begin) {
        if (section == last) header.SetMaxWidth(last, headerWidth - header.Left(last));
        return false;
    }
    if (state != THeaderTrack::End || newWidth == header.Width(section)) return false;
    header.SetWidth(section, newWidth);
    GP_SetupMaximumColumnSizes(available, header, false);
    if (section == last) {
        // The free width goes to the sections between the first and the last.
        if (count > 2) {
            // The share is added to each middle width and is negative when the last section grew.
            // In a 400 wide header, narrowing the last of four 100 wide sections to 60 frees 40,
            // so both middle ones become 120.
            const int share = (headerWidth - header.Right(section)) / (count - 2);
            for (int i = 1; i <= count - 2; ++i) Grow(header, i, header.Width(i) + share);
        }
    } else {
        // Here the share replaces the widths: widening section 1 of the same header to 150 leaves
        // 150, so the two after it get 75 each. The divisor is at least 1 because the section is
        // not the last.
        const int share = (headerWidth - header.Right(section)) / (count - section - 1);
        for (int i = section + 1; i < count; ++i) Grow(header, i, share);
    }
    // The last section also absorbs what the integer division left over.
    const int rest = headerWidth - header.Left(last);
    if (header.Sections[static_cast<size_t>(last)].MaxWidth < rest) header.SetMaxWidth(last, rest);
    header.SetWidth(last, rest);
    return true;
}

void StoreHeaderWidths(TRegistryObject& s, int listKind, const THeaderSections& header)
{
    // Only the sections the header has: a missing one keeps its setting.
    const auto store = [&](int i, int32_t& setting) {
        if (i < header.Count()) setting = header.Width(i);
    };
    if (listKind == 5) {
        store(1, s.SpeedDialPhoneNumberColumnWidth);
        store(2, s.SpeedDialNameColumnWidth);
        store(3, s.SpeedDialCompanyColumnWidth);
    } else if (listKind == 6) {
        store(1, s.HeldForColumnWidth);
        store(2, s.HeldTimeColumnWidth);
        store(3, s.HeldCallFromColumnWidth);
        store(4, s.HeldStatusColumnWidth);
    }
}

TSectionTextBox HeaderSectionTextBox(int index, const std::string& text, int left, int top, int right, int bottom,
                                     int pictureWidth)
{
    TSectionTextBox box;
    box.Left = left + (index == 0 && text.size() >= 5 ? 2 : 4);
    box.Top = top + 1;
    box.Bottom = bottom;
    if (pictureWidth <= 0) {
        box.Right = right - 2;
    } else {
        box.Right = right - pictureWidth;
        box.PictureLeft = box.Right;
    }
    return box;
}

bool HeaderDefaultCursorAt(const THeaderSections& header, int x)
{
    // The count is tested first because Right(1) throws without a second section.
    return header.Count() > 1 && x > header.Right(1) - 7;
}

}  // namespace console
