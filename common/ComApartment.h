#pragma once

#include "Win32Error.h"

#include <objbase.h>

// Single-threaded apartment for the current thread. Declare it before every
// ComPtr so that they are released before the apartment goes.
class ComApartment {
public:
    ComApartment()
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ThrowIfFailed(hr, "CoInitializeEx");
        initialized_ = true;  // S_FALSE also has to be balanced
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (initialized_) {
            CoUninitialize();
        }
    }

private:
    bool initialized_ = false;
};
