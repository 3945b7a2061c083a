/*
 * Follows a growing log on a detached thread and hands out what has been read so far, and
 * separately hashes a log's first bytes. The constructor starts the reader, which settles the
 * starting size once and then appends each chunk it reads to state shared under one lock.
 * EarlierSize waits for that settling, while Appended only copies what is there. DigestOfFirst
 * uses none of this state: it opens the file anew on each call.
 */
#include "LogTail.h"

#include "Desktop.h"
#include "Fnv1a.h"
#include "UiAutomation.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <algorithm>
#include <mutex>
#include <string_view>

// Owned jointly by the LogTail and its reader thread, so whichever ends last frees it. The path is
// set before the thread starts and not written again, so it is read without the lock; the fields
// from opened on are touched only under it.
struct LogTail::Shared {
    std::wstring path;
    mutable SlimLock lock;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    // True once the opening is settled, by failure as well as success; error tells the two apart.
    bool opened = false;
    bool stop = false;
    std::uint64_t earlierSize = 0;
    std::string appended;
    std::wstring error;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

UniqueFileHandle OpenLog(const std::wstring& path)
{
    return UniqueFileHandle(
        CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

LogTail::LogTail(std::wstring path) : shared_(std::make_shared<Shared>())
{
    shared_->path = std::move(path);
    // The thread gets its own reference through a heap copy, since CreateThread passes just one
    // pointer.
    auto* owned = new std::shared_ptr<Shared>(shared_);
    const auto run = [](void* data) -> DWORD {
        const std::unique_ptr<std::shared_ptr<Shared>> mine(static_cast<std::shared_ptr<Shared>*>(data));
        Shared& state = **mine;
        // Setting opened here too releases a waiting EarlierSize at once instead of at its
        // deadline.
        const auto stopWith = [&state](const std::wstring& error) {
            const std::lock_guard held(state.lock);
            state.error = error;
            state.opened = true;
            WakeAllConditionVariable(&state.changed);
        };
        UniqueFileHandle file = OpenLog(state.path);
        // A missing file is no failure: size stays 0, and the loop below retries the open.
        if (!file && GetLastError() != ERROR_FILE_NOT_FOUND) {
            stopWith(CallFailed("CreateFileW", LastErrorAsHResult()));
            return 0;
        }
        LARGE_INTEGER size{};
        if (file && !GetFileSizeEx(file.get(), &size)) {
            stopWith(CallFailed("GetFileSizeEx", LastErrorAsHResult()));
            return 0;
        }
        // From the end on; a log that is not there yet is read from its start
        // once the monitor has made it.
        LARGE_INTEGER at = size;
        if (file && !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) {
            stopWith(CallFailed("SetFilePointerEx", LastErrorAsHResult()));
            return 0;
        }
        {
            const std::lock_guard held(state.lock);
            state.earlierSize = static_cast<std::uint64_t>(size.QuadPart);
            state.opened = true;
            WakeAllConditionVariable(&state.changed);
        }
        char buffer[65536];
        for (;;) {
            {
                const std::lock_guard held(state.lock);
                if (state.stop) {
                    return 0;
                }
            }
            if (!file) {
                file = OpenLog(state.path);
            }
            DWORD read = 0;
            // Read outside the lock, so a stalled read blocks neither Appended nor the destructor.
            if (file && !ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
                stopWith(CallFailed("ReadFile", LastErrorAsHResult()));
                return 0;
            }
            if (read > 0) {
                const std::lock_guard held(state.lock);
                state.appended.append(buffer, read);
            } else {
                // Zero bytes means the end of the file for now, or no file yet.
                Sleep(2);
            }
        }
    };
    const UniqueKernelHandle thread(CreateThread(nullptr, 0, run, owned, 0, nullptr));
    if (!thread) {
        // No thread took over the copy, so it is freed here.
        delete owned;
        ThrowLastError("CreateThread");
    }
}

LogTail::~LogTail()
{
    // A reader stuck in a read ends with the process; its state is its own.
    const std::lock_guard held(shared_->lock);
    shared_->stop = true;
}

std::optional<std::uint64_t> LogTail::EarlierSize(std::chrono::milliseconds limit, std::wstring& error) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::lock_guard held(shared_->lock);
    // Tested again after each wake, as a condition variable can wake without cause.
    while (!shared_->opened && std::chrono::steady_clock::now() < deadline) {
        shared_->lock.WaitUntil(shared_->changed, deadline);
    }
    if (!shared_->opened) {
        error = L"the log could not be opened within " + std::to_wstring(limit.count()) + L" ms";
        return std::nullopt;
    }
    if (!shared_->error.empty()) {
        error = shared_->error;
        return std::nullopt;
    }
    return shared_->earlierSize;
}

std::string LogTail::Appended(std::wstring& error) const
{
    const std::lock_guard held(shared_->lock);
    // Taken under the same lock as the bytes; empty while the reader has not failed.
    error = shared_->error;
    return shared_->appended;
}

std::optional<std::uint64_t> LogTail::DigestOfFirst(const std::wstring& path, std::uint64_t size,
    std::chrono::milliseconds limit)
{
    return WithinLimit<std::uint64_t>(limit, [path, size] {
        const UniqueFileHandle file = OpenLog(path);
        if (!file) {
            ThrowLastError("CreateFileW");
        }
        std::uint64_t digest = kFnv1aStart;
        char buffer[65536];
        std::uint64_t left = size;
        while (left > 0) {
            DWORD read = 0;
            // The minimum is taken in 64 bits, so a size above 4 GB is not cut by the cast.
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, sizeof buffer));
            CheckWin32(ReadFile(file.get(), buffer, want, &read, nullptr), "ReadFile");
            if (read == 0) {
                break;
            }
            digest = Fnv1a(std::string_view(buffer, read), digest);
            left -= read;
        }
        // A log now shorter than `size` differs by what is missing.
        char missing[8];
        // Lowest byte first: with size 100 and 60 bytes present, left is 40 and the bytes are 40
        // and seven zeros. A full read adds eight zeros.
        for (int i = 0; i < 8; ++i) {
            missing[i] = static_cast<char>((left >> (8 * i)) & 0xFF);
        }
        digest = Fnv1a(std::string_view(missing, sizeof missing), digest);
        return digest;
    });
}
