/*
 * Turns one event into a WMI object: a Win32_Process instance wrapped in an outer object that
 * carries the event class and refers to the instance as TargetInstance. Values taken from the
 * event are first built as VARIANTs from its optional fields, then swapped for a typed value if
 * the event lists that property as retyped. A PropertyList owns the VARIANTs until the finished
 * object takes them, so an allocation failure halfway frees what was already built.
 */
#include "StandinProcessEvent.h"

#include "PropertyObject.h"

#include <oleauto.h>

#include <variant>

namespace {

VARIANT OfType(VARTYPE type)
{
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = type;
    return value;
}

// Missing text stays VT_NULL, while empty text becomes a zero-length BSTR. The length is passed
// explicitly, so a NUL inside the text does not cut it short. The caller owns the result.
VARIANT TextValue(const std::optional<std::wstring>& text)
{
    VARIANT value = OfType(VT_NULL);
    if (text) {
        BSTR copy = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        V_VT(&value) = VT_BSTR;
        V_BSTR(&value) = copy;
    }
    return value;
}

struct TypedVariant {
    VARIANT operator()(std::monostate) const { return OfType(VT_EMPTY); }
    VARIANT operator()(const std::string& text) const { return TextValue(WideText(text)); }
    // Process ids also come through here, cast from uint32: 4294967295 is stored as -1, the same
    // 32 bits.
    VARIANT operator()(std::int32_t number) const
    {
        VARIANT value = OfType(VT_I4);
        V_I4(&value) = number;
        return value;
    }
    VARIANT operator()(double number) const
    {
        VARIANT value = OfType(VT_R8);
        V_R8(&value) = number;
        return value;
    }
    VARIANT operator()(bool flag) const
    {
        VARIANT value = OfType(VT_BOOL);
        V_BOOL(&value) = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return value;
    }
};

// The value the script gave, or the typed one that replaces it.
VARIANT ValueOf(const StandinProcessEvent& event, script::Property property, VARIANT given)
{
    // The first matching entry wins. The given value is cleared before the typed one is built,
    // because nobody else would free its BSTR.
    for (const auto& retyped : event.retyped) {
        if (retyped.property == property) {
            VariantClear(&given);
            return std::visit(TypedVariant{}, retyped.value);
        }
    }
    return given;
}

// Properties own their VARIANTs; this keeps them owned until the object takes them.
class PropertyList {
public:
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;
    PropertyList() = default;
    ~PropertyList()
    {
        for (auto& property : items_) {
            VariantClear(&property.value);
        }
    }

    // Takes ownership of the value even on failure: if the vector cannot grow, the value is
    // cleared before the exception goes on, so callers never clean up.
    void Add(const wchar_t* name, CIMTYPE type, VARIANT value)
    {
        try {
            items_.push_back({name, type, value});
        } catch (...) {
            VariantClear(&value);
            throw;
        }
    }

    Microsoft::WRL::ComPtr<IWbemClassObject> MakeObject()
    {
        auto object = MakeComObject<IWbemClassObject, PropertyObject>(std::move(items_));
        // VARIANTs copy as plain bytes, so an element left behind here would be freed a second
        // time by the destructor; clearing the moved-from vector rules that out.
        items_.clear();
        return object;
    }

private:
    std::vector<PropertyObject::Property> items_;
};

}  // namespace

Microsoft::WRL::ComPtr<IWbemClassObject> MakeEventObject(const StandinProcessEvent& event)
{
    PropertyList instance;
    instance.Add(L"__CLASS", CIM_STRING, TextValue(L"Win32_Process"));
    using script::Property;
    instance.Add(L"Caption", CIM_STRING, ValueOf(event, Property::Caption, TextValue(event.caption)));
    instance.Add(L"CreationDate", CIM_DATETIME, ValueOf(event, Property::CreationDate, TextValue(event.creationDate)));
    instance.Add(L"CommandLine", CIM_STRING, ValueOf(event, Property::CommandLine, TextValue(event.commandLine)));
    // WMI hands uint32 properties out as VT_I4.
    const VARIANT id
        = event.processId ? TypedVariant{}(static_cast<std::int32_t>(*event.processId)) : OfType(VT_NULL);
    instance.Add(L"ProcessId", CIM_UINT32, ValueOf(event, Property::ProcessId, id));
    const auto target = instance.MakeObject();

    PropertyList outer;
    outer.Add(L"__CLASS", CIM_STRING, ValueOf(event, Property::ClassName, TextValue(event.className)));
    VARIANT targetValue = OfType(VT_UNKNOWN);
    V_UNKNOWN(&targetValue) = target.Get();
    // The VARIANT needs a reference of its own, since clearing it releases one and `target`
    // releases another when it leaves scope.
    target->AddRef();
    outer.Add(L"TargetInstance", CIM_OBJECT, targetValue);
    return outer.MakeObject();
}

std::wstring WideText(const std::string& fieldText)
{
    // wchar_t is 16 bits on Windows, so units are copied one to one and a surrogate pair stays two
    // units.
    const std::u16string units = script::ToUtf16(fieldText);
    return std::wstring(units.begin(), units.end());
}
