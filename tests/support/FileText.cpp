/*
 * Reads and appends bytes through Win32 files and picks out the journal lines that its last mark
 * does not cover. Reading keeps quiet about failures and returns what it got, while appending and
 * making a path raise.
 */
#include "FileText.h"

#include "UniqueHandle.h"
#include "Win32Error.h"

#include <vector>

std::string ReadFileText(const std::wstring& path)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, which ends the loop.
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        text.append(buffer, read);
    }
    return text;
}

void AppendFileText(const std::wstring& path, const std::string& text)
{
    // With append access alone, each write goes to the current end of the file, even when others
    // have added to it meanwhile.
    const UniqueFileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
    DWORD written = 0;
    CheckWin32(WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr), "WriteFile");
}

std::wstring TempPathFor(const std::wstring& name)
{
    wchar_t temp[MAX_PATH + 1] = {};
    CheckWin32(GetTempPathW(MAX_PATH + 1, temp), "GetTempPathW");
    return std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
}

std::string LinesPastTheLastMark(const std::string& journal)
{
    std::vector<std::string> lines;
    size_t done = 0;
    // A tail without its CR LF is passed over as not yet complete.
    for (size_t start = 0, end; (end = journal.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (journal[start] == '\x01') {
            // Later marks replace earlier ones, and marks are not counted as lines. For A, B, a
            // mark of 2, then C, the result is C.
            done = std::stoul(journal.substr(start + 1, journal.find(',', start) - start - 1));
        } else {
            lines.push_back(journal.substr(start, end + 2 - start));
        }
    }
    std::string past;
    for (size_t i = done; i < lines.size(); ++i) {
        past += lines[i];
    }
    return past;
}
