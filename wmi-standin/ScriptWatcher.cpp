#include "ScriptWatcher.h"

#include "Session.h"
#include "Win32Error.h"

ScriptWatcher::ScriptWatcher(std::shared_ptr<Session> session)
    : session_(std::move(session)), stop_(CheckWin32(CreateEventW(nullptr, TRUE, FALSE, nullptr), "CreateEventW"))
{
    thread_ = std::thread([this] { Run(); });
}

ScriptWatcher::~ScriptWatcher()
{
    SetEvent(stop_.get());
    thread_.join();
}

void ScriptWatcher::Run()
{
    const HANDLE handles[] = {stop_.get(), session_->ScriptChanged()};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        try {
            session_->FollowScript();
        } catch (...) {
            // Only memory can run out here; what this read took is lost, the watch goes on.
        }
    }
}
