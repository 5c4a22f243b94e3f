/*
 * Turns a component into an image and back through a list of named properties, each with a read
 * and a write callback. Both directions build a fresh TComponentFiler and let the component's
 * DefineProperties fill it; the callbacks may capture the component, so the filer must not outlive
 * it. Writing follows the order of definition, while reading looks each property up by name.
 */
#include "common/protocol/TStreamComponent.h"

#include <utility>

namespace common {

void TComponentFiler::DefineProperty(std::string name, TReadProc read, TWriteProc write, bool hasData)
{
    properties_.push_back(TDefinedProperty{std::move(name), std::move(read), std::move(write), hasData});
}

const TComponentFiler::TDefinedProperty* TComponentFiler::Find(const std::string& name) const
{
    for (const auto& p : properties_) {
        if (p.Name == name) return &p;
    }
    return nullptr;
}

void TStreamComponent::DefineProperties(TComponentFiler&) {}

void WriteComponentImage(const TStreamComponent& component, std::vector<uint8_t>& out)
{
    TComponentFiler filer;
    // Defining the properties changes nothing; only their readers would.
    const_cast<TStreamComponent&>(component).DefineProperties(filer);

    TComponentWriter writer(out);
    writer.WriteSignature();
    writer.WriteStr(component.ClassName());
    writer.WriteStr(component.Name);
    for (const auto& p : filer.Properties()) {
        // A property without data or a writer is left out entirely, name included.
        if (!p.HasData || !p.Write) continue;
        writer.WriteStr(p.Name);
        p.Write(writer);
    }
    writer.WriteListEnd();  // end of the properties
    writer.WriteListEnd();  // no child components
}

bool ReadComponentImage(TStreamComponent& component, std::span<const uint8_t> data,
                        size_t& consumed, std::string& error)
{
    consumed = 0;
    error.clear();

    TComponentFiler filer;
    component.DefineProperties(filer);

    TComponentReader reader(data);
    std::string className, name;
    if (reader.ReadSignature() && reader.ReadStr(className) && reader.ReadStr(name)) {
        // At the end of the data EndOfList is false, so the next ReadStr fails and the loop ends
        // with an error.
        while (reader.Ok() && !reader.EndOfList()) {
            std::string propName;
            if (!reader.ReadStr(propName)) break;
            const auto* p = filer.Find(propName);
            if (p == nullptr || !p->Read) {
                // A value has no overall length in the image, so an unknown property cannot be
                // skipped.
                reader.Fail("unknown property \"" + propName + "\" of " + className);
                break;
            }
            // A callback may return false without recording a reason; this turns that into a
            // stored failure.
            if (!p->Read(reader) && reader.Ok()) reader.Fail("property \"" + propName + "\" not read");
        }
        reader.ReadListEnd();  // end of the properties
        reader.ReadListEnd();  // child components are never streamed: their list is empty
    }
    if (!reader.Ok()) {
        error = reader.Error();
        return false;
    }
    // Name and consumed are set only on success, but properties read before a failure have already
    // changed the component.
    component.Name = name;
    consumed = reader.Position();
    return true;
}

}  // namespace common
