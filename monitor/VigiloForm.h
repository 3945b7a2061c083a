#pragma once

#include "Form.h"
#include "InstanceLock.h"
#include "WmiDateTime.h"

#include <wbemcli.h>
#include <wrl/client.h>

// The monitor's main form. It is never shown: its creation handler runs the
// event watch, which is the monitor's main loop and ends the process.
class TVigiloF : public Form {
public:
    explicit TVigiloF(InstanceLock& lock);
    ~TVigiloF() override;

    // WM_QUERYENDSESSION: writes the stop lines and stops the watch. Always
    // consents: a log that cannot be written must not hold up a logoff.
    LRESULT HandleQueryEndSession() noexcept;

    // WM_ENDSESSION: the system may end the process once this returns, so a
    // watch stopped by the session end finishes its shutdown here.
    void HandleEndSession(bool ending) noexcept;

protected:
    WindowSpec Spec() const override;
    void FormCreate() override;
    void FormShow() override;
    void FormCloseQuery(bool& canClose) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    [[noreturn]] void RunEventWatch();
    void Subscribe();
    void WatchPass();
    void HandleEvent(IWbemClassObject* event);
    [[noreturn]] void Shutdown(bool farewell) noexcept;

    Microsoft::WRL::ComPtr<IWbemLocator> Locator;
    Microsoft::WRL::ComPtr<IWbemServices> Services;
    DateTimeConverter DateTimeConv;
    Microsoft::WRL::ComPtr<IEnumWbemClassObject> EventSource;
    bool StopRequested = false;
    bool SessionEnding = false;

    InstanceLock& Lock;
    bool Watching = false;
    bool StoppedBySessionEnd = false;
    ULONGLONG NextSubscribeTick = 0;
};

// The one main form of the monitor; null outside its lifetime.
extern TVigiloF* VigiloF;
