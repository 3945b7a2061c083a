/*
 * Looks a property up by name and copies out whichever of value, type and flavor the caller asked
 * for; the destructor frees the stored values.
 */
#include "PropertyObject.h"

PropertyObject::~PropertyObject()
{
    for (auto& property : properties_) {
        VariantClear(&property.value);
    }
}

HRESULT PropertyObject::Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor)
{
    return Guarded([&]() -> HRESULT {
        if (name == nullptr || flags != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        for (const auto& property : properties_) {
            // Ordinal and ignoring case; the first match in the list wins.
            if (CompareStringOrdinal(name, -1, property.name.c_str(), -1, TRUE) != CSTR_EQUAL) {
                continue;
            }
            if (value != nullptr) {
                // VariantCopy clears its destination first, so the caller's possibly uninitialised
                // memory must be made empty before it.
                VariantInit(value);
                ThrowIfFailed(VariantCopy(value, const_cast<VARIANT*>(&property.value)), "VariantCopy");
            }
            if (type != nullptr) {
                *type = property.type;
            }
            if (flavor != nullptr) {
                *flavor = property.name.starts_with(L"__") ? WBEM_FLAVOR_ORIGIN_SYSTEM : WBEM_FLAVOR_ORIGIN_LOCAL;
            }
            return WBEM_S_NO_ERROR;
        }
        return WBEM_E_NOT_FOUND;
    });
}
