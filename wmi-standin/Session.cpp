#include "Session.h"

#include "ScriptSignal.h"
#include "Win32Error.h"

#include <algorithm>
#include <cstdio>
#include <variant>

namespace {

std::optional<std::wstring> Environment(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    // The first call counts the terminating null and the second does not, so the resize cuts it
    // off.
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::optional<std::wstring> Wide(const script::Field& field)
{
    return field ? std::optional(WideText(*field)) : std::nullopt;
}

StandinProcessEvent ToStandinProcessEvent(const script::EventValues& values)
{
    return {Wide(values.className), Wide(values.caption), Wide(values.creationDate), Wide(values.commandLine),
            values.processId, values.retyped};
}

}  // namespace

std::string RecordField(const wchar_t* text)
{
    if (text == nullptr) {
        return script::EscapeField(std::nullopt);
    }
    // Copied unit by unit, as wchar_t is 16 bits wide on Windows. The text ends at its first NUL,
    // even for a BSTR that holds more.
    const std::wstring_view units(text);
    return script::EscapeField(script::FromUtf16(std::u16string(units.begin(), units.end())));
}

std::string RecordHex(HRESULT code)
{
    char text[16];
    // The cast keeps a negative HRESULT at eight digits: E_INVALIDARG gives "0x80070057".
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::shared_ptr<Session> Session::ForEnvironment()
{
    static std::mutex mutex;
    // Kept for the life of the process so that the script is followed across reconnections.
    static std::shared_ptr<Session> current;

    const std::wstring script = Environment(L"WMI_STANDIN_SCRIPT").value_or(L"");
    const std::wstring record = Environment(L"WMI_STANDIN_RECORD").value_or(L"");
    std::lock_guard lock(mutex);
    // Holders of the previous session keep it. Going back to earlier values makes a new session,
    // which reads its script from the start.
    if (!current || current->scriptPath_ != script || current->recordPath_ != record) {
        current = std::make_shared<Session>(script, record);
    }
    return current;
}

Session::Session(std::wstring scriptPath, std::wstring recordPath)
    : scriptPath_(std::move(scriptPath)), recordPath_(std::move(recordPath))
{
    if (!scriptPath_.empty()) {
        follower_.emplace(scriptPath_);
        // Auto-reset and initially unset. If a feeder has already created the event under this
        // name, CreateEventW opens that one.
        scriptChanged_.reset(CheckWin32(
            CreateEventW(nullptr, FALSE, FALSE, ScriptSignalName(scriptPath_).c_str()), "CreateEventW"));
    }
    if (!recordPath_.empty()) {
        // With append access alone, each write goes to the end of the file; earlier content is
        // kept.
        record_.reset(CreateFileW(recordPath_.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!record_) {
            ThrowLastError("CreateFileW");
        }
    }
}

HRESULT Session::TakeFailure(script::CallKind kind)
{
    // Without the lock, which a script watcher holds while it reads a burst.
    if (!failureDue_) {
        return S_OK;
    }
    std::lock_guard lock(mutex_);
    const HRESULT result = TakeFailureLocked(kind);
    // Taking a failure may have used up the last one, so the flag is worked out again.
    NoteFailuresLocked();
    return result;
}

HRESULT Session::TakeFailureLocked(script::CallKind kind)
{
    // Stays valid while the script is read: Apply changes the array's elements in place.
    auto& failure = failures_[static_cast<std::size_t>(kind)];
    // Lines appended since may end the failure ("ok"): read them before
    // failing. Only this rare path reads, so a call that fails nothing
    // touches no file.
    FollowScriptLocked();
    // Each malformed line fails one call, of whatever kind, and goes before a scripted failure,
    // whose count is not spent by it.
    if (scriptErrors_ > 0) {
        --scriptErrors_;
        return E_INVALIDARG;
    }
    if (!failure) {
        return S_OK;
    }
    const HRESULT code = failure->code;
    // A count of 2 fails two calls: it drops to 1, then to 0 and is removed. Without a count the
    // failure stays until "ok".
    if (failure->callsLeft && --*failure->callsLeft == 0) {
        failure.reset();
    }
    return code;
}

void Session::FollowScript()
{
    std::lock_guard lock(mutex_);
    FollowScriptLocked();
}

void Session::FollowScriptLocked()
{
    if (!follower_) {
        return;
    }
    for (const auto& line : follower_->TakeNewLines()) {
        Apply(script::ParseLine(line), line);
    }
    NoteFailuresLocked();
}

// Has to run after each change to scriptErrors_ or failures_, because TakeFailure trusts the flag
// without locking.
void Session::NoteFailuresLocked()
{
    failureDue_ = scriptErrors_ > 0
        || std::any_of(failures_.begin(), failures_.end(), [](const auto& failure) { return failure.has_value(); });
}

void Session::Apply(const script::Command& command, const std::string& line)
{
    if (const auto* values = std::get_if<script::EventValues>(&command)) {
        Deliver(ToStandinProcessEvent(*values));
    } else if (const auto* burst = std::get_if<script::Burst>(&command)) {
        for (std::uint32_t i = 0; i < burst->count; ++i) {
            Deliver(ToStandinProcessEvent(burst->At(i)));
        }
    } else if (const auto* fail = std::get_if<script::Fail>(&command)) {
        // Replaces an earlier failure of the same kind together with its remaining count.
        failures_[static_cast<std::size_t>(fail->kind)] = Failure{fail->code, fail->count};
    } else if (const auto* ok = std::get_if<script::Ok>(&command)) {
        failures_[static_cast<std::size_t>(ok->kind)].reset();
    } else if (std::holds_alternative<script::End>(command)) {
        // Later events wait for the next subscription.
        for (const auto& weak : subscriptions_) {
            if (const auto subscription = weak.lock()) {
                subscription->End();
            }
        }
        // With the list empty, Deliver puts later events into the backlog.
        subscriptions_.clear();
    } else if (std::holds_alternative<script::Malformed>(command)) {
        ++scriptErrors_;
        RecordLocked({"ScriptError", script::EscapeField(line)});
    }
}

void Session::Deliver(StandinProcessEvent event)
{
    // Dead entries go first; otherwise they would make the list look occupied and the event would
    // be lost instead of kept.
    std::erase_if(subscriptions_, [](const auto& weak) { return weak.expired(); });
    if (subscriptions_.empty()) {
        backlog_.push_back(std::move(event));
        return;
    }
    for (const auto& weak : subscriptions_) {
        if (const auto subscription = weak.lock()) {
            subscription->Push(event);
        }
    }
}

std::shared_ptr<Subscription> Session::Subscribe(const wql::NotificationQuery& query)
{
    auto subscription = std::make_shared<Subscription>(query);
    if (!Scripted()) {
        // Live subscriptions are not registered here, so script events never reach them.
        subscription->StartPolling();
        return subscription;
    }
    // Handing over the backlog and registering under one lock means no event falls in between or
    // comes out of order. Only the first subscriber gets the backlog.
    std::lock_guard lock(mutex_);
    subscription->PushAll(backlog_);
    backlog_.clear();
    subscriptions_.push_back(subscription);
    return subscription;
}

void Session::Record(std::initializer_list<std::string_view> fields)
{
    std::lock_guard lock(mutex_);
    RecordLocked(fields);
}

void Session::RecordLocked(std::initializer_list<std::string_view> fields)
{
    if (!record_) {
        return;
    }
    std::string line;
    for (const auto field : fields) {
        // Relies on a non-empty first field; an empty one would get no tab after it.
        if (!line.empty()) {
            line.push_back('\t');
        }
        line.append(field);
    }
    line.push_back('\n');
    DWORD written = 0;
    CheckWin32(WriteFile(record_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr), "WriteFile");
}
