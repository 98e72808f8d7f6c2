#pragma once
// The figures our latency benchmarks print: median, 99th percentile and the
// worst of a set of samples in milliseconds.

#include <algorithm>
#include <cstddef>
#include <vector>

struct Figures {
    double p50, p99, max;
};

inline Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    return {at(0.50), at(0.99), ms.back()};
}
