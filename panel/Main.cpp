/*
 * Sets up the application, shows the panel and runs its message loop; a standard exception on the
 * way is shown and gives exit code 1.
 */
#include "Application.h"
#include "MessageDialog.h"
#include "TillaroForm.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    try {
        App().Initialize();
        App().SetTitle(L"プロセス起動終了監視システムコントロール");
        TTillaroF form;
        form.Create();
        form.Show();
        return App().Run();
    } catch (const std::exception& error) {
        ShowUnhandledError(error);
        return 1;
    }
}
