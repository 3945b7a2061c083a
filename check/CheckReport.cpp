/*
 * Collects a run's facts, figures and check results, printing each as it comes and keeping it for
 * the report file. Outcomes are also stored by id, apart from the printed text, so that required
 * ids can be matched against them at the end. That matching adds a failure of its own, so it has
 * to run after the last check and before the summary or the file is made.
 */
#include "CheckReport.h"

#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>


void CheckReport::Fact(const std::wstring& name, const std::wstring& value)
{
    // Kept without the indent, which the console and the file each add for themselves.
    facts_.push_back(name + L": " + value);
    PrintLine(L"  " + facts_.back());
}

void CheckReport::Figure(const std::wstring& name, const std::wstring& value)
{
    figures_.push_back(name + L": " + value);
    PrintLine(L"  " + figures_.back());
}

void CheckReport::Add(Outcome outcome, const Check& check, const std::wstring& detail)
{
    answers_.emplace_back(check.id, outcome);
    std::wstring line;
    switch (outcome) {
    case Outcome::Pass:
        line = L"PASS  " + check.name;
        ++passed_;
        break;
    case Outcome::Fail:
        line = L"FAIL  " + check.name;
        ++failed_;
        break;
    case Outcome::NotChecked:
        line = L"NOT CHECKED  " + check.name;
        ++notChecked_;
        break;
    }
    if (!detail.empty()) {
        line += L": " + detail;
    }
    checks_.push_back(line);
    PrintLine(line);
}

// One NOT CHECKED outweighs other answers of the same id, while a FAIL counts as answered. With
// lamp and tray required, a lamp that gave PASS and NOT CHECKED and no tray line give "lamp (NOT
// CHECKED), tray (no line)". All go into one FAIL, added after the loop because Add appends to the
// list being read.
void CheckReport::FailUnansweredRequired()
{
    std::wstring unanswered;
    for (const std::wstring& id : required_) {
        bool answered = false;
        bool notChecked = false;
        for (const auto& [answerId, outcome] : answers_) {
            if (answerId == id) {
                answered = true;
                notChecked = notChecked || outcome == Outcome::NotChecked;
            }
        }
        if (!answered || notChecked) {
            unanswered += (unanswered.empty() ? L"" : L", ") + id + (answered ? L" (NOT CHECKED)" : L" (no line)");
        }
    }
    if (!unanswered.empty()) {
        Fail({L"require", L"every check --require names is answered"}, unanswered);
    }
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
    // The mark is already in UTF-8 bytes, so it is joined after the conversion.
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
    // Fails when the output is not a console, which is how redirection is noticed; the same line
    // then goes out as bytes.
    if (WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return;
    }
    const std::string bytes = ToUtf8(text);
    WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
