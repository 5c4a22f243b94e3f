// What the call-line routines need of a call list box on screen: its lines
// in order (each a TCallDisplayObject or a THeldCallDisplayObject), its
// selection, whether it has the focus, and a repaint of one line. The box
// only holds the lines; the routines that insert a line free it when they
// remove it. The main window's list widgets implement it; TPlainCallListBox
// keeps the lines in memory. Main thread only.
#pragma once

#include "console/model/TCallDisplayObject.h"

#include <string>
#include <vector>

namespace console {

class TCallListBox {
public:
    virtual ~TCallListBox() = default;
    // The component name the log lines give.
    virtual std::string Name() const = 0;
    virtual int Count() const = 0;
    virtual TBaseCallDisplayObject* Line(int index) const = 0;
    // index == Count() appends.
    virtual void Insert(int index, TBaseCallDisplayObject* line) = 0;
    // Takes the line out (not freed).
    virtual void Remove(int index) = 0;
    // -1 when no line is selected.
    virtual int Selected() const = 0;
    virtual void Select(int index) = 0;
    virtual bool Focused() const = 0;
    virtual void Repaint(int index) = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // Hold back the box's selection notice while its lines change under a
    // call list's lock, and send one (when the selection moved) at the
    // outermost release: the window's handlers of the notice read the
    // queued calls, whose lock comes before the call lists' locks. Nested
    // holds are counted.
    virtual void HoldNotices() {}
    virtual void ReleaseNotices() {}
};

// Holds a box's notices for a scope. Declared before the lock guard it
// outlives, so the notice goes out after the lock is let go.
class THeldNotices {
public:
    explicit THeldNotices(TCallListBox& box) : box_(box) { box_.HoldNotices(); }
    ~THeldNotices() { box_.ReleaseNotices(); }
    THeldNotices(const THeldNotices&) = delete;
    THeldNotices& operator=(const THeldNotices&) = delete;

private:
    TCallListBox& box_;
};

class TPlainCallListBox : public TCallListBox {
public:
    explicit TPlainCallListBox(std::string name) : name_(std::move(name)) {}

    std::string Name() const override { return name_; }
    int Count() const override { return static_cast<int>(lines_.size()); }
    TBaseCallDisplayObject* Line(int index) const override
    {
        return index >= 0 && index < Count() ? lines_[static_cast<size_t>(index)] : nullptr;
    }
    void Insert(int index, TBaseCallDisplayObject* line) override
    {
        lines_.insert(lines_.begin() + index, line);
        if (selected_ >= index) ++selected_;
    }
    void Remove(int index) override
    {
        lines_.erase(lines_.begin() + index);
        if (selected_ == index) {
            selected_ = -1;
        } else if (selected_ > index) {
            --selected_;
        }
    }
    int Selected() const override { return selected_; }
    void Select(int index) override { selected_ = index >= 0 && index < Count() ? index : -1; }
    bool Focused() const override { return Focus; }
    void Repaint(int index) override { Repainted.push_back(index); }

    bool Focus = false;
    std::vector<int> Repainted;

private:
    std::string name_;
    std::vector<TBaseCallDisplayObject*> lines_;
    int selected_ = -1;
};

}  // namespace console
