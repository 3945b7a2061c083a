#pragma once

#include "Win32Error.h"

#include <objbase.h>

// Single-threaded apartment for the current thread, left when the guard goes
// (S_FALSE, already joined, has to be balanced too). Declare it before every
// ComPtr so that they are released before the apartment goes.
class ComApartment {
public:
    ComApartment() { ThrowIfFailed(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx"); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() { CoUninitialize(); }
};
