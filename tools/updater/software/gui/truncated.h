#pragma once

#include <algorithm>
#include <climits>

// Truncation toward zero without overflowing int.
inline int truncated(double value) {
    return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}
