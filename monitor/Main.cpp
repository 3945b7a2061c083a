#include "Application.h"
#include "Contract.h"
#include "InstanceLock.h"
#include "MessageDialog.h"
#include "VigiloForm.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    try {
        // Held, not closed, for the life of the process: the system frees it
        // when the process ends, however it ends.
        InstanceLock lock;
        if (lock.HeldElsewhere()) {
            return 0;
        }
        App().Initialize();
        App().SetTitle(contract::MonitorTitle);
        TVigiloF form(lock);
        // Returns only when an error escaped the watch before it began.
        form.Create();
        return App().Run();
    } catch (const std::exception& error) {
        ShowUnhandledError(error);
        return 1;
    }
}
