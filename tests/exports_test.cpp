#include <gtest/gtest.h>

#include "filter/exports.h"
#include "filter/result.h"
#include "tests/support/kernel_fixture.h"

using ExportsTest = KernelTest;

TEST_F(ExportsTest, NullRequestIsRefusedWithoutAnyServiceCall) {
    kernelSetTracing(true);
    EXPECT_EQ(fltInfo(nullptr), RESULT_NULL_REQUEST);
    EXPECT_EQ(fltLoad(nullptr), RESULT_NULL_REQUEST);
    EXPECT_EQ(fltSave(nullptr), RESULT_NULL_REQUEST);
    EXPECT_EQ(kernelTraceSize(), 0u);
}

TEST_F(ExportsTest, DllMainAnswersOneForEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 99u, 0xFFFFFFFFu})
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
}
