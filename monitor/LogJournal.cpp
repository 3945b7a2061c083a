#include "LogJournal.h"

#include "PendingFile.h"

#include <iterator>

namespace {

constexpr char kMarkTag = '\x01';

// A journal this large is cut back as soon as the log holds all of it, not
// only when the writer goes idle.
constexpr ULONGLONG kLargeBytes = 256 * 1024;

struct ParsedMark {
    std::uint64_t done = 0;
    LogMark end;
    DWORD owedCut = 0;
};

// Decimal fields after the tag, each ended by a comma, the last by the record's end.
bool ParseMark(std::string_view record, ParsedMark& mark) noexcept
{
    std::uint64_t fields[4] = {};
    std::size_t field = 0;
    bool digits = false;
    for (std::size_t at = 1; at <= record.size(); ++at) {
        const char c = at < record.size() ? record[at] : ',';
        if (c >= '0' && c <= '9') {
            fields[field] = fields[field] * 10 + static_cast<unsigned>(c - '0');
            digits = true;
        } else if (c != ',' || !digits || ++field > std::size(fields)) {
            return false;
        } else {
            digits = false;
        }
    }
    if (field != std::size(fields)) {
        return false;
    }
    mark.done = fields[0];
    mark.end.size = fields[1];
    mark.end.file.index = fields[2];
    mark.owedCut = static_cast<DWORD>(fields[3]);
    return true;
}

void AppendDecimal(std::string& text, std::uint64_t number)
{
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) {
        text += digits[--count];
    }
}

std::string MarkRecord(std::uint64_t done, const LogMark& end, DWORD owedCut)
{
    std::string record(1, kMarkTag);
    for (const std::uint64_t field : {done, end.size, end.file.index, std::uint64_t{owedCut}}) {
        if (record.size() > 1) {
            record += ',';
        }
        AppendDecimal(record, field);
    }
    record += "\r\n";
    return record;
}

bool MoveTo(HANDLE file, ULONGLONG offset) noexcept
{
    const LARGE_INTEGER to{.QuadPart = static_cast<LONGLONG>(offset)};
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

LogJournal::Opened LogJournal::Open(Taken& taken)
{
    taken = {};
    if (path_.empty()) {
        return Opened::No;
    }
    UniqueFileHandle file(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file || !ReadToEnd(file.get(), bytes)) {
        return Opened::No;
    }
    std::vector<std::string>& lines = taken.lines;
    ParsedMark mark;
    bool marked = false;
    std::size_t whole = 0;
    for (std::size_t stop; (stop = bytes.find("\r\n", whole)) != std::string::npos; whole = stop + 2) {
        if (stop == whole || bytes[whole] != kMarkTag) {
            lines.push_back(bytes.substr(whole, stop + 2 - whole));
        } else if (ParseMark(std::string_view(bytes).substr(whole, stop - whole), mark)) {
            marked = true;
        }
    }
    // Only whole records: a piece at the end was never one.
    if (whole < bytes.size() && !(MoveTo(file.get(), whole) && SetEndOfFile(file.get()))) {
        return Opened::No;
    }
    if (!MoveTo(file.get(), whole)) {
        return Opened::No;
    }
    file_ = std::move(file);
    end_ = whole;
    marked_ = marked;
    if (openedBefore_ && lines.size() == next_ - base_) {
        lines.clear();
        return Opened::Same;
    }
    openedBefore_ = true;
    base_ = next_;
    next_ = base_ + lines.size();
    const std::size_t done = marked ? static_cast<std::size_t>(std::min<std::uint64_t>(mark.done, lines.size())) : 0;
    taken.first = base_ + done;
    taken.since = marked ? mark.end : LogMark{};
    taken.owedCut = marked ? mark.owedCut : 0;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(done));
    return Opened::Other;
}

LogJournal::Number LogJournal::Append(std::string_view line) noexcept
{
    if (!file_ || !Write(line)) {
        return kNotKept;
    }
    return next_++;
}

void LogJournal::Record(Number done, const LogMark& end, DWORD owedCut)
{
    if (!file_) {
        return;
    }
    recordedDone_ = done;
    recordedCut_ = owedCut;
    marked_ = Write(MarkRecord(done - base_, end, owedCut));
    if (end_ >= kLargeBytes) {
        CutBack(end);
    }
}

// A kill before the cut leaves lines that the log holds, before the last
// mark; one after it, before the new mark, an empty file.
void LogJournal::CutBack(const LogMark& end)
{
    if (!file_ || !marked_ || recordedDone_ != next_ || recordedCut_ != 0 || base_ == next_) {
        return;
    }
    if (!MoveTo(file_.get(), 0) || !SetEndOfFile(file_.get())) {
        Fail();
        return;
    }
    end_ = 0;
    base_ = next_;
    marked_ = Write(MarkRecord(0, end, 0));
}

bool LogJournal::Write(std::string_view record) noexcept
{
    DWORD written = 0;
    if (!WriteFile(file_.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr)
        || written != record.size()) {
        Fail();
        return false;
    }
    end_ += written;
    return true;
}

// A full local disk, say: what the failed write left is taken back, so that
// the next record starts on a line of its own; the file is closed and opened
// again later (which cuts off such a piece too).
void LogJournal::Fail() noexcept
{
    if (MoveTo(file_.get(), end_)) {
        SetEndOfFile(file_.get());
    }
    file_.reset();
}
