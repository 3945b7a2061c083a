/*
 * Scope-bound owners for two Automation types, neither copyable, so that each string or variant is
 * freed exactly once.
 */
#pragma once

#include <oleauto.h>

#include <string>
#include <utility>

// Owner of a BSTR.
class UniqueBstr {
public:
    // Null text, like a failed allocation, leaves a null BSTR.
    explicit UniqueBstr(const wchar_t* text) : value_(SysAllocString(text)) {}
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    ~UniqueBstr() { SysFreeString(value_); }

    BSTR get() const noexcept { return value_; }

private:
    BSTR value_;
};

// Owner of a VARIANT's contents.
class UniqueVariant {
public:
    UniqueVariant() noexcept { VariantInit(&value_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    ~UniqueVariant() { VariantClear(&value_); }

    // For out-parameters. Nothing held is cleared first, so pass the address only while the
    // variant is empty.
    VARIANT* operator&() noexcept { return &value_; }
    const VARIANT& get() const noexcept { return value_; }

private:
    VARIANT value_;
};
