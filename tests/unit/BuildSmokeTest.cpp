// Checks that the test executable links the core library.
#include <gtest/gtest.h>
#include "platform/WinTypes.h"

TEST(Build, BaseTypesHaveWindowsSizes) {
    static_assert(sizeof(WCHAR) == 2);
    static_assert(sizeof(DWORD) == 4);
    static_assert(sizeof(FILETIME) == 8);
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_TRUE(FAILED(E_FAIL));
}
