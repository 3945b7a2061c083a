/*
 * Compares a path with one fixed namespace without allocating, treating both slashes as equal and
 * folding only ASCII letters.
 */
#include "NamespacePath.h"

namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

bool IsLocalCimv2Namespace(std::wstring_view path)
{
    if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
        if (path.size() < 4 || path[2] != L'.' || !IsSlash(path[3])) {
            return false;
        }
        // For \\.\root\cimv2 this drops 4 of 14 characters, leaving the 10 that root\cimv2 has.
        path.remove_prefix(4);
    }
    constexpr std::wstring_view kCimv2 = L"root\\cimv2";
    if (path.size() != kCimv2.size()) {
        return false;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool same = IsSlash(kCimv2[i]) ? IsSlash(path[i]) : AsciiLower(path[i]) == kCimv2[i];
        if (!same) {
            return false;
        }
    }
    return true;
}
