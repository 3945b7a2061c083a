/*
 * Turns the list of hidden names into sectioned text and back, and moves that text to and from
 * disk. Loading reads the bytes, drops a byte order mark, decodes, splits into trimmed lines and
 * keeps those under the right heading; a failed read ends as an empty list. Saving formats
 * everything first, then replaces the file in one call.
 */
#include "ViewerSettings.h"

#include "FileReplace.h"
#include "SpecialFolder.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <shlobj.h>

#include <algorithm>

namespace viewer_settings {

namespace {

// Also the section's name in ParseHiddenNames.
constexpr char kHiddenNamesSection[] = "[HiddenNames]";
// A settings file this size is no settings file of ours.
constexpr DWORD kLargestFile = 1 << 20;

std::string ReadSmallFile(const std::wstring& path)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return {};
    }
    std::string text(kLargestFile, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), kLargestFile, &read, nullptr)) {
        return {};
    }
    // Cuts the zero padding left after the bytes actually read, so an empty file gives an empty
    // string.
    text.resize(read);
    return text;
}

}  // namespace

std::wstring SettingsPath()
{
    return GetSpecialFolder(CSIDL_APPDATA) + L"\\VigiloView.ini";
}

std::string FormatHiddenNames(const std::vector<std::wstring>& names)
{
    std::string text = std::string(kHiddenNamesSection) + "\r\n";
    for (const std::wstring& name : names) {
        text += ToUtf8(name) + "\r\n";
    }
    return text;
}

std::vector<std::wstring> Lines(std::wstring_view text)
{
    std::vector<std::wstring> lines;
    while (!text.empty()) {
        // With no newline left, find returns npos and min takes the rest. For "a\r\nb", end is 2,
        // then 1, and the second pass empties the view.
        const std::size_t end = std::min(text.find(L'\n'), text.size());
        std::wstring_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t first = line.find_first_not_of(L" \t\r");
        if (first != std::wstring_view::npos) {
            line = line.substr(first, line.find_last_not_of(L" \t\r") - first + 1);
            lines.emplace_back(line);
        }
    }
    return lines;
}

std::vector<std::wstring> ParseHiddenNames(const std::string& text)
{
    std::vector<std::wstring> names;
    bool inSection = false;
    for (std::wstring& line : Lines(FromUtf8(text))) {
        // Lines leaves out empty lines, so front() is valid here. Any other heading ends the
        // section.
        if (line.front() == L'[') {
            inSection = line == L"[HiddenNames]";
        } else if (inSection) {
            names.push_back(std::move(line));
        }
    }
    return names;
}

std::vector<std::wstring> LoadHiddenNames(const std::wstring& path)
{
    std::string text = ReadSmallFile(path);
    // A byte order mark, should an editor have added one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    return ParseHiddenNames(text);
}

void SaveHiddenNames(const std::wstring& path, const std::vector<std::wstring>& names)
{
    // A non-null result marks failure; another call before the throw could overwrite the last
    // error.
    if (const char* call = ReplaceFileWhole(path, path + L".new", FormatHiddenNames(names))) {
        ThrowLastError(call);
    }
}

}  // namespace viewer_settings
