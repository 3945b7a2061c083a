#pragma once

#include "ScriptFollower.h"
#include "ScriptLine.h"
#include "Subscription.h"
#include "UniqueHandle.h"

#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one pair of WMI_STANDIN_SCRIPT and WMI_STANDIN_RECORD values asks of
// the stand-in: the script being followed (or live mode without one), the
// injected failures, and the record file. Services and enumerators keep the
// session they were made in.
class Session {
public:
    // The session for the current environment. The same values give the same
    // session, so a reconnection goes on where the script was, not replays it.
    static std::shared_ptr<Session> ForEnvironment();

    Session(std::wstring scriptPath, std::wstring recordPath);

    bool Scripted() const noexcept { return follower_.has_value(); }

    // Set by feeders after they append to the script (ScriptSignalName) and
    // waited for by the script watchers; null in live mode.
    HANDLE ScriptChanged() const noexcept { return scriptChanged_.get(); }

    // Takes the script lines appended since the last call.
    void FollowScript();
    // How the next call of this kind is to fail, as the script says: S_OK
    // for not at all. The script is read first only when a failure is due.
    HRESULT TakeFailure(script::CallKind kind);

    std::shared_ptr<Subscription> Subscribe(const wql::NotificationQuery& query);

    // Appends one TAB-separated line to the record file, if there is one.
    void Record(std::initializer_list<std::string_view> fields);

private:
    struct Failure {
        HRESULT code;
        std::optional<std::uint32_t> callsLeft;  // nullopt: until "ok"
    };

    HRESULT TakeFailureLocked(script::CallKind kind);
    void FollowScriptLocked();
    void NoteFailuresLocked();
    void Apply(const script::Command& command, const std::string& line);
    void Deliver(StandinProcessEvent event);
    void RecordLocked(std::initializer_list<std::string_view> fields);

    std::wstring scriptPath_;
    std::wstring recordPath_;
    std::mutex mutex_;
    std::optional<ScriptFollower> follower_;
    UniqueKernelHandle scriptChanged_;
    UniqueFileHandle record_;
    std::array<std::optional<Failure>, 3> failures_;  // by script::CallKind
    unsigned scriptErrors_ = 0;                       // bad lines not yet reported by a call
    std::atomic<bool> failureDue_{false};             // any failure or bad line pending
    std::vector<std::weak_ptr<Subscription>> subscriptions_;
    std::vector<StandinProcessEvent> backlog_;  // script events read while nobody was subscribed
};

// Text for a record field: UTF-8 with the script's escapes, "\N" for null.
std::string RecordField(const wchar_t* text);
std::string RecordHex(HRESULT code);
