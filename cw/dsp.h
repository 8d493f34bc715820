// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Signal-processing pieces of the decoder: an FFT and a resampler.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

/// A function compiled twice, once for processors with AVX (without fused multiply-adds,
/// so that each sum is the same) and once for any, the one to run chosen as it is loaded.
/// GCC 12 takes a call to such a function to throw nothing, so that a throw from inside ends
/// the program: such a function returns early on a stop (StopCheck::Asked) and its caller
/// throws.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__clang__)
#define KAVRIN_ALSO_AVX __attribute__((target_clones("avx", "default")))
#else
#define KAVRIN_ALSO_AVX
#endif

namespace cw::dsp {

/// Four floats in one vector register, where the machine has them.
typedef float Lanes __attribute__((vector_size(16)));
/// Four 32-bit integers, as a comparison of Lanes gives them (all bits set where true).
typedef std::int32_t IntLanes __attribute__((vector_size(16)));

/// The same bits as another type of the same size (the page's library has no std::bit_cast).
template <typename To, typename From>
To Bits(const From &from)
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

/// Four floats from anywhere.
inline Lanes Load(const float *p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Four rows of four lanes turned about, so that lane o of row k is what lane k of row o was.
inline void Transpose(Lanes &a, Lanes &b, Lanes &c, Lanes &d)
{
    const Lanes ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Lanes ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

/// A radix-2 complex FFT of one size, forward (e^-j).
class Fft {
public:
    explicit Fft(std::size_t size);
    /// One transform of a size that is a power of two up to 2^SharedBits, made the first time
    /// it is asked for and kept, the same for every caller on any thread.
    static const Fft &Shared(std::size_t size);
    static constexpr std::size_t SharedBits = 24;
    std::size_t Size() const { return size_; }
    void Transform(std::complex<float> *data) const;
    /// Only bins from `from` to `to` (the rest of data is left as it was or garbage), each
    /// the same as the whole transform gives it; 0 < to - from, to <= Size().
    void Transform(std::complex<float> *data, std::size_t from, std::size_t to) const;
    /// The same, its working room in `work`, which a caller that transforms again keeps.
    void Transform(std::complex<float> *data, std::size_t from, std::size_t to, std::vector<float> &work) const;
    /// The same for data whose real and imaginary parts are apart and in bit-reversed order
    /// (place Reversed(k) holding data[k]), in place: bins from `from` to `to` of re and im as
    /// Transform gives them, the rest garbage.
    void TransformParts(float *re, float *im, std::size_t from, std::size_t to) const;
    /// A place's bit-reversed place.
    std::size_t Reversed(std::size_t i) const { return reversed_[i]; }

private:
    /// data's parts in bit-reversed order.
    void Reorder(const std::complex<float> *data, float *re, float *im) const;

    std::size_t size_;
    /// Each pass's twiddles in a row, the pass of half-length h from h - 1 on, real and
    /// imaginary parts apart.
    std::vector<float> twiddleRe_, twiddleIm_;
    /// Each place's bit-reversed place.
    std::vector<std::uint32_t> reversed_;
};

/// An allocator whose vectors leave the room a resize adds as it is: rows that are written
/// whole right after growing need not be zeroed first.
template <typename T>
struct LeftAsIs : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LeftAsIs<U>;
    };
    LeftAsIs() = default;
    template <typename U>
    LeftAsIs(const LeftAsIs<U> &) noexcept
    {
    }
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

/// Samples whose room a resize leaves unset.
using Samples = std::vector<float, LeftAsIs<float>>;

/// Any rate to half of it through a half-band filter that keeps 0 to passbandHz, streaming.
class Halver {
public:
    Halver(double inputRate, double passbandHz);
    /// Appends the output for these input samples to out.
    void Process(const float *input, std::size_t count, Samples &out);
    /// The output for these input samples in out, in place of what it held.
    void Replace(const float *input, std::size_t count, Samples &out);

private:
    void Run(const float *input, std::size_t count, Samples &out, std::size_t first);
    /// The next outputs from even_ and odd_ into y.
    void Filter(float *y, std::size_t outputs) const;

    float centre_ = 0.5f;
    /// The taps at even places, those at odd distances from the centre: all others but the
    /// centre are 0.
    std::vector<float> taps_;
    /// The samples not yet taken, those at even places and those at odd ones apart.
    Samples even_, odd_;
};

/// Any rate to one lower fixed rate, streaming: halved while it stays at least the output
/// rate, then through a windowed-sinc polyphase filter.
class Resampler {
public:
    Resampler(double inputRate, double outputRate, double passbandHz);
    /// Appends the output for these input samples to out.
    void Process(const float *input, std::size_t count, std::vector<float> &out);

private:
    void Polyphase(const float *input, std::size_t count, std::vector<float> &out);
    /// The first `outputs` outputs of firsts_ and phases_ into y.
    void Convolve(float *y, std::size_t outputs) const;

    static constexpr int Phases = 256;
    std::vector<Halver> halvers_;
    std::vector<Samples> halved_; // each halver's output, reused
    bool passThrough_ = false;
    double step_ = 1; // input samples per output sample
    int taps_ = 0;
    std::vector<float> table_; // Phases x taps_
    std::vector<float> history_;
    double position_ = 0; // of the next output, in history_ samples
    std::vector<std::size_t> firsts_, phases_; // each output's first sample and row of taps, room reused
};

/// Low-pass FIR taps (Blackman window), cutoff as a fraction of the sample rate, gain 1.
std::vector<float> LowPass(int taps, double cutoff);

} // namespace cw::dsp
