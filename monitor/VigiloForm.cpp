/*
 * Starts the watch at creation and writes the stop lines when asked to close. A session end runs
 * the same close query with SessionEnding set, which adds a second line. StopRequested then makes
 * later session notices return at once.
 */
#include "VigiloForm.h"

#include "EventLog.h"

TVigiloF::TVigiloF(InstanceLock& lock) : Lock(lock), Session(MonitorSession::Current())
{
}

Form::WindowSpec TVigiloF::Spec() const
{
    constexpr int kWidth = 300;
    constexpr int kHeight = 250;
    return WindowSpec{L"プロセスの起動終了を監視", (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2,
        (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2, kWidth, kHeight,
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, SW_SHOWMINIMIZED, L"VigiloForm"};
}

void TVigiloF::FormCreate()
{
    RunEventWatch();
}

void TVigiloF::FormShow()
{
}

void TVigiloF::FormCloseQuery(bool& canClose)
{
    if (canClose) {
        WriteStop2Line();
    }
    if (SessionEnding) {
        SessionEnding = false;
        WriteStop1Line();
    }
    StopRequested = true;
}

void TVigiloF::HandleClose() noexcept
{
    Session.Close();
}

void TVigiloF::HandleEndSession(bool ending) noexcept
{
    // A cancelled logoff changes nothing; a second notice writes nothing twice.
    if (!ending || StopRequested) {
        return;
    }
    SessionEnding = true;
    try {
        bool canClose = true;
        FormCloseQuery(canClose);
    } catch (...) {
        // Nobody could answer an error box while the session ends.
    }
    // Set again because the query may throw while writing a line, before it reaches its own
    // assignment; the stop must hold even so.
    StopRequested = true;
    StoppedBySessionEnd = true;
}
