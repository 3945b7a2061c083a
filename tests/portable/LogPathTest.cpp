/*
 * Runs LogPathFor over a table of folder and executable-path pairs and compares each result with
 * the expected log path. The expected paths are the folder, a backslash and the executable's file
 * name with its last extension replaced by .log. Nothing of the executable's own folder or drive
 * survives.
 */
#include "LogPath.h"

#include <gtest/gtest.h>

namespace {

TEST(LogPath, Table)
{
    const struct {
        const wchar_t* appData;
        const wchar_t* exePath;
        const wchar_t* logPath;
        const char* why;
    } cases[] = {
        {L"C:\\Users\\u\\AppData\\Roaming", L"C:\\Tools\\Vigilo.exe", L"C:\\Users\\u\\AppData\\Roaming\\Vigilo.log",
            "the executable's folder is not used"},
        {L"C:\\A", L"C:\\Tools\\Watch.exe", L"C:\\A\\Watch.log", "named after the executable"},
        {L"C:\\A", L"C:\\Tools\\my.watch.exe", L"C:\\A\\my.watch.log", "only the last full stop starts the extension"},
        {L"C:\\A", L"C:\\Tools\\Watch", L"C:\\A\\Watch.log", "no full stop: .log appended"},
        {L"C:\\A", L"C:\\v1.2\\Watch", L"C:\\A\\Watch.log", "a full stop in a folder is no extension"},
        {L"C:\\A", L"D:Watch.exe", L"C:\\A\\Watch.log", "a colon ends the folder part"},
        {L"C:\\A", L"C:\\表\\Watch.exe", L"C:\\A\\Watch.log", "表 (Shift-JIS 95 5C) in the executable's folder"},
        {L"C:\\表", L"C:\\Tools\\表.exe", L"C:\\表\\表.log", "表 in the folder and in the file name"},
        {L"", L"C:\\Tools\\Vigilo.exe", L"\\Vigilo.log", "unresolved folder: root of the current drive"},
    };
    for (const auto& c : cases) {
        // The backslash is added even after an empty folder, which is why that row expects
        // \Vigilo.log and not Vigilo.log.
        EXPECT_EQ(LogPathFor(c.appData, c.exePath), c.logPath) << c.why;
    }
}

}  // namespace
