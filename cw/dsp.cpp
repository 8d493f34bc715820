// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cw::dsp {

Fft::Fft(std::size_t size) : size_(size), twiddles_(size / 2), reversed_(size)
{
    for (std::size_t i = 0; i < size / 2; ++i)
        twiddles_[i] = std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size)));
    int bits = 0;
    while ((std::size_t{1} << bits) < size)
        ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b))
                r |= std::size_t{1} << (bits - 1 - b);
        reversed_[i] = r;
    }
}

void Fft::Transform(std::complex<float> *data) const
{
    for (std::size_t i = 0; i < size_; ++i)
        if (i < reversed_[i])
            std::swap(data[i], data[reversed_[i]]);
    for (std::size_t half = 1; half < size_; half *= 2) {
        const std::size_t stride = size_ / (2 * half);
        for (std::size_t start = 0; start < size_; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<float> w = twiddles_[k * stride];
                const std::complex<float> a = data[start + k];
                const std::complex<float> b = data[start + k + half];
                const std::complex<float> wb(w.real() * b.real() - w.imag() * b.imag(),
                                             w.real() * b.imag() + w.imag() * b.real());
                data[start + k] = a + wb;
                data[start + k + half] = a - wb;
            }
        }
    }
}

std::vector<float> LowPass(int taps, double cutoff)
{
    std::vector<float> h(static_cast<std::size_t>(taps));
    const double middle = (taps - 1) / 2.0;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double x = i - middle;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
        const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (taps - 1)) +
                         0.08 * std::cos(4 * std::numbers::pi * i / (taps - 1));
        h[static_cast<std::size_t>(i)] = static_cast<float>(sinc * w);
        sum += sinc * w;
    }
    for (float &v : h)
        v = static_cast<float>(v / sum);
    return h;
}

Resampler::Resampler(double inputRate, double outputRate, double passbandHz)
{
    if (std::abs(inputRate - outputRate) < 1e-9) {
        passThrough_ = true;
        return;
    }
    step_ = inputRate / outputRate;
    // Pass the band, stop from the output's Nyquist frequency plus what lies above the band,
    // so that nothing aliases into it.
    const double stop = outputRate - passbandHz;
    const double transition = (stop - passbandHz) / inputRate;
    taps_ = std::max(8, static_cast<int>(std::ceil(4.0 / transition)) & ~1);
    const double cutoff = (passbandHz + stop) / 2 / inputRate;
    table_.resize(static_cast<std::size_t>(Phases) * static_cast<std::size_t>(taps_));
    const int half = taps_ / 2;
    for (int p = 0; p < Phases; ++p) {
        const double frac = static_cast<double>(p) / Phases;
        double sum = 0;
        float *row = &table_[static_cast<std::size_t>(p) * static_cast<std::size_t>(taps_)];
        for (int t = 0; t < taps_; ++t) {
            const double x = (t - half + 1) - frac;
            const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
            const double u = (x + half) / (2.0 * half);
            const double w = u <= 0 || u >= 1 ? 0
                                              : 0.42 - 0.5 * std::cos(2 * std::numbers::pi * u) + 0.08 * std::cos(4 * std::numbers::pi * u);
            row[t] = static_cast<float>(sinc * w);
            sum += sinc * w;
        }
        for (int t = 0; t < taps_; ++t)
            row[t] = static_cast<float>(row[t] / sum);
    }
    history_.assign(static_cast<std::size_t>(half), 0.0f);
    position_ = half;
}

void Resampler::Process(const float *input, std::size_t count, std::vector<float> &out)
{
    if (passThrough_) {
        out.insert(out.end(), input, input + count);
        return;
    }
    history_.insert(history_.end(), input, input + count);
    const int half = taps_ / 2;
    const double available = static_cast<double>(history_.size());
    while (true) {
        const double whole = std::floor(position_);
        int phase = static_cast<int>(std::lround((position_ - whole) * Phases));
        long centre = static_cast<long>(whole);
        if (phase == Phases) {
            phase = 0;
            ++centre;
        }
        const long first = centre - half + 1;
        if (static_cast<double>(first + taps_) > available)
            break;
        const float *x = &history_[static_cast<std::size_t>(first)];
        const float *h = &table_[static_cast<std::size_t>(phase) * static_cast<std::size_t>(taps_)];
        // Independent partial sums, so that the compiler may use vector lanes.
        float part[8] = {};
        int t = 0;
        for (; t + 8 <= taps_; t += 8)
            for (int k = 0; k < 8; ++k)
                part[k] += x[t + k] * h[t + k];
        float sum = 0;
        for (; t < taps_; ++t)
            sum += x[t] * h[t];
        for (const float p : part)
            sum += p;
        out.push_back(sum);
        position_ += step_;
    }
    // Keep only what later outputs still need.
    const long keep = static_cast<long>(std::floor(position_)) - half;
    if (keep > 0) {
        history_.erase(history_.begin(), history_.begin() + keep);
        position_ -= static_cast<double>(keep);
    }
}

} // namespace cw::dsp
