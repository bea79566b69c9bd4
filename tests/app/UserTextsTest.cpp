// The texts every front end shows for a failure.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/uUserTexts.h"
#include "base/uExceptions.h"
#include "net/uNetErrors.h"

namespace brevant {
namespace {

TEST(ErrorTextTest, WhatTheDesktopProgramWouldShow) {
    auto text = [](auto e) { return ErrorText(std::make_exception_ptr(e)); };
    EXPECT_EQ(text(EUserError("Not enough credits")), "Not enough credits");
    EXPECT_EQ(text(ENetworkError("connect failed")), NetworkErrorText);
    EXPECT_EQ(text(EFtpError("550 no", 550)), NetworkErrorText);
    EXPECT_EQ(text(ETLSError("bad certificate")), NetworkErrorText);
    EXPECT_EQ(text(EAbort("No password")), "");
    EXPECT_EQ(text(EWebServiceError("Unknown error 99")), "EWebServiceError: Unknown error 99");
    EXPECT_EQ(text(EInOutError("disk full")), "EInOutError: disk full");
    EXPECT_EQ(text(std::runtime_error("odd")), "std::exception: odd");
    EXPECT_EQ(ErrorText(nullptr), "");
}

}  // namespace
}  // namespace brevant
