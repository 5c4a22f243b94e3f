// TStreamComponent: the base of the components that travel as a binary
// component image: a class name, a component name and the properties that the
// class defines in DefineProperties, each a run of typed values written and
// read by the class itself. The image is, in order: the signature "TPF0", the
// class name, the component name (an unnamed component: the single byte 0),
// each property with data as its name followed by its values, vaNull (end of
// the properties), vaNull (no child components).
//
// A component has no lock and no thread of its own; it is used by one thread
// at a time. It fires no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/protocol/TComponentReader.h"
#include "common/protocol/TComponentWriter.h"

namespace common {

// Collects the properties a component defines: each with its reader, its
// writer and whether it has data to write.
class TComponentFiler {
public:
    using TReadProc = std::function<bool(TComponentReader&)>;
    using TWriteProc = std::function<void(TComponentWriter&)>;

    struct TDefinedProperty {
        std::string Name;
        TReadProc Read;
        TWriteProc Write;
        bool HasData = false;
    };

    void DefineProperty(std::string name, TReadProc read, TWriteProc write, bool hasData);
    const std::vector<TDefinedProperty>& Properties() const { return properties_; }
    const TDefinedProperty* Find(const std::string& name) const;

private:
    std::vector<TDefinedProperty> properties_;
};

class TStreamComponent {
public:
    TStreamComponent() = default;
    TStreamComponent(const TStreamComponent&) = delete;
    TStreamComponent& operator=(const TStreamComponent&) = delete;
    virtual ~TStreamComponent() = default;

    // The class name written into the image.
    virtual const char* ClassName() const = 0;

    // The component name; empty for an unnamed component.
    std::string Name;

protected:
    // Defines the streamed properties; the base defines none.
    virtual void DefineProperties(TComponentFiler& filer);

    friend void WriteComponentImage(const TStreamComponent& component, std::vector<uint8_t>& out);
    friend bool ReadComponentImage(TStreamComponent& component, std::span<const uint8_t> data,
                                   size_t& consumed, std::string& error);
};

// Appends the image of the component to `out`.
void WriteComponentImage(const TStreamComponent& component, std::vector<uint8_t>& out);

// Reads one image from the start of `data` into the component: its name and
// every property found. The class name in the image is not compared with the
// component's own, so that a reader class of another name can read it. On
// success `consumed` is the length of the image (bytes may follow it); on
// failure `error` says what was wrong and where, and the component may hold
// part of the values (read into a fresh component where that matters).
bool ReadComponentImage(TStreamComponent& component, std::span<const uint8_t> data,
                        size_t& consumed, std::string& error);

}  // namespace common
