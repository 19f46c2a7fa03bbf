// The outcome of a codec step: a module result code (RESULT_* of records.h),
// or a value with which a host callback stopped the work. Both go back to the
// host unchanged, so a host value is never mapped onto a module code.
#ifndef IMG_RESULT_H
#define IMG_RESULT_H

#include <cstdint>

#include "filter/records.h"

namespace img {

struct Result {
  int32_t code;

  static constexpr Result ok() { return {RESULT_OK}; }
  static constexpr Result module(int32_t resultCode) { return {resultCode}; }
  // What a host callback returned, to be handed back as it stands.
  static constexpr Result fromHost(int32_t hostValue) { return {hostValue}; }

  constexpr bool isOk() const { return code == RESULT_OK; }
};

}  // namespace img

#endif
