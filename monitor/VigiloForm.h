#pragma once

#include "AppWindow.h"
#include "Form.h"
#include "InstanceLock.h"
#include "MonitorSession.h"
#include "WmiDateTime.h"

#include <wbemcli.h>
#include <wrl/client.h>

// The monitor's main form. It is never shown: its creation handler runs the
// event watch, which is the monitor's main loop and ends the process.
class TVigiloF : public Form, private SessionEndHandler {
public:
    explicit TVigiloF(InstanceLock& lock);

protected:
    WindowSpec Spec() const override;
    void FormCreate() override;
    void FormShow() override;
    void FormCloseQuery(bool& canClose) override;

private:
    [[noreturn]] void RunEventWatch();
    void Subscribe();
    void WatchPass();
    void HandleEvent(IWbemClassObject* event);
    [[noreturn]] void Shutdown(bool farewell) noexcept;

    // A session that really ends: the stop lines are on disk before this
    // returns, since the system may end the process right after; the watch
    // loop shuts down once the wait it is in returns.
    void HandleEndSession(bool ending) noexcept override;
    // The panel's stop: the lines waiting for the log get their time, and the
    // icon goes, before the window does.
    void HandleClose() noexcept override;

    Microsoft::WRL::ComPtr<IWbemLocator> Locator;
    Microsoft::WRL::ComPtr<IWbemServices> Services;
    DateTimeConverter DateTimeConv;
    Microsoft::WRL::ComPtr<IEnumWbemClassObject> EventSource;
    bool StopRequested = false;
    bool SessionEnding = false;

    InstanceLock& Lock;
    MonitorSession& Session;
    bool StoppedBySessionEnd = false;
    ULONGLONG NextSubscribeTick = 0;
};
