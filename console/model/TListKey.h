// TListKey: the key text of a sorted list's pair. A text of up to
// InlineBytes bytes stands in the key itself, a longer one on the heap. It
// holds no pointer into itself, so a list may move its pairs as bytes
// (memmove) when it opens or closes a gap among them: a pair put in the
// middle of a block of a hundred moves those pairs at the cost of one
// memmove instead of one string move each (see TCustomSearchList).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace console {

class TListKey {
public:
    // Most references, numbers and names fit.
    static constexpr size_t InlineBytes = 22;

    TListKey() noexcept { Clear(); }
    TListKey(std::string_view text) { Assign(text); }
    TListKey(const std::string& text) : TListKey(std::string_view(text)) {}
    TListKey(const char* text) : TListKey(std::string_view(text)) {}
    TListKey(const TListKey& other) : TListKey(other.View()) {}
    TListKey(TListKey&& other) noexcept
    {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.Clear();
    }
    TListKey& operator=(const TListKey& other)
    {
        if (this != &other) *this = TListKey(other);
        return *this;
    }
    TListKey& operator=(TListKey&& other) noexcept
    {
        if (this != &other) {
            Release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.Clear();
        }
        return *this;
    }
    TListKey& operator=(std::string_view text) { return *this = TListKey(text); }
    TListKey& operator=(const std::string& text) { return *this = TListKey(std::string_view(text)); }
    ~TListKey() { Release(); }

    const char* data() const { return OnHeap() ? HeapData() : bytes_; }
    size_t size() const { return OnHeap() ? HeapSize() : bytes_[TagByte]; }
    bool empty() const { return size() == 0; }
    std::string_view View() const { return {data(), size()}; }
    operator std::string_view() const { return View(); }
    std::string str() const { return std::string(View()); }

    friend bool operator==(const TListKey& a, const TListKey& b) { return a.View() == b.View(); }
    friend bool operator==(const TListKey& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const TListKey& a, const std::string& b) { return a.View() == b; }
    friend bool operator==(const TListKey& a, const char* b) { return a.View() == b; }

private:
    // The last byte: the inline length, or HeapTag (then the first bytes
    // hold the heap text's pointer and its length).
    static constexpr size_t TagByte = InlineBytes + 1;
    static constexpr char HeapTag = static_cast<char>(0x7f);
    static_assert(InlineBytes < 0x7f, "an inline length never reads as the heap tag");

    bool OnHeap() const { return bytes_[TagByte] == HeapTag; }
    char* HeapData() const
    {
        char* text = nullptr;
        std::memcpy(&text, bytes_, sizeof text);
        return text;
    }
    size_t HeapSize() const
    {
        size_t n = 0;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }
    void Clear() noexcept
    {
        bytes_[0] = 0;
        bytes_[TagByte] = 0;
    }
    void Release() noexcept
    {
        if (OnHeap()) delete[] HeapData();
        Clear();
    }
    void Assign(std::string_view text)
    {
        if (text.size() <= InlineBytes) {
            if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
            bytes_[text.size()] = 0;
            bytes_[TagByte] = static_cast<char>(text.size());
            return;
        }
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = 0;
        const size_t n = text.size();
        std::memcpy(bytes_, &copy, sizeof copy);
        std::memcpy(bytes_ + sizeof(char*), &n, sizeof n);
        bytes_[TagByte] = HeapTag;
    }

    char bytes_[InlineBytes + 2];
};

static_assert(sizeof(TListKey) == 24);

// Moving pairs that hold TListKeys (and otherwise plain values: pointers,
// numbers, bytes) as bytes: the gap a move leaves holds copies of pairs that
// live on elsewhere, so it is written over without being destroyed.
namespace list_relocation {

// Puts `value` at `at`, the pairs from there on moved up by one.
template <class V>
void Insert(std::vector<V>& values, size_t at, V&& value)
{
    values.emplace_back();
    V* base = values.data();
    std::memmove(static_cast<void*>(base + at + 1), static_cast<const void*>(base + at),
                 (values.size() - 1 - at) * sizeof(V));
    ::new (static_cast<void*>(base + at)) V(std::move(value));
}

// Removes the pair at `at`, the pairs after it moved down by one.
template <class V>
void Erase(std::vector<V>& values, size_t at)
{
    V* base = values.data();
    base[at].~V();
    std::memmove(static_cast<void*>(base + at), static_cast<const void*>(base + at + 1),
                 (values.size() - 1 - at) * sizeof(V));
    // The last place holds a copy of the pair now one below it.
    ::new (static_cast<void*>(base + values.size() - 1)) V();
    values.pop_back();
}

// Moves `count` pairs from `from` to `to` (ranges may overlap); the places
// left behind hold copies and are only written over afterwards.
template <class V>
void Move(V* to, V* from, size_t count)
{
    if (count != 0) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(V));
}

}  // namespace list_relocation

}  // namespace console
