#pragma once

#include "CheckReport.h"

// The facts of the system that a report needs to be read: what Windows, which
// code pages and locale, the screens' scaling and where the log lives.
void ReportSystemFacts(CheckReport& report);

// The user's application-data folder, as the monitor finds it.
std::wstring AppDataFolder();
