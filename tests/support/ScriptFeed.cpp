#include "ScriptFeed.h"

#include "FileText.h"
#include "ScriptSignal.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

void FeedScript(const std::wstring& path, const std::string& lines)
{
    AppendFileText(path, lines);
    // Made here when no stand-in follows the script yet; one that starts later
    // reads the script on its first call anyway.
    const UniqueKernelHandle changed(
        CheckWin32(CreateEventW(nullptr, FALSE, FALSE, ScriptSignalName(path).c_str()), "CreateEventW"));
    CheckWin32(SetEvent(changed.get()), "SetEvent");
}
