#pragma once

#include "Win32Error.h"

#include <objbase.h>

// A COM apartment for the current thread, single-threaded unless asked,
// left when the guard goes (S_FALSE, already joined, has to be balanced too).
// Declare it before every ComPtr so that they are released before the
// apartment goes.
class ComApartment {
public:
    explicit ComApartment(COINIT model = COINIT_APARTMENTTHREADED)
    {
        ThrowIfFailed(CoInitializeEx(nullptr, model), "CoInitializeEx");
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() { CoUninitialize(); }
};
