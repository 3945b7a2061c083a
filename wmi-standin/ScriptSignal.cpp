/*
 * Derives the event name from the script path, turning each backslash into a slash.
 */
#include "ScriptSignal.h"

#include <algorithm>

std::wstring ScriptSignalName(std::wstring_view scriptPath)
{
    std::wstring name = L"WmiStandinScriptChanged:";
    name.append(scriptPath);
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
}
