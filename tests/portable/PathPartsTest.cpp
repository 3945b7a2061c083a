/*
 * Checks how path_parts splits a wide path into folder and file name, and how it swaps the
 * extension, with all three functions run on each row's path. The folder part keeps its closing
 * backslash or colon, so in each row folder plus file name gives the path back.
 */
#include "PathParts.h"

#include <gtest/gtest.h>

namespace {

using namespace path_parts;

struct Case {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* fileName;
    const wchar_t* withLog;
    const char* why;
};

TEST(PathParts, Table)
{
    const Case cases[] = {
        {L"C:\\Tools\\Watch.exe", L"C:\\Tools\\", L"Watch.exe", L"C:\\Tools\\Watch.log", "plain path"},
        {L"C:\\my.watch.exe", L"C:\\", L"my.watch.exe", L"C:\\my.watch.log", "only the last full stop starts the extension"},
        {L"C:\\Tools\\Watch", L"C:\\Tools\\", L"Watch", L"C:\\Tools\\Watch.log", "no extension: appended"},
        {L"C:\\v1.2\\Watch", L"C:\\v1.2\\", L"Watch", L"C:\\v1.2\\Watch.log", "a full stop in a folder is no extension"},
        {L"C:Watch.exe", L"C:", L"Watch.exe", L"C:Watch.log", "a colon ends the folder part"},
        {L"C:\\表\\Watch.exe", L"C:\\表\\", L"Watch.exe", L"C:\\表\\Watch.log", "表 (Shift-JIS 95 5C) is no separator"},
        {L"C:\\Tools\\表.exe", L"C:\\Tools\\", L"表.exe", L"C:\\Tools\\表.log", "nor in the file name"},
        {L"Watch.exe", L"", L"Watch.exe", L"Watch.log", "no folder at all"},
        {L"", L"", L"", L".log", "empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.why;
        EXPECT_EQ(FileNamePart(c.path), c.fileName) << c.why;
        // The new extension is passed with its full stop. A path without an extension gets it
        // appended, so the empty path becomes just .log.
        EXPECT_EQ(ChangeExtension(c.path, L".log"), c.withLog) << c.why;
    }
}

}  // namespace
