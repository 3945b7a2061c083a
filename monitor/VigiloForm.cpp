#include "VigiloForm.h"

#include "EventLog.h"

TVigiloF* VigiloF = nullptr;

TVigiloF::TVigiloF(InstanceLock& lock) : Lock(lock)
{
    VigiloF = this;
}

TVigiloF::~TVigiloF()
{
    VigiloF = nullptr;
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

bool TVigiloF::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == WM_QUERYENDSESSION) {
        result = HandleQueryEndSession();
        return true;
    }
    return Form::HandleMessage(message, wParam, lParam, result);
}

LRESULT TVigiloF::HandleQueryEndSession() noexcept
{
    SessionEnding = true;
    try {
        bool canClose = true;
        FormCloseQuery(canClose);
    } catch (...) {
        // Nobody could answer an error box while the session ends.
    }
    StopRequested = true;
    StoppedBySessionEnd = true;
    return TRUE;
}

void TVigiloF::HandleEndSession(bool ending) noexcept
{
    if (ending && Watching) {
        Shutdown(false);
    }
}
