#pragma once

#include <string>

// The whole file as bytes, read while others may still write it; empty when
// it cannot be opened.
std::string ReadFileText(const std::wstring& path);

// Appends bytes, creating the file when needed; others may read and write it
// meanwhile, as a followed script or a log is.
void AppendFileText(const std::wstring& path, const std::string& text);

// The lines a monitor's journal holds for the log: those past its last mark
// (a record that starts with byte 01, then how many of the journal's lines
// the log holds).
std::string LinesPastTheLastMark(const std::string& journal);

// A path in the temporary folder made from the name and this process's id,
// for a test's own files and folders.
std::wstring TempPathFor(const std::wstring& name);
