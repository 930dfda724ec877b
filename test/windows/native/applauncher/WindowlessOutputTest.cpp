/*
 * Checks the helpers for a program without a console: which output handles can be used, what title
 * a message box gets and whether the desktop can be seen. The tests share no state, but the last
 * one moves the whole process to another window station and has to move it back.
 */
#include "WindowlessOutput.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

TEST(WindowlessOutputTest, OnlyHandlesThatWritesGoThroughAreUsable) {
    const testsupport::NonConsoleHandles handles;
    HANDLE closed = nullptr;
    // A duplicate gives a handle value that was once valid, while handles.file itself stays open
    // for the checks below.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), handles.file, GetCurrentProcess(), &closed, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(closed);

    EXPECT_TRUE(windowless::isUsable(handles.file));
    EXPECT_TRUE(windowless::isUsable(handles.nul));
    EXPECT_TRUE(windowless::isUsable(handles.writeEnd));
    EXPECT_FALSE(windowless::isUsable(nullptr));
    EXPECT_FALSE(windowless::isUsable(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(windowless::isUsable(closed));
}

TEST(WindowlessOutputTest, BoxTitleIsTheFileNameWithoutItsExtension) {
    EXPECT_EQ(windowless::boxTitle(L"C:\\Apps\\Hello.exe"), L"Hello");
    // Only the last dot of the file name starts the extension, so ".v2" stays; a dot in a folder
    // name, as in "My.Apps" below, does not count.
    EXPECT_EQ(windowless::boxTitle(L"C:\\Apps\\Hello App.v2.exe"), L"Hello App.v2");
    EXPECT_EQ(windowless::boxTitle(L"C:\\My.Apps\\Hello"), L"Hello");
}

TEST(WindowlessOutputTest, OnlyTheInteractiveWindowStationCountsAsVisible) {
    EXPECT_TRUE(windowless::desktopVisible()) << "the test runs on the user's window station";
    const HWINSTA own = GetProcessWindowStation();
    const HWINSTA hidden =
        CreateWindowStationW((L"qv-hidden-" + std::to_wstring(GetCurrentProcessId())).c_str(), 0,
                             WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(SetProcessWindowStation(hidden));
    // Kept in a variable and checked only after the process is back on its own station, which must
    // also happen before the hidden one can be closed.
    const bool visible = windowless::desktopVisible();
    SetProcessWindowStation(own);
    CloseWindowStation(hidden);
    EXPECT_FALSE(visible);
}

} // namespace
