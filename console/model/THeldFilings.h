// THeldFilings: a directory list that holds its filings back while the
// directory's writer works (a download slice), to merge them into its
// sorted lists at once. The directory's lock settles every such list before
// the writer lets go, or before the next reader reads (as the list asked),
// so no reader ever sees an index without them.
#pragma once

#include <cstddef>

namespace console {

// The held pairs a list files into one of its indexes at once at most (a
// download's writer files them as they reach it), and the room kept for
// them: no merge keeps the main loop long, and the held pairs never outgrow
// the room kept for them.
inline constexpr size_t HeldShare = 8192;

class THeldFilings {
public:
    // Files every pair held back (nothing when none is).
    virtual void Settle() const = 0;

protected:
    THeldFilings() = default;
    ~THeldFilings() = default;
    THeldFilings(const THeldFilings&) = default;
    THeldFilings& operator=(const THeldFilings&) = default;
};

}  // namespace console
