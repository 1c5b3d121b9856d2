#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace velmora::bench {

// The median wall-clock time of `runs` calls of `body`, in microseconds.
template <typename Body> double median_microseconds(int runs, Body&& body) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace velmora::bench
