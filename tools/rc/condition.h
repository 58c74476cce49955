// The #if evaluator: C's integer arithmetic over a condition's tokens once
// the preprocessor has replaced every name in them by a number.
#pragma once

#include "script.h"

#include <vector>

namespace rc {

// The condition's value; throws Error at a malformed expression or a
// division by zero.
long long EvaluateCondition(const std::vector<Token> &toks, const Location &at);

}  // namespace rc
