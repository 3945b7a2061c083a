#pragma once

#include <string>
#include <utility>
#include <vector>

// A check as the report names it: a short id that stays the same from
// version to version (what --require names; docs/windows-check.md lists
// them) and the words of its line. Checks of one id may give several lines
// (the lamp is read three times).
struct Check {
    std::wstring id;
    std::wstring name;
};

// Every id a check of this program may give, for --require to refuse a
// misspelt one rather than wait for a line that never comes.
inline constexpr const wchar_t* kCheckIds[] = {L"startup-left", L"zone", L"programs", L"panel-start", L"lamp",
    L"live-region", L"wmi-start", L"wmi-end", L"log-bytes", L"log-earlier", L"tray", L"uia-stop", L"shortcut",
    L"shell-start", L"startup-restore", L"check", L"require"};

// What the check found, as the console shows it and as the report keeps it.
class CheckReport {
public:
    enum class Outcome { Pass, Fail, NotChecked };

    void Fact(const std::wstring& name, const std::wstring& value);
    // A measured figure, "name: value unit" as scripts/bench prints its own,
    // or why it was not measured.
    void Figure(const std::wstring& name, const std::wstring& value);
    // One line per check, printed at once so that a user watching sees where
    // it is.
    void Add(Outcome outcome, const Check& check, const std::wstring& detail);
    void Pass(const Check& check, const std::wstring& detail = {}) { Add(Outcome::Pass, check, detail); }
    void Fail(const Check& check, const std::wstring& detail) { Add(Outcome::Fail, check, detail); }
    void NotChecked(const Check& check, const std::wstring& why) { Add(Outcome::NotChecked, check, why); }

    // Checks that must be answered (PASS or FAIL): one of them NOT CHECKED,
    // or with no line at all, is a FAIL of its own, added by
    // FailUnansweredRequired once the checks have run.
    void Require(std::vector<std::wstring> ids) { required_ = std::move(ids); }
    void FailUnansweredRequired();

    bool AnyFailed() const { return failed_ > 0; }
    std::wstring Summary() const;
    // UTF-8 with a byte-order mark and CR LF, so that Notepad shows it right
    // on every Windows.
    void Write(const std::wstring& path) const;

private:
    std::vector<std::wstring> facts_;
    std::vector<std::wstring> figures_;
    std::vector<std::wstring> checks_;
    std::vector<std::pair<std::wstring, Outcome>> answers_;
    std::vector<std::wstring> required_;
    int passed_ = 0;
    int failed_ = 0;
    int notChecked_ = 0;
};

// Writes a line to the console in UTF-16 (the console shows Japanese whatever
// its code page), or as UTF-8 when the output is redirected to a file or pipe.
void PrintLine(const std::wstring& line);
