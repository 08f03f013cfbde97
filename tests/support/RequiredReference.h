#pragma once

// Tests that compare against something from outside the repository (a peer program, a Debian
// photograph, a locale) skip when it is missing, so that one test can be run by hand on a machine
// without it. scripts/test sets NORV_REQUIRE_REFERENCES=1: there a missing reference means
// scripts/setup did not do its work, and the test fails instead of passing unseen.
//
//     if (!std::filesystem::exists(photo)) NORV_SKIP_WITHOUT_REFERENCE() << photo << " is missing";

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace norv::testsupport {

inline bool referencesRequired()
{
    const char* value = std::getenv("NORV_REQUIRE_REFERENCES");
    return value && *value && std::strcmp(value, "0") != 0;
}

inline ::testing::TestPartResult::Type missingReferenceResult()
{
    return referencesRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* missingReferenceHeading()
{
    return referencesRequired() ? "A reference that scripts/setup installs is missing (NORV_REQUIRE_REFERENCES)"
                                : "Skipped";
}

} // namespace norv::testsupport

// Leaves the test (or SetUp) like GTEST_SKIP(), or like a fatal failure when references are
// required; the message streams after it.
#define NORV_SKIP_WITHOUT_REFERENCE()                                                                          \
    return ::testing::internal::AssertHelper(::norv::testsupport::missingReferenceResult(), __FILE__, __LINE__, \
                                             ::norv::testsupport::missingReferenceHeading()) = ::testing::Message()
