#pragma once

#include <string>

// The whole file as bytes, read while others may still write it; empty when
// it cannot be opened.
std::string ReadFileText(const std::wstring& path);

// Appends bytes, creating the file when needed; others may read and write it
// meanwhile, as a followed script or a log is.
void AppendFileText(const std::wstring& path, const std::string& text);

// A path in the temporary folder made from the name and this process's id,
// for a test's own files and folders.
std::wstring TempPathFor(const std::wstring& name);
