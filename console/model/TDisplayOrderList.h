// TDisplayOrderList: a search list by text key that also files every object
// in an integer-ordered list by its display sequence (objects of equal
// sequence in the order added). Neither list owns the objects. Main thread
// only.
#pragma once

#include "console/model/TCustomIntSearchList.h"
#include "console/model/TCustomSearchList.h"

#include <cstdint>
#include <string_view>

namespace console {

template <class T>
class TDisplayOrderList : public TCustomSearchList<T> {
public:
    ~TDisplayOrderList() override { Order.Clear(); }

    // Adds to both lists; the index in the text-keyed list.
    int AddOrdered(std::string_view key, int32_t sequence, T* object)
    {
        Order.AddObject(sequence, object);
        this->AddObject(key, object);
        return this->IndexOfObject(object);
    }
    // Removes the entry from both lists (the integer entry found by object).
    void Delete(int index) override
    {
        T* object = this->GetObject(index);
        const int at = Order.IndexOfObject(object);
        if (at >= 0) Order.Delete(at);
        TCustomSearchList<T>::Delete(index);
    }

    // The objects by display sequence.
    TCustomIntSearchList<T> Order;
};

}  // namespace console
