// SPDX-License-Identifier: MIT
// gemimg's words for unusual and hostile files: those of tests/refusals.txt,
// which the gdk-pixbuf loader's and the web page's tests hold them to too.
#include "tests/e2e/harness.h"
#include "tests/img_files.h"
#include "tests/refusal_table.h"

namespace e2e {
namespace {

class RefusalTest : public E2eTest, public testing::WithParamInterface<refusals::Case> {};

TEST_P(RefusalTest, DecodeSaysWhatEveryHostSays) {
  const refusals::Case &c = GetParam();
  writeFile(path("file.img"), c.bytes);
  const Outcome outcome = gemimg({"decode", path("file.img"), "-o", path("file.pbm")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "gemimg: " + path("file.img") + ": " + c.words + "\n");
  EXPECT_FALSE(exists(path("file.pbm")));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, testing::ValuesIn(refusals::readTable(IMGFILTER_REFUSAL_TABLE)),
                         [](const testing::TestParamInfo<refusals::Case> &info) {
                           return imgfiles::testName(info.param.name);
                         });

}  // namespace
}  // namespace e2e
