#pragma once

#include <algorithm>
#include <vector>

// The figure a benchmark prints from several rounds: a spike of load on the
// shared machine spoils one round, not the figure.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
