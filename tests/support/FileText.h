#pragma once

#include <string>

// The whole file as bytes, read while others may still write it; empty when
// it cannot be opened.
std::string ReadFileText(const std::wstring& path);

std::string Utf8(const std::wstring& text);
