// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Signal-processing pieces of the decoder: an FFT and a resampler.

#include <complex>
#include <cstddef>
#include <vector>

namespace cw::dsp {

/// A radix-2 complex FFT of one size, forward (e^-j).
class Fft {
public:
    explicit Fft(std::size_t size);
    std::size_t Size() const { return size_; }
    void Transform(std::complex<float> *data) const;

private:
    std::size_t size_;
    std::vector<std::complex<float>> twiddles_;
    std::vector<std::size_t> reversed_;
};

/// Any rate to one lower fixed rate through a windowed-sinc polyphase filter, streaming.
class Resampler {
public:
    Resampler(double inputRate, double outputRate, double passbandHz);
    /// Appends the output for these input samples to out.
    void Process(const float *input, std::size_t count, std::vector<float> &out);

private:
    static constexpr int Phases = 256;
    bool passThrough_ = false;
    double step_ = 1; // input samples per output sample
    int taps_ = 0;
    std::vector<float> table_; // Phases x taps_
    std::vector<float> history_;
    double position_ = 0; // of the next output, in history_ samples
};

/// Low-pass FIR taps (Blackman window), cutoff as a fraction of the sample rate, gain 1.
std::vector<float> LowPass(int taps, double cutoff);

} // namespace cw::dsp
