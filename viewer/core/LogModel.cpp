#include "LogModel.h"

#include "RowText.h"
#include "Source.h"

#include <algorithm>
#include <bit>
#include <cwctype>
#include <utility>

namespace log_view {
namespace {

// After the first result, the merge is built again at most this often, and
// never more than a third of the time (a fifth while indexing): a burst of blocks or appended lines,
// or a hundred files' older parts coming one by one, cost a few rebuilds.
constexpr auto kViewPace = std::chrono::milliseconds(100);
// While files' older parts are still being indexed, rows are put before
// the tails at most this often: each rebuild of a large merge costs.
constexpr auto kIndexingPace = std::chrono::milliseconds(500);
// The view's worker looks at the files' states this often (a read that has
// not returned shows as Waiting).
constexpr auto kStateLook = std::chrono::milliseconds(250);
// How long the destructor waits for a thread; one stuck in a read that does
// not return is left to end by itself (it holds what it needs).
constexpr auto kThreadStopWait = std::chrono::milliseconds(300);

constexpr int kLineBits = 48;
constexpr std::uint64_t kLineMask = (std::uint64_t{1} << kLineBits) - 1;

// A row: its file and its line, numbered as the file was when the view was built.
using RowRef = std::uint64_t;

constexpr RowRef MakeRef(std::size_t source, std::uint64_t line)
{
    return (std::uint64_t{source} << kLineBits) | line;
}

struct View {
    std::vector<std::shared_ptr<SourceShared>> sources;
    std::vector<std::uint64_t> shifts;
    std::vector<std::uint64_t> generations;
    std::uint64_t filterGeneration = 0;
    bool identity = false;  // one file, every line: row i is line i, no list kept
    std::size_t count = 0;
    // The rows, 32 bits each when every file's number and line fit (half
    // the memory a merge touches), else 64.
    std::vector<RowRef> refs;
    std::vector<std::uint32_t> narrowRefs;
    int narrowLineBits = 0;
    std::pair<LogSeconds, LogSeconds> span{0, 0};
    bool filterDone = true;

    RowRef At(std::size_t index) const
    {
        if (identity) {
            return index;
        }
        if (narrowLineBits == 0) {
            return refs[index];
        }
        const std::uint32_t narrow = narrowRefs[index];
        return MakeRef(narrow >> narrowLineBits, narrow & ((std::uint32_t{1} << narrowLineBits) - 1));
    }
};

struct ActivityRequest {
    LogSeconds from;
    LogSeconds to;
    int buckets;
    bool operator==(const ActivityRequest&) const = default;
};

}  // namespace

struct LogModel::Shared {
    explicit Shared(Threads& threads) : mutexOwner(threads.NewMutex()), wakeOwner(threads.NewCondition()) {}

    std::shared_ptr<FileSystem> fileSystem;
    std::shared_ptr<Threads> threads;
    std::function<void()> changed;

    const std::unique_ptr<Mutex> mutexOwner;
    const std::unique_ptr<Condition> wakeOwner;
    Mutex& mutex = *mutexOwner;
    Condition& wake = *wakeOwner;
    bool stop = false;
    std::optional<std::vector<PathText>> openWanted;
    bool reloadWanted = false;
    Filter filter;
    std::uint64_t filterGeneration = 0;
    std::optional<ActivityRequest> activityWanted;
    bool sourcesChanged = false;
    bool notified = false;
    // For Refresh.
    std::shared_ptr<const View> nextView;
    Update pending;
    std::vector<ActivityBucket> activity;
    bool viewFinished = false;
    // A thread that can be left behind: the destructor waits a bounded time
    // for each, then lets it end by itself (it holds what it uses).
    std::vector<std::shared_ptr<bool>> jobsFinished;

    // The view worker's own.
    std::vector<std::shared_ptr<SourceShared>> sources;

    // The window's thread's own.
    std::shared_ptr<const View> view = std::make_shared<View>();
    std::optional<ActivityRequest> activityAsked;

    // Never once the model is gone: a thread it left behind may still finish a step.
    void Notify(UniqueLock& lock)
    {
        if (notified || stop) {
            return;
        }
        notified = true;
        lock.unlock();
        changed();
        lock.lock();
    }
};

namespace {

using Shared = LogModel::Shared;

std::vector<PathText> ExpandFolders(FileSystem& fileSystem, const std::vector<PathText>& paths)
{
    std::vector<PathText> files;
    for (const auto& path : paths) {
        bool folder = false;
        try {
            folder = fileSystem.IsFolder(path);
            if (folder) {
                auto listed = fileSystem.ListLogs(path);
                std::sort(listed.begin(), listed.end());
                files.insert(files.end(), listed.begin(), listed.end());
            }
        } catch (const FileError&) {
            // A folder that cannot be listed becomes a file that cannot be
            // read: its row in the status says why.
            folder = false;
        }
        if (!folder) {
            files.push_back(path);
        }
    }
    return files;
}

void StopSources(Shared& m)
{
    for (const auto& source : m.sources) {
        std::lock_guard lock(source->mutex);
        source->stop = true;
        source->requests.NotifyAll();
    }
    const auto deadline = std::chrono::steady_clock::now() + kThreadStopWait;
    for (const auto& source : m.sources) {
        UniqueLock lock(source->mutex);
        WaitUntil(source->finishedSignal, lock, deadline, [&] { return source->finished; });
    }
    m.sources.clear();
}

std::shared_ptr<const TextPredicate> MakePredicate(const Filter& filter)
{
    if (filter.text.empty() && filter.hiddenNames.empty()) {
        return nullptr;
    }
    return std::make_shared<const TextPredicate>(TextPredicate{TextMatcher(filter.text), filter.hiddenNames});
}

void OpenSources(const std::shared_ptr<Shared>& m, const std::vector<PathText>& paths, const Filter& filter,
                 std::uint64_t filterGeneration)
{
    StopSources(*m);
    const std::weak_ptr<Shared> weak = m;
    const auto predicate = MakePredicate(filter);
    for (const auto& path : ExpandFolders(*m->fileSystem, paths)) {
        auto source = std::make_shared<SourceShared>(m->fileSystem, *m->threads, path, SourceLabel(path), [weak] {
            if (const auto model = weak.lock()) {
                std::lock_guard lock(model->mutex);
                model->sourcesChanged = true;
                model->wake.NotifyAll();
            }
        });
        source->predicate = predicate;
        source->predicateGeneration = filterGeneration;
        m->sources.push_back(source);
        m->threads->Start([source] { RunSource(source); });
    }
}

// Every file's older part indexed and the filter over every line: the rows
// are final until something changes, so they are built at once, whatever the pace.
bool AllSettled(const std::vector<std::shared_ptr<SourceShared>>& sources, const Filter& filter,
                std::uint64_t filterGeneration)
{
    const bool textFilter = !filter.text.empty() || !filter.hiddenNames.empty();
    for (const auto& source : sources) {
        std::lock_guard lock(source->mutex);
        if (source->headPending
            || (textFilter && (source->matchGeneration != filterGeneration || source->scannedFrom != 0))) {
            return false;
        }
    }
    return true;
}

bool PassesAll(const Filter& filter)
{
    return filter.text.empty() && filter.hiddenNames.empty() && filter.kinds == 0x1F
        && filter.from == std::numeric_limits<LogSeconds>::min() && filter.to == std::numeric_limits<LogSeconds>::max()
        && std::find(filter.hiddenSources.begin(), filter.hiddenSources.end(), true) == filter.hiddenSources.end();
}

// The rows that pass the filter, every file's lines in their own order,
// merged by time (a k-way merge; equal times keep the files' order).
std::shared_ptr<View> BuildView(const std::vector<std::shared_ptr<SourceShared>>& sources, const Filter& filter,
                                std::uint64_t filterGeneration)
{
    auto view = std::make_shared<View>();
    view->sources = sources;
    view->filterGeneration = filterGeneration;
    const bool textFilter = !filter.text.empty() || !filter.hiddenNames.empty();
    // Consecutive passing lines of one file with one time are merged as
    // one run: a file's lines mostly come several to a second, and each
    // (time, line) pair kept would be one more page of memory touched per
    // 512 lines, which costs more than the merge itself.
    struct Run {
        std::int32_t time;
        std::uint32_t first;
        std::uint32_t count;
    };
    // Every file's runs in one block, reserved for the most there can be:
    // only the pages used are ever touched, and none is copied as it grows.
    std::size_t most = 0;
    for (const auto& source : sources) {
        std::lock_guard lock(source->mutex);
        most += source->lines.size();
    }
    std::vector<Run> runs;
    runs.reserve(most);
    std::vector<std::pair<std::size_t, std::size_t>> ranges(sources.size());  // each file's runs
    std::size_t total = 0;
    std::size_t lastLine = 0;
    bool anyTime = false;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        SourceShared& source = *sources[s];
        std::lock_guard lock(source.mutex);
        view->shifts.push_back(source.shift);
        view->generations.push_back(source.generation);
        if (source.anyTime) {
            view->span.first = anyTime ? std::min<LogSeconds>(view->span.first, source.firstTime) : source.firstTime;
            view->span.second = anyTime ? std::max<LogSeconds>(view->span.second, source.lastTime) : source.lastTime;
            anyTime = true;
        }
        const bool matchesKnown = !textFilter || source.matchGeneration == filterGeneration;
        view->filterDone = view->filterDone && matchesKnown && (!textFilter || source.scannedFrom == 0)
            && !source.headPending;
        if (sources.size() == 1 && PassesAll(filter)) {
            view->identity = true;
            view->count = source.lines.size();
            return view;
        }
        const bool hidden = s < filter.hiddenSources.size() && filter.hiddenSources[s];
        if (hidden || !matchesKnown) {
            continue;
        }
        const std::size_t begin = runs.size();
        for (std::size_t i = textFilter ? source.scannedFrom : 0; i < source.lines.size(); ++i) {
            const IndexedLine& line = source.lines[i];
            if (((filter.kinds >> static_cast<int>(line.kind)) & 1) == 0 || line.time < filter.from
                || line.time >= filter.to || (textFilter && !source.Matches(i))) {
                continue;
            }
            if (runs.size() > begin && runs.back().time == line.time && runs.back().first + runs.back().count == i) {
                ++runs.back().count;
            } else {
                runs.push_back({line.time, static_cast<std::uint32_t>(i), 1});
            }
            ++total;
            lastLine = std::max(lastLine, i);
        }
        ranges[s] = {begin, runs.size()};
    }
    const int sourceBits = std::bit_width(sources.size());
    if (sourceBits < 32 && static_cast<int>(std::bit_width(lastLine)) <= 32 - sourceBits) {
        view->narrowLineBits = 32 - sourceBits;
        view->narrowRefs.reserve(total);
    } else {
        view->refs.reserve(total);
    }
    const auto add = [&](std::uint32_t source, std::uint32_t line) {
        if (view->narrowLineBits != 0) {
            view->narrowRefs.push_back((source << view->narrowLineBits) | line);
        } else {
            view->refs.push_back(MakeRef(source, line));
        }
    };
    // A k-way merge over the files' next runs: a min-heap whose top is
    // replaced in place, the run taken while it comes before the next
    // file's (equal times in the files' order).
    struct Head {
        std::int32_t time;
        std::uint32_t source;
        std::size_t next;  // its run in `runs`
        std::size_t end;
        bool operator<(const Head& other) const
        {
            return time != other.time ? time < other.time : source < other.source;
        }
    };
    std::vector<Head> heap;
    for (std::size_t s = 0; s < ranges.size(); ++s) {
        if (ranges[s].first < ranges[s].second) {
            heap.push_back({runs[ranges[s].first].time, static_cast<std::uint32_t>(s), ranges[s].first, ranges[s].second});
        }
    }
    const auto later = [](const Head& a, const Head& b) { return b < a; };
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        Head& top = heap[0];
        const Head* const second = heap.size() > 2 ? (heap[2] < heap[1] ? &heap[2] : &heap[1])
            : heap.size() == 2                      ? &heap[1]
                                                    : nullptr;
        do {
            const Run& run = runs[top.next];
            for (std::uint32_t k = 0; k < run.count; ++k) {
                add(top.source, run.first + k);
            }
            if (++top.next == top.end) {
                break;
            }
            top.time = runs[top.next].time;
        } while (second == nullptr || top < *second);
        if (top.next == top.end) {
            heap[0] = heap.back();
            heap.pop_back();
        }
        for (std::size_t at = 0;;) {
            std::size_t child = 2 * at + 1;
            if (child >= heap.size()) {
                break;
            }
            if (child + 1 < heap.size() && heap[child + 1] < heap[child]) {
                ++child;
            }
            if (!(heap[child] < heap[at])) {
                break;
            }
            std::swap(heap[at], heap[child]);
            at = child;
        }
    }
    view->count = total;
    return view;
}

// How the rows of `next` relate to those of `previous`: the same rows with
// some put before and some after, or new altogether.
Update Compare(const View& previous, const View& next)
{
    Update update;
    update.rowsChanged = true;
    if (previous.sources != next.sources || previous.filterGeneration != next.filterGeneration
        || previous.generations != next.generations || previous.identity != next.identity) {
        update.reset = true;
        return update;
    }
    if (previous.count == 0) {
        update.appended = next.count;  // the first rows come at the end, where a follow stays
        return update;
    }
    std::vector<std::uint64_t> moved(next.sources.size());
    for (std::size_t s = 0; s < moved.size(); ++s) {
        moved[s] = next.shifts[s] - previous.shifts[s];
    }
    if (next.identity) {
        if (previous.count + moved[0] > next.count) {
            update.reset = true;
            return update;
        }
        update.insertedBefore = moved[0];
        update.appended = next.count - previous.count - moved[0];
        return update;
    }
    const auto old = [&](std::size_t i) {
        const RowRef ref = previous.At(i);
        return ref + moved[ref >> kLineBits];
    };
    const auto fitsAt = [&](std::size_t at) {
        if (at + previous.count > next.count) {
            return false;
        }
        for (std::size_t i = 0; i < previous.count; ++i) {
            if (next.At(at + i) != old(i)) {
                return false;
            }
        }
        return true;
    };
    std::vector<std::size_t> candidates = {next.count >= previous.count ? next.count - previous.count : 0, 0};
    if (previous.count > 0 && next.sources.size() == 1) {
        // One file's rows are in its order: where the old first row is now.
        std::size_t low = 0;
        for (std::size_t high = next.count; low < high;) {
            const std::size_t middle = low + (high - low) / 2;
            if (next.At(middle) < old(0)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        candidates.push_back(low);
    }
    for (const std::size_t at : candidates) {
        if (fitsAt(at)) {
            update.insertedBefore = at;
            update.appended = next.count - previous.count - at;
            return update;
        }
    }
    update.reset = true;
    return update;
}

void Accumulate(Update& into, const Update& more)
{
    if (more.reset) {
        into.reset = true;
        into.insertedBefore = 0;
        into.appended = 0;
    } else if (!into.reset) {
        into.insertedBefore += more.insertedBefore;
        into.appended += more.appended;
    }
    into.rowsChanged = into.rowsChanged || more.rowsChanged;
    into.sourcesChanged = into.sourcesChanged || more.sourcesChanged;
    into.activityChanged = into.activityChanged || more.activityChanged;
}

struct RowPlace {
    SourceShared* source;
    std::size_t index;  // in source->lines; valid under its mutex
};

// Where a row's line is now, or nothing when its file was read anew since.
std::optional<std::size_t> LineNow(const View& view, const SourceShared& source, RowRef ref)
{
    const std::size_t s = ref >> kLineBits;
    if (source.generation != view.generations[s]) {
        return std::nullopt;
    }
    const std::size_t index = (ref & kLineMask) + (source.shift - view.shifts[s]);
    if (index >= source.lines.size()) {
        return std::nullopt;
    }
    return index;
}

Row MakeRow(const SourceShared& source, std::size_t index, std::uint32_t sourceIndex)
{
    const IndexedLine& line = source.lines[index];
    Row row;
    row.kind = line.kind;
    row.time = line.time;
    row.source = sourceIndex;
    row.lifetime = line.lifetime;
    if (line.lifetime == Lifetime::Paired) {
        const LogSeconds other = source.lines[index + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(line.partner))].time;
        row.duration = line.partner > 0 ? other - line.time : line.time - other;
    }
    return row;
}

// Activity of the rows: starts per bucket, and processes alive in each.
std::vector<ActivityBucket> ComputeActivity(const View& view, const ActivityRequest& request)
{
    const int count = std::max(request.buckets, 1);
    const LogSeconds width = std::max<LogSeconds>((request.to - request.from + count - 1) / count, 1);
    std::vector<ActivityBucket> buckets(static_cast<std::size_t>(count));
    std::vector<std::int64_t> alive(buckets.size() + 1);
    for (int b = 0; b < count; ++b) {
        buckets[static_cast<std::size_t>(b)].start = request.from + b * width;
    }
    const auto bucketOf = [&](LogSeconds time) {
        return static_cast<std::size_t>(std::clamp<LogSeconds>((time - request.from) / width, 0, count - 1));
    };
    const auto addAlive = [&](LogSeconds from, LogSeconds to) {
        if (to < request.from || from >= request.to) {
            return;
        }
        alive[bucketOf(from)] += 1;
        alive[bucketOf(to) + 1] -= 1;
    };
    // Grouped by file, so that each file's lock is taken once.
    std::vector<std::vector<std::size_t>> bySource(view.sources.size());
    for (std::size_t i = 0; i < view.count; ++i) {
        const RowRef ref = view.At(i);
        bySource[ref >> kLineBits].push_back(ref & kLineMask);
    }
    for (std::size_t s = 0; s < bySource.size(); ++s) {
        const SourceShared& source = *view.sources[s];
        std::lock_guard lock(source.mutex);
        for (const std::size_t line : bySource[s]) {
            const auto index = LineNow(view, source, MakeRef(s, line));
            if (!index) {
                continue;
            }
            const Row row = MakeRow(source, *index, 0);
            if (row.kind == LineKind::Start) {
                if (row.time >= request.from && row.time < request.to) {
                    ++buckets[bucketOf(row.time)].started;
                }
                const LogSeconds end = row.lifetime == Lifetime::Paired ? row.time + row.duration
                    : row.lifetime == Lifetime::Running                 ? request.to
                                                                        : row.time;
                addAlive(row.time, std::min(end, request.to - 1));
            } else if (row.kind == LineKind::End && row.lifetime == Lifetime::NoStart) {
                addAlive(request.from, row.time);
            }
        }
    }
    std::int64_t running = 0;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        running += alive[b];
        buckets[b].running = static_cast<std::uint32_t>(std::max<std::int64_t>(running, 0));
    }
    return buckets;
}

void RunView(const std::shared_ptr<Shared>& m)
{
    std::shared_ptr<const View> built = std::make_shared<View>();
    Filter filter;
    std::uint64_t filterGeneration = 0;
    std::optional<ActivityRequest> activityFor;
    std::shared_ptr<const View> activityOf;
    std::chrono::steady_clock::time_point lastBuild;
    std::chrono::steady_clock::duration pace = kViewPace;
    std::vector<SourceState> states;
    bool dirty = false;
    UniqueLock lock(m->mutex);
    for (;;) {
        const auto due = dirty ? lastBuild + pace : std::chrono::steady_clock::now() + kStateLook;
        WaitUntil(m->wake, lock, due, [&] {
            return m->stop || m->openWanted || m->reloadWanted || m->filterGeneration != filterGeneration
                || m->sourcesChanged || m->activityWanted != activityFor;
        });
        if (m->stop) {
            break;
        }
        auto open = std::exchange(m->openWanted, std::nullopt);
        const bool reload = std::exchange(m->reloadWanted, false);
        const bool filterChanged = m->filterGeneration != filterGeneration;
        filter = m->filter;
        filterGeneration = m->filterGeneration;
        // Taken whatever `dirty` is: a flag left set would end every wait at once.
        const bool sourcesChanged = std::exchange(m->sourcesChanged, false);
        dirty = dirty || sourcesChanged || open || filterChanged;
        const auto activityWanted = m->activityWanted;
        lock.unlock();

        Update update;
        if (open) {
            OpenSources(m, *open, filter, filterGeneration);
            update.sourcesChanged = true;
        }
        if (reload) {
            for (const auto& source : m->sources) {
                std::lock_guard sourceLock(source->mutex);
                source->reload = true;
                source->requests.NotifyAll();
            }
        }
        if (filterChanged && !open) {
            const auto predicate = MakePredicate(filter);
            for (const auto& source : m->sources) {
                std::lock_guard sourceLock(source->mutex);
                source->predicate = predicate;
                source->predicateGeneration = filterGeneration;
                source->requests.NotifyAll();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        std::shared_ptr<const View> next;
        if (dirty && (now >= lastBuild + pace || open || filterChanged || AllSettled(m->sources, filter, filterGeneration))) {
            dirty = false;
            lastBuild = now;
            for (const auto& source : m->sources) {
                std::lock_guard sourceLock(source->mutex);
                update.rowsChanged = update.rowsChanged || std::exchange(source->textArrived, false);
            }
            auto fresh = BuildView(m->sources, filter, filterGeneration);
            Accumulate(update, Compare(*built, *fresh));
            built = fresh;
            next = fresh;
            update.sourcesChanged = true;
            const bool indexing = !fresh->filterDone;
            pace = std::max<std::chrono::steady_clock::duration>(indexing ? kIndexingPace : kViewPace,
                                                                 (indexing ? 4 : 2) * (std::chrono::steady_clock::now() - now));
        }
        std::vector<SourceState> nowStates;
        for (const auto& source : m->sources) {
            std::lock_guard sourceLock(source->mutex);
            nowStates.push_back(source->VisibleState(now));
        }
        if (nowStates != states) {
            states = nowStates;
            update.sourcesChanged = true;
        }
        std::vector<ActivityBucket> activity;
        const bool activityDue = activityWanted && (activityWanted != activityFor || built != activityOf);
        if (activityDue) {
            activity = ComputeActivity(*built, *activityWanted);
            activityFor = activityWanted;
            activityOf = built;
            update.activityChanged = true;
        }

        lock.lock();
        if (next) {
            m->nextView = next;
        }
        if (activityDue) {
            m->activity = std::move(activity);
        }
        if (next || update.sourcesChanged || update.activityChanged || update.rowsChanged) {
            Accumulate(m->pending, update);
            m->Notify(lock);
        }
    }
    lock.unlock();
    StopSources(*m);
    lock.lock();
    m->viewFinished = true;
    m->wake.NotifyAll();
}

// Reads the lines of rows for an export, a block at a time per file, with a
// handle of its own (a file whose reads hang holds up only the export).
class RowReader {
public:
    RowReader(std::shared_ptr<const View> view, FileSystem& fileSystem) : view_(std::move(view)), fileSystem_(fileSystem)
    {
        files_.resize(view_->sources.size());
    }

    std::optional<RowFields> Read(std::size_t rowIndex)
    {
        const RowRef ref = view_->At(rowIndex);
        const std::size_t s = ref >> kLineBits;
        const SourceShared& source = *view_->sources[s];
        RowFields fields;
        std::uint64_t offset;
        std::uint64_t end;
        {
            std::lock_guard lock(source.mutex);
            const auto index = LineNow(*view_, source, ref);
            if (!index) {
                return std::nullopt;
            }
            fields.row = MakeRow(source, *index, static_cast<std::uint32_t>(s));
            offset = source.lines[*index].Offset();
            end = source.LineEnd(*index);
        }
        if (view_->sources.size() > 1) {
            fields.sourceLabel = Utf8(source.label);
        }
        File& file = files_[s];
        if (!file.handle) {
            file.handle = fileSystem_.Open(source.path);
            if (!file.handle) {
                throw FileError(2, "The file is gone.");
            }
        }
        if (offset < file.base || end > file.base + file.bytes.size()) {
            file.bytes.resize(static_cast<std::size_t>(std::max<std::uint64_t>(end - offset, kReadBytes)));
            file.bytes.resize(file.handle->Read(offset, file.bytes.data(), file.bytes.size()));
            file.base = offset;
        }
        const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(offset - file.base, file.bytes.size()));
        std::string_view line(file.bytes.data() + begin, std::min<std::size_t>(end - offset, file.bytes.size() - begin));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        fields.row.raw = line;
        fields.row.textReady = true;
        return fields;
    }

private:
    static constexpr std::uint64_t kReadBytes = 1 << 20;
    struct File {
        std::unique_ptr<ByteFile> handle;
        std::uint64_t base = 0;
        std::string bytes;
    };
    std::shared_ptr<const View> view_;
    FileSystem& fileSystem_;
    std::vector<File> files_;
};

template <class Body>
void StartJob(const std::shared_ptr<Shared>& m, Body body)
{
    auto finished = std::make_shared<bool>(false);
    {
        std::lock_guard lock(m->mutex);
        m->jobsFinished.push_back(finished);
    }
    m->threads->Start([m, finished, body = std::move(body)] {
        body();
        std::lock_guard lock(m->mutex);
        *finished = true;
        m->wake.NotifyAll();
    });
}

}  // namespace

std::wstring SourceLabel(const PathText& path)
{
    // The path's parts, split at either separator.
    std::vector<std::wstring> parts(1);
#ifdef _WIN32
    for (const wchar_t c : path) {
        if (c == L'\\' || c == L'/') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
#else
    // UTF-8 bytes; a byte that starts no valid sequence stands for itself.
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        bool valid = i + length <= path.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        const std::size_t used = valid ? length : 1;
        code = valid ? code : lead;
        if (code == '/' || code == '\\') {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<wchar_t>(code);
        }
        i += used;
    }
#endif
    const auto same = [](std::wstring_view a, std::wstring_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
                   return std::towlower(x) == std::towlower(y);
               });
    };
    const std::size_t n = parts.size();
    if (n >= 4 && same(parts[n - 3], L"AppData") && same(parts[n - 2], L"Roaming")) {
        return parts[n - 4];
    }
    return parts.back();
}

LogModel::LogModel(std::shared_ptr<FileSystem> fileSystem, std::shared_ptr<Threads> threads, std::function<void()> changed)
    : shared_(std::make_shared<Shared>(*threads))
{
    shared_->fileSystem = std::move(fileSystem);
    shared_->threads = std::move(threads);
    shared_->changed = std::move(changed);
    shared_->threads->Start([m = shared_] { RunView(m); });
}

LogModel::~LogModel()
{
    Shared& m = *shared_;
    UniqueLock lock(m.mutex);
    m.stop = true;
    m.wake.NotifyAll();
    // The view's thread stops the files' threads (each waited for a bounded
    // time); one stuck in listing a folder stops them once it returns.
    const auto deadline = std::chrono::steady_clock::now() + 2 * kThreadStopWait;
    WaitUntil(m.wake, lock, deadline, [&] { return m.viewFinished; });
    for (const auto& finished : m.jobsFinished) {
        WaitUntil(m.wake, lock, deadline + kThreadStopWait, [&] { return *finished; });
    }
}

void LogModel::Open(std::vector<PathText> filesOrFolders)
{
    std::lock_guard lock(shared_->mutex);
    shared_->openWanted = std::move(filesOrFolders);
    shared_->wake.NotifyAll();
}

void LogModel::Reload()
{
    std::lock_guard lock(shared_->mutex);
    shared_->reloadWanted = true;
    shared_->wake.NotifyAll();
}

void LogModel::SetFilter(Filter filter)
{
    std::lock_guard lock(shared_->mutex);
    if (filter == shared_->filter) {
        return;
    }
    shared_->filter = std::move(filter);
    ++shared_->filterGeneration;
    shared_->wake.NotifyAll();
}

Update LogModel::Refresh()
{
    std::lock_guard lock(shared_->mutex);
    shared_->notified = false;
    if (shared_->nextView) {
        shared_->view = std::move(shared_->nextView);
        shared_->nextView = nullptr;
    }
    Update update = std::exchange(shared_->pending, Update{});
    update.filterDone = shared_->view->filterDone;
    return update;
}

std::size_t LogModel::RowCount() const
{
    return shared_->view->count;
}

Row LogModel::GetRow(std::size_t index)
{
    const View& view = *shared_->view;
    if (index >= view.count) {
        return {};
    }
    const RowRef ref = view.At(index);
    const auto s = static_cast<std::uint32_t>(ref >> kLineBits);
    SourceShared& source = *view.sources[s];
    std::lock_guard lock(source.mutex);
    const auto line = LineNow(view, source, ref);
    if (!line) {
        return {};
    }
    Row row = MakeRow(source, *line, s);
    const std::uint64_t offset = source.lines[*line].Offset();
    if (const auto text = source.text.find(offset); text != source.text.end()) {
        row.raw = text->second;
        row.textReady = true;
        return row;
    }
    const std::pair<std::uint64_t, std::uint32_t> wanted{
        offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(source.LineEnd(*line) - offset, UINT32_MAX))};
    if (std::find(source.textWanted.begin(), source.textWanted.end(), wanted) == source.textWanted.end()) {
        source.textWanted.push_back(wanted);
        source.requests.NotifyAll();
    }
    return row;
}

void LogModel::HintRows(std::size_t first, std::size_t last)
{
    const std::size_t count = RowCount();
    for (std::size_t i = first; i <= last && i < count; ++i) {
        GetRow(i);
    }
}

std::optional<std::size_t> LogModel::PartnerRow(std::size_t index) const
{
    const View& view = *shared_->view;
    if (index >= view.count) {
        return std::nullopt;
    }
    const RowRef ref = view.At(index);
    const std::size_t s = ref >> kLineBits;
    std::int32_t partner;
    {
        const SourceShared& source = *view.sources[s];
        std::lock_guard lock(source.mutex);
        const auto line = LineNow(view, source, ref);
        if (!line || source.lines[*line].partner == 0) {
            return std::nullopt;
        }
        partner = source.lines[*line].partner;
    }
    const RowRef wanted = static_cast<RowRef>(static_cast<std::int64_t>(ref) + partner);
    if (view.identity) {
        return wanted < view.count ? std::optional<std::size_t>(wanted) : std::nullopt;
    }
    // The file's own rows keep its order: look that way until passed.
    for (std::size_t i = index; i < view.count;) {
        const RowRef at = view.At(i);
        if (at == wanted) {
            return i;
        }
        if ((at >> kLineBits) == s && (partner > 0 ? at > wanted : at < wanted)) {
            break;
        }
        if (partner > 0) {
            ++i;
        } else if (i-- == 0) {
            break;
        }
    }
    return std::nullopt;
}

std::vector<SourceStatus> LogModel::Sources() const
{
    const View& view = *shared_->view;
    const auto now = std::chrono::steady_clock::now();
    std::vector<SourceStatus> statuses;
    for (const auto& source : view.sources) {
        std::lock_guard lock(source->mutex);
        statuses.push_back({source->path, source->label, source->VisibleState(now), source->IndexedBytes(),
                            source->size, source->unreadable, source->error});
    }
    return statuses;
}

std::pair<LogSeconds, LogSeconds> LogModel::TimeSpan() const
{
    return shared_->view->span;
}

std::vector<ActivityBucket> LogModel::Activity(LogSeconds from, LogSeconds to, int buckets)
{
    const ActivityRequest request{from, to, buckets};
    std::lock_guard lock(shared_->mutex);
    if (shared_->activityWanted != request) {
        shared_->activityWanted = request;
        shared_->wake.NotifyAll();
    }
    return shared_->activity;
}

void LogModel::ExportCsv(ShiftJisToUtf8 decode, std::function<void(std::string_view)> write,
                         std::function<void(std::string)> done)
{
    StartJob(shared_, [m = shared_.get(), view = shared_->view, decode = std::move(decode), write = std::move(write),
                       done = std::move(done)] {
        std::string error;
        try {
            const bool withSource = view->sources.size() > 1;
            std::string chunk = "\xEF\xBB\xBF" + CsvHeader(withSource);
            RowReader reader(view, *m->fileSystem);
            for (std::size_t i = 0; i < view->count; ++i) {
                if (const auto fields = reader.Read(i)) {
                    chunk += CsvRow(*fields, withSource, decode);
                }
                if (chunk.size() >= (1 << 16)) {
                    write(chunk);
                    chunk.clear();
                }
            }
            write(chunk);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        done(error);
    });
}

void LogModel::CopyRows(std::vector<std::size_t> rows, ShiftJisToUtf8 decode, std::function<void(std::string)> done)
{
    StartJob(shared_, [m = shared_.get(), view = shared_->view, rows = std::move(rows), decode = std::move(decode),
                       done = std::move(done)] {
        std::string text;
        try {
            const bool withSource = view->sources.size() > 1;
            RowReader reader(view, *m->fileSystem);
            for (const std::size_t row : rows) {
                if (row < view->count) {
                    if (const auto fields = reader.Read(row)) {
                        text += TabRow(*fields, withSource, decode);
                    }
                }
            }
        } catch (const std::exception&) {
            text.clear();
        }
        done(text);
    });
}

}  // namespace log_view
