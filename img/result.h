// SPDX-License-Identifier: MIT
// The outcome of a codec step: a module result code (RESULT_* of records.h),
// or a value with which a host callback stopped the work. Both go back to the
// host unchanged, so a host value is never mapped onto a module code. A module
// code is a ResultCode, never a bare number: Result::module(-3) does not
// compile, and only fromHost() takes an arbitrary value. Nodiscard, because a
// dropped Result is a failure nobody reports.
#ifndef IMG_RESULT_H
#define IMG_RESULT_H

#include <cstdint>

#include "imgfilter/records.h"

namespace img {

struct [[nodiscard]] Result {
  int32_t code;

  static constexpr Result ok() { return {RESULT_OK}; }
  static constexpr Result module(ResultCode resultCode) { return {resultCode}; }
  // What a host callback returned, to be handed back as it stands.
  static constexpr Result fromHost(int32_t hostValue) { return {hostValue}; }

  constexpr bool isOk() const { return code == RESULT_OK; }
};

}  // namespace img

#endif
