#include "CheckReport.h"

#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>


void CheckReport::Fact(const std::wstring& name, const std::wstring& value)
{
    facts_.push_back(name + L": " + value);
    PrintLine(L"  " + facts_.back());
}

void CheckReport::Figure(const std::wstring& name, const std::wstring& value)
{
    figures_.push_back(name + L": " + value);
    PrintLine(L"  " + figures_.back());
}

void CheckReport::Add(Outcome outcome, const std::wstring& check, const std::wstring& detail)
{
    std::wstring line;
    switch (outcome) {
    case Outcome::Pass:
        line = L"PASS  " + check;
        ++passed_;
        break;
    case Outcome::Fail:
        line = L"FAIL  " + check;
        ++failed_;
        break;
    case Outcome::NotChecked:
        line = L"NOT CHECKED  " + check;
        ++notChecked_;
        break;
    }
    if (!detail.empty()) {
        line += L": " + detail;
    }
    checks_.push_back(line);
    PrintLine(line);
}

std::wstring CheckReport::Summary() const
{
    return std::to_wstring(passed_) + L" passed, " + std::to_wstring(failed_) + L" failed, "
        + std::to_wstring(notChecked_) + L" not checked";
}

void CheckReport::Write(const std::wstring& path) const
{
    std::wstring text = L"VigiloCheck report\r\n\r\nSystem\r\n";
    for (const std::wstring& fact : facts_) {
        text += L"  " + fact + L"\r\n";
    }
    if (!figures_.empty()) {
        text += L"\r\nFigures\r\n";
        for (const std::wstring& figure : figures_) {
            text += L"  " + figure + L"\r\n";
        }
    }
    text += L"\r\nChecks\r\n";
    for (const std::wstring& check : checks_) {
        text += check + L"\r\n";
    }
    text += L"\r\n" + Summary() + L"\r\n";
    const std::string bytes = "\xEF\xBB\xBF" + ToUtf8(text);
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
    DWORD written = 0;
    CheckWin32(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), "WriteFile");
}

void PrintLine(const std::wstring& line)
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::wstring text = line + L"\r\n";
    DWORD written = 0;
    if (WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return;
    }
    const std::string bytes = ToUtf8(text);
    WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
