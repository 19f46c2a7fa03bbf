// SPDX-License-Identifier: MIT
// The entry points' own checks, before any stage of the codec runs.
#include <gtest/gtest.h>

#include "tests/bad_requests.h"

namespace {

TEST(EntryPointsTest, RefusesNullRecordsAndCallbacksBeforeAnyCall) {
  badrequests::expectAllRefused({&fltInfo, &fltLoad, &fltSave});
}

}  // namespace
