#include "LogJournal.h"

#include <charconv>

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

bool ParseMark(std::string_view record, ParsedMark& mark)
{
    std::uint64_t fields[4] = {};
    const char* at = record.data() + 1;
    const char* const last = record.data() + record.size();
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const auto [stop, error] = std::from_chars(at, last, fields[i]);
        if (error != std::errc() || (i + 1 < std::size(fields) ? stop == last || *stop != ',' : stop != last)) {
            return false;
        }
        at = stop + 1;
    }
    mark.done = fields[0];
    mark.end.size = fields[1];
    mark.end.file.index = fields[2];
    mark.owedCut = static_cast<DWORD>(fields[3]);
    return true;
}

std::string MarkRecord(std::uint64_t done, const LogMark& end, DWORD owedCut)
{
    std::string record(1, kMarkTag);
    for (const std::uint64_t field : {done, end.size, end.file.index, std::uint64_t{owedCut}}) {
        if (record.size() > 1) {
            record += ',';
        }
        record += std::to_string(field);
    }
    record += "\r\n";
    return record;
}

bool ReadWhole(HANDLE file, std::string& bytes)
{
    char buffer[1 << 16];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        bytes.append(buffer, read);
    }
}

bool MoveTo(HANDLE file, ULONGLONG offset)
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
    if (!file || !ReadWhole(file.get(), bytes)) {
        return Opened::No;
    }
    std::vector<std::string_view> lines;
    ParsedMark mark;
    bool marked = false;
    std::size_t whole = 0;
    for (std::size_t stop; (stop = bytes.find("\r\n", whole)) != std::string::npos; whole = stop + 2) {
        const std::string_view record(bytes.data() + whole, stop - whole);
        if (record.empty() || record[0] != kMarkTag) {
            lines.emplace_back(bytes.data() + whole, stop + 2 - whole);
        } else if (ParseMark(record, mark)) {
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
        return Opened::Same;
    }
    openedBefore_ = true;
    base_ = next_;
    next_ = base_ + lines.size();
    const std::size_t done = marked ? static_cast<std::size_t>(std::min<std::uint64_t>(mark.done, lines.size())) : 0;
    taken.first = base_ + done;
    taken.since = marked ? mark.end : LogMark{};
    taken.owedCut = marked ? mark.owedCut : 0;
    for (std::size_t i = done; i < lines.size(); ++i) {
        taken.lines.emplace_back(lines[i]);
    }
    return Opened::Other;
}

std::optional<LogJournal::Number> LogJournal::Append(std::string_view line)
{
    if (!file_ || !Write(std::string(line))) {
        return std::nullopt;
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

bool LogJournal::Write(const std::string& record)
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
void LogJournal::Fail()
{
    if (MoveTo(file_.get(), end_)) {
        SetEndOfFile(file_.get());
    }
    file_.reset();
}
