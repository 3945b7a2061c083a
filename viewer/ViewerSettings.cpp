#include "ViewerSettings.h"

#include "FileReplace.h"
#include "SpecialFolder.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <shlobj.h>

namespace viewer_settings {

namespace {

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

std::vector<std::wstring> ParseHiddenNames(const std::string& text)
{
    std::vector<std::wstring> names;
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            inSection = line == kHiddenNamesSection;
        } else if (inSection) {
            names.push_back(FromUtf8(line));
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
    if (const char* call = ReplaceFileWhole(path, path + L".new", FormatHiddenNames(names))) {
        ThrowLastError(call);
    }
}

}  // namespace viewer_settings
