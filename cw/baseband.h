// SPDX-License-Identifier: GPL-3.0-or-later
// What every stage of the Morse decoder shares: its own rates, and the stop asked of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace cw::detail {

using Complex = std::complex<float>;

constexpr double Rate = 8000;                 // the decoder's own rate
constexpr std::size_t StftSize = 1024;
constexpr std::size_t StftHop = 512;
constexpr double BinHz = Rate / StftSize;
constexpr int Decimation = 16;
constexpr double BaseRate = Rate / Decimation; // complex baseband around the tone
constexpr double Pi = std::numbers::pi;

/// Whether whole-window analyses may run aside: the page's build has neither threads nor
/// C++ exceptions, and leaves the code for it out.
#ifdef __EMSCRIPTEN__
constexpr bool CanAnalyseAside = false;
#else
constexpr bool CanAnalyseAside = true;
#endif

/// Whether loops may take the longer ways that only buy speed (sums side by side in vector
/// lanes, sums kept for the families that share them): every byte of the page's build counts
/// against its size, and the results are the same either way.
#ifdef __EMSCRIPTEN__
constexpr bool SpeedOverSize = false;
#else
constexpr bool SpeedOverSize = true;
#endif

/// Thrown from inside a long loop once the caller has asked the decoder to stop; Feed and
/// Finish catch it and drop the analysis it cut short.
struct Interrupted {};

/// Asked now and then inside long loops, so that a stop takes effect within a few
/// milliseconds wherever the decoder is.
class StopCheck {
public:
    StopCheck() = default;
    explicit StopCheck(const std::atomic<bool> *flag) : flag_(flag) {}
    /// Checks every `every`-th call of a loop whose counter is i.
    void operator()(std::size_t i = 0, std::size_t every = 1) const
    {
        if (Asked(i, every))
            throw Interrupted{};
    }
    /// The same check without the throw, for code that must not throw (KAVRIN_ALSO_AVX).
    bool Asked(std::size_t i = 0, std::size_t every = 1) const
    {
        return flag_ && i % every == 0 && flag_->load(std::memory_order_relaxed);
    }

private:
    const std::atomic<bool> *flag_ = nullptr;
};

inline double LogI0(double x)
{
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    return x - 0.5 * std::log(x) +
           std::log(0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

inline double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

} // namespace cw::detail
