#pragma once

#include <string>
#include <vector>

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
    void Add(Outcome outcome, const std::wstring& check, const std::wstring& detail);
    void Pass(const std::wstring& check, const std::wstring& detail = {}) { Add(Outcome::Pass, check, detail); }
    void Fail(const std::wstring& check, const std::wstring& detail) { Add(Outcome::Fail, check, detail); }
    void NotChecked(const std::wstring& check, const std::wstring& why) { Add(Outcome::NotChecked, check, why); }

    bool AnyFailed() const { return failed_ > 0; }
    std::wstring Summary() const;
    // UTF-8 with a byte-order mark and CR LF, so that Notepad shows it right
    // on every Windows.
    void Write(const std::wstring& path) const;

private:
    std::vector<std::wstring> facts_;
    std::vector<std::wstring> figures_;
    std::vector<std::wstring> checks_;
    int passed_ = 0;
    int failed_ = 0;
    int notChecked_ = 0;
};

// Writes a line to the console in UTF-16 (the console shows Japanese whatever
// its code page), or as UTF-8 when the output is redirected to a file or pipe.
void PrintLine(const std::wstring& line);
