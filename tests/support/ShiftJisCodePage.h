#pragma once

#include <windows.h>

#include <gtest/gtest.h>

// For tests whose expected bytes are Shift-JIS: passes when this process's
// ANSI code page is 932, and otherwise says why it is not, so that such a
// test fails for that reason rather than on a wrong byte. The programs that
// need it carry ShiftJisCodePage.manifest, which names the locale ja-JP.
inline ::testing::AssertionResult HasShiftJisCodePage()
{
    const UINT codePage = GetACP();
    if (codePage == 932) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the ANSI code page is " << codePage << ", not 932, and the expected bytes are Shift-JIS: ";
    if (codePage == CP_UTF8) {
        failure << "this Windows does not know a locale name in the manifest's activeCodePage (ja-JP) and fell back"
                   " to UTF-8; only Windows Server 2022, Windows 11 and later honour it";
    } else {
        failure << "the program carries no activeCodePage ja-JP, or this Windows is older than Windows 10 version"
                   " 1903 and ignored it";
    }
    return failure;
}
