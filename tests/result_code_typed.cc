// SPDX-License-Identifier: MIT
// Compiled by check_result_code_typed.cmake, not linked: a module result is
// made from a named code only. With IMG_BARE_NUMBER defined this must not
// compile; without it, it must.
#include "img/result.h"

img::Result named() { return img::Result::module(RESULT_BAD_FORMAT); }

#ifdef IMG_BARE_NUMBER
img::Result bare() { return img::Result::module(-3); }
#endif
