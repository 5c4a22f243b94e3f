// The sections of the header controls over the held-call and speed-dial
// lists: their widths with a minimum and a maximum each, how the maximums
// follow the room there is, how a section resized by hand shares the free
// width with the others, and where a section's text and picture go. The
// window applies the widths to its header controls and stores them in the
// settings. No screen code here.
#pragma once

#include <string>
#include <vector>

namespace console {

class TRegistryObject;

struct THeaderSection {
    int Width = 0;
    int MinWidth = 0;
    int MaxWidth = 10000;
};

class THeaderSections {
public:
    std::vector<THeaderSection> Sections;

    int Count() const { return static_cast<int>(Sections.size()); }
    int Left(int index) const;
    int Right(int index) const { return Left(index) + Sections.at(static_cast<size_t>(index)).Width; }
    int Width(int index) const { return Sections.at(static_cast<size_t>(index)).Width; }
    // A width is kept between the section's minimum and maximum; a maximum
    // below the minimum becomes the minimum, and the width follows it.
    void SetWidth(int index, int width);
    void SetMaxWidth(int index, int maxWidth);
};

// The maximum widths of sections 1 to the last for the room available: the
// last reaches to 4 pixels before the right edge, each other one leaves 20
// pixels for each section after it. With fitLast the last section then
// takes the rest of the room (GP_SetupLastHeaderColWidth); true when its
// width changed (the list under it is repainted).
bool GP_SetupMaximumColumnSizes(int available, THeaderSections& header, bool fitLast);
bool GP_SetupLastHeaderColWidth(int available, THeaderSections& header);

// A section after the first resized by hand. Begin on the last section:
// its maximum becomes the rest of the header. End with a new width: the
// section takes it, the maximums follow; the free width right of the
// section is shared (resizing the last section: among the middle sections;
// any other: the sections after it each get an equal share), and the last
// section reaches to the header's right edge. True when widths changed
// (they are then stored).
enum class THeaderTrack { Begin, Track, End };
bool GP_HeaderControlSectionTrack(int available, int headerWidth, THeaderSections& header, THeaderTrack state,
                                  int newWidth, int section);

// Stores the widths of a header of list kind 5 (speed dials: sections 1 to
// 3) or 6 (held calls: sections 1 to 4) in the settings.
void StoreHeaderWidths(TRegistryObject& settings, int listKind, const THeaderSections& header);

// Where a section's text is drawn: left inset 4 (2 for the first section
// when its text has five or more characters), top inset 1, right inset 2
// without a picture; with a picture the text ends where the picture starts
// (right edge minus the picture's width).
struct TSectionTextBox {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int PictureLeft = -1;  // -1: no picture
};
TSectionTextBox HeaderSectionTextBox(int index, const std::string& text, int left, int top, int right, int bottom,
                                     int pictureWidth);

// The cursor over a header: the default one right of section 1's right
// edge less 7 pixels, the arrow elsewhere (true: the default).
bool HeaderDefaultCursorAt(const THeaderSections& header, int x);

}  // namespace console
