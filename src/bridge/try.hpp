#pragma once

#include <expected>
#include <utility>

// C++23 has no operator that hands an error up, and statement expressions are not standard C++: every fallible step
// is written with these two early returns, so the path a failure takes is the same everywhere.
//
// VELMORA_TRY(name, expression) declares `name` as the result of the expression and returns its error from the
// enclosing function; after it, `*name` is the value. VELMORA_TRY_VOID(expression) does the same for a step whose
// value is not wanted.
#define VELMORA_TRY(name, ...)                                                                                         \
    auto name = (__VA_ARGS__);                                                                                         \
    if (!name)                                                                                                         \
    return std::unexpected(std::move(name).error())

#define VELMORA_TRY_VOID(...)                                                                                          \
    if (auto velmora_try_result = (__VA_ARGS__); !velmora_try_result)                                                  \
    return std::unexpected(std::move(velmora_try_result).error())
