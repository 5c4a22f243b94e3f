// TQCallColour: the colour the calls of one queue are shown in: its indicator
// colour as stored and its current colour (colours as 0xBBGGRR).
// TQCallColoursList: the colours keyed by queue reference, owned (items and
// all); loaded and saved with the settings. Main thread only.
#pragma once

#include "console/model/TCustomSearchList.h"

#include <cstdint>
#include <string>

namespace console {

class TQCallColour {
public:
    TQCallColour(std::string queueRef, int32_t colour)
        : QueueRef(std::move(queueRef)), IndicatorColour(colour), CurrentColour(colour)
    {
    }
    std::string QueueRef;
    int32_t IndicatorColour = 0;
    int32_t CurrentColour = 0;
};

class TQCallColoursList : public TCustomSearchList<TQCallColour> {
public:
    ~TQCallColoursList() override { ClearAll(); }
    // Takes ownership of the colour.
    int AddColour(TQCallColour* colour) { return AddObject(colour->QueueRef, colour); }
    TQCallColour* Find(std::string_view queueRef) const
    {
        const int index = IndexOf(queueRef);
        return index < 0 ? nullptr : GetObject(index);
    }
    // Frees every colour, last first, and empties the list.
    void ClearAll()
    {
        for (int i = Count() - 1; i >= 0; --i) {
            delete GetObject(i);
            Delete(i);
        }
    }
};

}  // namespace console
