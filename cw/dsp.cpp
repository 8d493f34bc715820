// SPDX-License-Identifier: GPL-3.0-or-later
#include "cw/dsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

namespace cw::dsp {

Fft::Fft(std::size_t size) : size_(size)
{
    std::vector<std::complex<float>> twiddles(size > 1 ? size - 1 : 0);
    // The last pass's twiddles, and every other pass's taken from them.
    const std::size_t last = size / 2;
    for (std::size_t k = 0; k < last; ++k)
        twiddles[last - 1 + k] = std::polar(1.0, -std::numbers::pi * static_cast<double>(k) / static_cast<double>(last));
    for (std::size_t half = 1; half < last; half *= 2)
        for (std::size_t k = 0; k < half; ++k)
            twiddles[half - 1 + k] = twiddles[last - 1 + k * (last / half)];
    int bits = 0;
    while ((std::size_t{1} << bits) < size)
        ++bits;
    std::vector<std::uint32_t> reversed(size, 0);
    for (std::size_t i = 1; i < size; ++i)
        reversed[i] = (reversed[i >> 1] >> 1) | static_cast<std::uint32_t>((i & 1) << (bits - 1));
    reversed_ = std::move(reversed);
    for (const std::complex<float> &w : twiddles) {
        twiddleRe_.push_back(w.real());
        twiddleIm_.push_back(w.imag());
    }
}

namespace {

template <std::size_t Bits>
const Fft &SharedOfBits()
{
    static const Fft fft(std::size_t{1} << Bits);
    return fft;
}

template <std::size_t... Bits>
constexpr std::array<const Fft &(*)(), sizeof...(Bits)> SharedTable(std::index_sequence<Bits...>)
{
    return {&SharedOfBits<Bits>...};
}

} // namespace

const Fft &Fft::Shared(std::size_t size)
{
    static constexpr auto table = SharedTable(std::make_index_sequence<SharedBits + 1>());
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < size)
        ++bits;
    return table[bits]();
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) // not on Windows, whose stack GCC leaves unaligned for AVX
#define KAVRIN_WIDE_LANES 1
/// Eight floats in one register, where the processor has AVX (without fused multiply-adds):
/// each lane's products and sums are those of Lanes, twice as many at a time.
typedef float WideLanes __attribute__((vector_size(32)));

bool HasWideLanes()
{
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}

__attribute__((target("avx"))) inline WideLanes LoadWide(const float *p)
{
    WideLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx"))) inline void StoreWide(float *p, WideLanes v)
{
    std::memcpy(p, &v, sizeof v);
}

/// Butterfly (below) eight lanes at a time.
__attribute__((target("avx"))) inline void ButterflyWide(WideLanes &yr, WideLanes &yi, WideLanes &xr, WideLanes &xi, WideLanes wr,
                                                         WideLanes wi)
{
    const WideLanes tr = wr * xr - wi * xi;
    const WideLanes ti = wr * xi + wi * xr;
    const WideLanes sumR = yr + tr, sumI = yi + ti, diffR = yr - tr, diffI = yi - ti;
    yr = sumR;
    yi = sumI;
    xr = diffR;
    xi = diffI;
}

/// PassApart (below) eight butterflies at a time, from and to multiples of eight.
__attribute__((target("avx"))) void PassApartWide(float *re, float *im, std::size_t size, std::size_t half, const float *wre,
                                                  const float *wim, std::size_t from, std::size_t to)
{
    for (std::size_t start = 0; start < size; start += 2 * half) {
        float *ar = re + start, *ai = im + start;
        float *br = ar + half, *bi = ai + half;
        for (std::size_t k = from; k < to; k += 8) {
            WideLanes yr = LoadWide(ar + k), yi = LoadWide(ai + k), xr = LoadWide(br + k), xi = LoadWide(bi + k);
            ButterflyWide(yr, yi, xr, xi, LoadWide(wre + k), LoadWide(wim + k));
            StoreWide(ar + k, yr);
            StoreWide(ai + k, yi);
            StoreWide(br + k, xr);
            StoreWide(bi + k, xi);
        }
    }
}

/// PassPairApart (below) eight butterflies at a time; half is at least 8.
__attribute__((target("avx"))) void PassPairApartWide(float *re, float *im, std::size_t size, std::size_t half, const float *wre,
                                                      const float *wim, const float *w2re, const float *w2im)
{
    for (std::size_t start = 0; start < size; start += 4 * half)
        for (std::size_t k = 0; k < half; k += 8) {
            float *r[4], *i[4];
            WideLanes xr[4], xi[4];
            for (std::size_t q = 0; q < 4; ++q) {
                r[q] = re + start + q * half + k;
                i[q] = im + start + q * half + k;
                xr[q] = LoadWide(r[q]);
                xi[q] = LoadWide(i[q]);
            }
            const WideLanes wr = LoadWide(wre + k), wi = LoadWide(wim + k);
            ButterflyWide(xr[0], xi[0], xr[1], xi[1], wr, wi);
            ButterflyWide(xr[2], xi[2], xr[3], xi[3], wr, wi);
            ButterflyWide(xr[0], xi[0], xr[2], xi[2], LoadWide(w2re + k), LoadWide(w2im + k));
            ButterflyWide(xr[1], xi[1], xr[3], xi[3], LoadWide(w2re + k + half), LoadWide(w2im + k + half));
            for (std::size_t q = 0; q < 4; ++q) {
                StoreWide(r[q], xr[q]);
                StoreWide(i[q], xi[q]);
            }
        }
}
/// Each half of four rows of eight lanes turned about as Transpose turns four lanes.
__attribute__((target("avx"))) inline void TransposeHalves(WideLanes &a, WideLanes &b, WideLanes &c, WideLanes &d)
{
    const WideLanes ab01 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13), cd01 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const WideLanes ab23 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15), cd23 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 8, 9, 4, 5, 12, 13);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 10, 11, 6, 7, 14, 15);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 8, 9, 4, 5, 12, 13);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 10, 11, 6, 7, 14, 15);
}

/// FirstPassesApart (below) for eight fours at a time, turned about so that each lane holds
/// one four's place; how many places it took.
__attribute__((target("avx"))) std::size_t FirstPassesWide(float *re, float *im, std::size_t size)
{
    std::size_t s = 0;
    for (; s + 32 <= size; s += 32) {
        WideLanes r[4], i[4];
        for (std::size_t q = 0; q < 4; ++q) {
            r[q] = LoadWide(re + s + 8 * q);
            i[q] = LoadWide(im + s + 8 * q);
        }
        TransposeHalves(r[0], r[1], r[2], r[3]);
        TransposeHalves(i[0], i[1], i[2], i[3]);
        const WideLanes ar = r[0] + r[1], ai = i[0] + i[1];
        const WideLanes br = r[0] - r[1], bi = i[0] - i[1];
        const WideLanes cr = r[2] + r[3], ci = i[2] + i[3];
        const WideLanes dr = r[2] - r[3], di = i[2] - i[3];
        r[0] = ar + cr;
        i[0] = ai + ci;
        r[2] = ar - cr;
        i[2] = ai - ci;
        r[1] = br + di;
        i[1] = bi - dr;
        r[3] = br - di;
        i[3] = bi + dr;
        TransposeHalves(r[0], r[1], r[2], r[3]);
        TransposeHalves(i[0], i[1], i[2], i[3]);
        for (std::size_t q = 0; q < 4; ++q) {
            StoreWide(re + s + 8 * q, r[q]);
            StoreWide(im + s + 8 * q, i[q]);
        }
    }
    return s;
}
#endif

/// The first two passes at once, real and imaginary parts apart: their twiddles are 1 and -j.
void FirstPassesApart(float *re, float *im, std::size_t size)
{
    std::size_t s = 0;
#ifdef KAVRIN_WIDE_LANES
    if (HasWideLanes())
        s = FirstPassesWide(re, im, size);
#endif
    for (; s + 4 <= size; s += 4) {
        float *r = re + s;
        float *i = im + s;
        const float ar = r[0] + r[1], ai = i[0] + i[1];
        const float br = r[0] - r[1], bi = i[0] - i[1];
        const float cr = r[2] + r[3], ci = i[2] + i[3];
        const float dr = r[2] - r[3], di = i[2] - i[3];
        r[0] = ar + cr;
        i[0] = ai + ci;
        r[2] = ar - cr;
        i[2] = ai - ci;
        // (dr + j di) * -j = di - j dr
        r[1] = br + di;
        i[1] = bi - dr;
        r[3] = br - di;
        i[3] = bi + dr;
    }
}

/// One radix-2 pass of half-length `half` over the whole transform, real and imaginary parts
/// apart, four butterflies at a time, those from `from` to `to` of each block (multiples of
/// four); half is at least 4.
void PassApart(float *re, float *im, std::size_t size, std::size_t half, const float *wre, const float *wim, std::size_t from,
               std::size_t to)
{
#ifdef KAVRIN_WIDE_LANES
    if (from % 8 == 0 && to % 8 == 0 && HasWideLanes())
        return PassApartWide(re, im, size, half, wre, wim, from, to);
#endif
    for (std::size_t start = 0; start < size; start += 2 * half) {
        float *ar = re + start, *ai = im + start;
        float *br = ar + half, *bi = ai + half;
        for (std::size_t k = from; k < to; k += 4) {
            const Lanes wr = Load(wre + k), wi = Load(wim + k);
            const Lanes xr = Load(br + k), xi = Load(bi + k);
            const Lanes tr = wr * xr - wi * xi;
            const Lanes ti = wr * xi + wi * xr;
            const Lanes yr = Load(ar + k), yi = Load(ai + k);
            const Lanes sumR = yr + tr, sumI = yi + ti, diffR = yr - tr, diffI = yi - ti;
            std::memcpy(ar + k, &sumR, sizeof sumR);
            std::memcpy(ai + k, &sumI, sizeof sumI);
            std::memcpy(br + k, &diffR, sizeof diffR);
            std::memcpy(bi + k, &diffI, sizeof diffI);
        }
    }
}

/// One butterfly of four lanes: y + w x and y - w x into y and x.
inline void Butterfly(Lanes &yr, Lanes &yi, Lanes &xr, Lanes &xi, Lanes wr, Lanes wi)
{
    const Lanes tr = wr * xr - wi * xi;
    const Lanes ti = wr * xi + wi * xr;
    const Lanes sumR = yr + tr, sumI = yi + ti, diffR = yr - tr, diffI = yi - ti;
    yr = sumR;
    yi = sumI;
    xr = diffR;
    xi = diffI;
}

/// The passes of half-lengths `half` and twice that at once, each butterfly as PassApart
/// does it, so that the values between the two passes stay in registers.
void PassPairApart(float *re, float *im, std::size_t size, std::size_t half, const float *wre, const float *wim,
                   const float *w2re, const float *w2im)
{
#ifdef KAVRIN_WIDE_LANES
    if (half >= 8 && HasWideLanes())
        return PassPairApartWide(re, im, size, half, wre, wim, w2re, w2im);
#endif
    for (std::size_t start = 0; start < size; start += 4 * half)
        for (std::size_t k = 0; k < half; k += 4) {
            float *r[4], *i[4];
            Lanes xr[4], xi[4];
            for (std::size_t q = 0; q < 4; ++q) {
                r[q] = re + start + q * half + k;
                i[q] = im + start + q * half + k;
                xr[q] = Load(r[q]);
                xi[q] = Load(i[q]);
            }
            const Lanes wr = Load(wre + k), wi = Load(wim + k);
            Butterfly(xr[0], xi[0], xr[1], xi[1], wr, wi);
            Butterfly(xr[2], xi[2], xr[3], xi[3], wr, wi);
            Butterfly(xr[0], xi[0], xr[2], xi[2], Load(w2re + k), Load(w2im + k));
            Butterfly(xr[1], xi[1], xr[3], xi[3], Load(w2re + k + half), Load(w2im + k + half));
            for (std::size_t q = 0; q < 4; ++q) {
                std::memcpy(r[q], &xr[q], sizeof xr[q]);
                std::memcpy(i[q], &xi[q], sizeof xi[q]);
            }
        }
}

/// Adds to sum, lane o, the lanes of the o-th of a, b, c and d one after another.
void AddColumns(Lanes &sum, Lanes a, Lanes b, Lanes c, Lanes d)
{
    Transpose(a, b, c, d);
    sum += a;
    sum += b;
    sum += c;
    sum += d;
}

#if defined(KAVRIN_WIDE_LANES)
/// Halver::Filter's first outputs, 64 at a time; how many it gave.
__attribute__((target("avx"))) std::size_t FilterWide(const float *centre, float centreTap, const float *even, const float *taps,
                                                      std::size_t count, float *y, std::size_t outputs)
{
    std::size_t m = 0;
    for (; m + 64 <= outputs; m += 64) {
        WideLanes v[8];
        for (std::size_t q = 0; q < 8; ++q)
            v[q] = LoadWide(centre + m + 8 * q) * centreTap;
        for (std::size_t k = 0; k < count; ++k) {
            const float *x = even + k + m;
            const float tap = taps[k];
            for (std::size_t q = 0; q < 8; ++q)
                v[q] += LoadWide(x + 8 * q) * tap;
        }
        std::memcpy(y + m, v, sizeof v);
    }
    return m;
}

/// Halver::Run's samples at even places and at odd ones apart, eight pairs at a time; how many
/// pairs it took.
__attribute__((target("avx"))) std::size_t SplitWide(const float *input, std::size_t pairs, float *even, float *odd)
{
    std::size_t p = 0;
    for (; p + 8 <= pairs; p += 8) {
        const WideLanes a = LoadWide(input + 2 * p), b = LoadWide(input + 2 * p + 8);
        StoreWide(even + p, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14));
        StoreWide(odd + p, __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15));
    }
    return p;
}

/// Resampler::Convolve's outputs in fours, each output's eight partial sums in one register;
/// how many it gave.
__attribute__((target("avx"))) std::size_t ConvolveWide(const float *history, const float *table, const std::size_t *firsts,
                                                        const std::size_t *phases, std::size_t taps, float *y, std::size_t outputs)
{
    const std::size_t blocks = taps / 8 * 8;
    std::size_t j = 0;
    for (; j + 4 <= outputs; j += 4) {
        WideLanes part[4];
        const float *x[4], *h[4];
        for (std::size_t o = 0; o < 4; ++o) {
            x[o] = history + firsts[j + o];
            h[o] = table + phases[j + o];
            part[o] = WideLanes{};
        }
        for (std::size_t t = 0; t < blocks; t += 8)
            for (std::size_t o = 0; o < 4; ++o)
                part[o] += LoadWide(x[o] + t) * LoadWide(h[o] + t);
        Lanes sum{};
        std::size_t t = blocks;
        for (; t + 4 <= taps; t += 4)
            AddColumns(sum, Load(x[0] + t) * Load(h[0] + t), Load(x[1] + t) * Load(h[1] + t), Load(x[2] + t) * Load(h[2] + t),
                       Load(x[3] + t) * Load(h[3] + t));
        for (; t < taps; ++t)
            sum += Lanes{x[0][t] * h[0][t], x[1][t] * h[1][t], x[2][t] * h[2][t], x[3][t] * h[3][t]};
        AddColumns(sum, __builtin_shufflevector(part[0], part[0], 0, 1, 2, 3), __builtin_shufflevector(part[1], part[1], 0, 1, 2, 3),
                   __builtin_shufflevector(part[2], part[2], 0, 1, 2, 3), __builtin_shufflevector(part[3], part[3], 0, 1, 2, 3));
        AddColumns(sum, __builtin_shufflevector(part[0], part[0], 4, 5, 6, 7), __builtin_shufflevector(part[1], part[1], 4, 5, 6, 7),
                   __builtin_shufflevector(part[2], part[2], 4, 5, 6, 7), __builtin_shufflevector(part[3], part[3], 4, 5, 6, 7));
        std::memcpy(y + j, &sum, sizeof sum);
    }
    return j;
}
#endif

} // namespace

void Fft::Reorder(const std::complex<float> *data, float *re, float *im) const
{
    // A large transform's data spans more than the caches: taken in tiles of 16 rows of 16
    // places, whose bit-reversed places are 16 rows of 16 too, each tile read a row at a time
    // into a buffer and written out a row at a time (rows a power of two apart share a cache
    // set, so that writing them all at once thrashed it).
    constexpr std::size_t TileBits = 4, Tile = std::size_t{1} << TileBits;
    if (size_ < (std::size_t{1} << 12)) {
        for (std::size_t i = 0; i < size_; ++i) {
            re[i] = data[reversed_[i]].real();
            im[i] = data[reversed_[i]].imag();
        }
        return;
    }
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < size_)
        ++bits;
    const std::size_t high = bits - TileBits;
    // The bit reversal of a tile's row or column number alone.
    std::array<std::size_t, Tile> flip{};
    for (std::size_t i = 0; i < Tile; ++i)
        flip[i] = reversed_[i << high];
    std::array<std::complex<float>, Tile * Tile> tile;
    const std::size_t middles = size_ >> (2 * TileBits);
    for (std::size_t m = 0; m < middles; ++m) {
        for (std::size_t a = 0; a < Tile; ++a)
            std::memcpy(&tile[a * Tile], data + ((a << high) | (m << TileBits)), Tile * sizeof tile[0]);
        const std::size_t middle = reversed_[m << TileBits];
        for (std::size_t b = 0; b < Tile; ++b) {
            const std::size_t row = (flip[b] << high) | middle;
            for (std::size_t a = 0; a < Tile; ++a) {
                re[row | flip[a]] = tile[a * Tile + b].real();
                im[row | flip[a]] = tile[a * Tile + b].imag();
            }
        }
    }
}

void Fft::Transform(std::complex<float> *data) const
{
    Transform(data, 0, size_);
}

void Fft::Transform(std::complex<float> *data, std::size_t from, std::size_t to) const
{
    std::vector<float> work;
    Transform(data, from, to, work);
}

void Fft::Transform(std::complex<float> *data, std::size_t from, std::size_t to, std::vector<float> &work) const
{
    // Real and imaginary parts apart, taken in bit-reversed order, so that every pass runs
    // four butterflies in vector lanes. Every place is written before it is read.
    if (work.size() < 2 * size_)
        work.resize(2 * size_);
    float *re = work.data();
    float *im = re + size_;
    Reorder(data, re, im);
    TransformParts(re, im, from, to);
    for (std::size_t i = from; i < to; ++i)
        data[i] = std::complex<float>(re[i], im[i]);
}

void Fft::TransformParts(float *re, float *im, std::size_t from, std::size_t to) const
{
    if (size_ == 2) {
        const float r = re[0] - re[1], i = im[0] - im[1];
        re[0] += re[1];
        im[0] += im[1];
        re[1] = r;
        im[1] = i;
    }
    if (size_ >= 4)
        FirstPassesApart(re, im, size_);
    for (std::size_t half = 4; half < size_; half *= 2) {
        const float *wre = twiddleRe_.data() + (half - 1), *wim = twiddleIm_.data() + (half - 1);
        // Bin k of a block of 2 half comes of butterfly k mod half: of a narrow band, only
        // those (in whole fours) are needed, each as in the whole transform.
        if (to - from >= 2 * half && 2 * half < size_) {
            PassPairApart(re, im, size_, half, wre, wim, twiddleRe_.data() + (2 * half - 1), twiddleIm_.data() + (2 * half - 1));
            half *= 2;
            continue;
        }
        if (to - from >= half) {
            PassApart(re, im, size_, half, wre, wim, 0, half);
            continue;
        }
        const std::size_t first = from % half, last = (to - 1) % half;
        const std::size_t low = first / 4 * 4, high = (last + 4) / 4 * 4;
        if (first <= last) {
            PassApart(re, im, size_, half, wre, wim, low, high);
        } else if (low < high) {
            // The two ends meet in one four: each butterfly once.
            PassApart(re, im, size_, half, wre, wim, 0, half);
        } else {
            PassApart(re, im, size_, half, wre, wim, 0, high);
            PassApart(re, im, size_, half, wre, wim, low, half);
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

Halver::Halver(double inputRate, double passbandHz)
{
    // Pass the band and stop from where it would fold back into it: a transition symmetric
    // about a quarter of the rate, as a half-band filter has. A Blackman window's transition
    // is about 5.5 / taps wide.
    const double transition = std::max(0.02, (inputRate / 2 - 2 * passbandHz) / inputRate);
    const int pairs = static_cast<int>(std::ceil((5.5 / transition - 3) / 4)) + 1;
    const int length = 4 * (pairs - 1) + 3;
    const int middle = length / 2;
    std::vector<double> h(static_cast<std::size_t>(length), 0.0);
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        const int x = i - middle;
        const double sinc = x == 0 ? 0.5 : (x % 2 == 0 ? 0.0 : std::sin(std::numbers::pi * x / 2) / (std::numbers::pi * x));
        const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (length - 1)) + 0.08 * std::cos(4 * std::numbers::pi * i / (length - 1));
        h[static_cast<std::size_t>(i)] = sinc * w;
        sum += sinc * w;
    }
    centre_ = static_cast<float>(h[static_cast<std::size_t>(middle)] / sum);
    for (int i = 0; i < length; i += 2)
        taps_.push_back(static_cast<float>(h[static_cast<std::size_t>(i)] / sum));
    // Zeros before the start, so that output m lies at input 2m.
    even_.assign(static_cast<std::size_t>(middle + 1) / 2, 0.0f);
    odd_.assign(static_cast<std::size_t>(middle) / 2, 0.0f);
}

void Halver::Process(const float *input, std::size_t count, Samples &out)
{
    Run(input, count, out, out.size());
}

void Halver::Replace(const float *input, std::size_t count, Samples &out)
{
    Run(input, count, out, 0);
}

void Halver::Run(const float *input, std::size_t count, Samples &out, std::size_t first)
{
    // The taps fall on even samples and the centre on odd ones: each set kept apart in a row
    // of its own as it comes, so that the loops read memory in order and fill whole vector
    // lanes. The rows start at an even sample, since each call takes an even number of them.
    std::size_t held = even_.size() + odd_.size();
    std::size_t i = 0;
    if (held % 2 == 1 && count > 0) {
        odd_.push_back(input[0]);
        ++held;
        ++i;
    }
    const std::size_t pairs = (count - i) / 2;
    const std::size_t evens = even_.size(), odds = odd_.size();
    even_.resize(evens + pairs);
    odd_.resize(odds + pairs);
    std::size_t p = 0;
#ifdef KAVRIN_WIDE_LANES
    if (HasWideLanes())
        p = SplitWide(input + i, pairs, even_.data() + evens, odd_.data() + odds);
#endif
    for (; p < pairs; ++p) {
        even_[evens + p] = input[i + 2 * p];
        odd_[odds + p] = input[i + 2 * p + 1];
    }
    if (i + 2 * pairs < count)
        even_.push_back(input[count - 1]);
    const std::size_t length = 2 * taps_.size() - 1;
    const std::size_t total = even_.size() + odd_.size();
    if (total < length) {
        out.resize(first);
        return;
    }
    const std::size_t outputs = (total - length) / 2 + 1;
    // Resized, not cleared first: blocks of one size keep their room and nothing is zeroed.
    out.resize(first + outputs);
    Filter(out.data() + first, outputs);
    even_.erase(even_.begin(), even_.begin() + static_cast<std::ptrdiff_t>(outputs));
    odd_.erase(odd_.begin(), odd_.begin() + static_cast<std::ptrdiff_t>(outputs));
}

void Halver::Filter(float *y, std::size_t outputs) const
{
    const float *centre = odd_.data() + (2 * taps_.size() - 1) / 4;
    const std::size_t taps = taps_.size();
    // Thirty-two outputs at a time held in registers through all taps, then sixteen, then
    // four; each output's sum in the same order as one by one. The taps are few: the loop's
    // own count and each tap's load weigh as much as the sums at sixteen.
    std::size_t m = 0;
#ifdef KAVRIN_WIDE_LANES
    if (HasWideLanes())
        m = FilterWide(centre, centre_, even_.data(), taps_.data(), taps, y, outputs);
#endif
    for (; m + 32 <= outputs; m += 32) {
        Lanes v[8];
        for (std::size_t q = 0; q < 8; ++q)
            v[q] = Load(centre + m + 4 * q) * centre_;
        for (std::size_t k = 0; k < taps; ++k) {
            const float *x = even_.data() + k + m;
            const float tap = taps_[k];
            for (std::size_t q = 0; q < 8; ++q)
                v[q] += Load(x + 4 * q) * tap;
        }
        std::memcpy(y + m, v, sizeof v);
    }
    for (; m + 16 <= outputs; m += 16) {
        Lanes a = Load(centre + m) * centre_, b = Load(centre + m + 4) * centre_;
        Lanes c = Load(centre + m + 8) * centre_, d = Load(centre + m + 12) * centre_;
        for (std::size_t k = 0; k < taps; ++k) {
            const float *x = even_.data() + k + m;
            const float tap = taps_[k];
            a += Load(x) * tap;
            b += Load(x + 4) * tap;
            c += Load(x + 8) * tap;
            d += Load(x + 12) * tap;
        }
        std::memcpy(y + m, &a, sizeof a);
        std::memcpy(y + m + 4, &b, sizeof b);
        std::memcpy(y + m + 8, &c, sizeof c);
        std::memcpy(y + m + 12, &d, sizeof d);
    }
    for (; m + 4 <= outputs; m += 4) {
        Lanes a = Load(centre + m) * centre_;
        for (std::size_t k = 0; k < taps; ++k)
            a += Load(even_.data() + k + m) * taps_[k];
        std::memcpy(y + m, &a, sizeof a);
    }
    for (; m < outputs; ++m) {
        float sum = centre_ * centre[m];
        for (std::size_t k = 0; k < taps; ++k)
            sum += taps_[k] * even_[k + m];
        y[m] = sum;
    }
}

Resampler::Resampler(double inputRate, double outputRate, double passbandHz)
{
    // Halving first costs a few taps a sample; the polyphase filter after it needs fewer taps
    // the closer its input rate is to its output rate.
    while (inputRate / 2 >= outputRate - 1e-9) {
        halvers_.emplace_back(inputRate, passbandHz);
        inputRate /= 2;
    }
    halved_.resize(halvers_.size());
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
    for (std::size_t k = 0; k < halvers_.size(); ++k) {
        halvers_[k].Replace(input, count, halved_[k]);
        input = halved_[k].data();
        count = halved_[k].size();
    }
    Polyphase(input, count, out);
}

void Resampler::Polyphase(const float *input, std::size_t count, std::vector<float> &out)
{
    if (passThrough_) {
        out.insert(out.end(), input, input + count);
        return;
    }
    history_.insert(history_.end(), input, input + count);
    const int half = taps_ / 2;
    const long last = static_cast<long>(history_.size()) - taps_; // the last first sample whose taps it holds
    // Where each output's taps start and which phase's taps it takes, as far as the history
    // reaches; position_ stays above half, so that truncation is the floor. In locals and
    // rows kept from call to call, so that only the position's sum waits on the last output.
    // The members' rows and sizes held in locals too, which the stores could otherwise change.
    double position = position_;
    const double step = step_;
    const auto taps = static_cast<std::size_t>(taps_);
    std::size_t outputs = 0, room = firsts_.size();
    std::size_t *firsts = firsts_.data(), *phases = phases_.data();
    while (true) {
        long centre = static_cast<long>(position);
        int phase = static_cast<int>((position - static_cast<double>(centre)) * Phases + 0.5);
        if (phase == Phases) {
            phase = 0;
            ++centre;
        }
        const long first = centre - half + 1;
        if (first > last)
            break;
        if (outputs == room) {
            room = 2 * outputs + 64;
            firsts_.resize(room);
            phases_.resize(room);
            firsts = firsts_.data();
            phases = phases_.data();
        }
        firsts[outputs] = static_cast<std::size_t>(first);
        phases[outputs] = static_cast<std::size_t>(phase) * taps;
        ++outputs;
        position += step;
    }
    position_ = position;
    const std::size_t at = out.size();
    out.resize(at + outputs);
    Convolve(out.data() + at, outputs);
    // Keep only what later outputs still need.
    const long keep = static_cast<long>(std::floor(position_)) - half;
    if (keep > 0) {
        history_.erase(history_.begin(), history_.begin() + keep);
        position_ -= static_cast<double>(keep);
    }
}

void Resampler::Convolve(float *y, std::size_t outputs) const
{
    // Each output's sum as eight partial sums over the taps in steps of eight, then the taps
    // left over one by one, then the eight partial sums in order. Four outputs go side by side,
    // one in each lane for the sums that are added one after another.
    const auto taps = static_cast<std::size_t>(taps_);
    const std::size_t blocks = taps / 8 * 8;
    std::size_t j = 0;
#ifdef KAVRIN_WIDE_LANES
    if (HasWideLanes())
        j = ConvolveWide(history_.data(), table_.data(), firsts_.data(), phases_.data(), taps, y, outputs);
#endif
    for (; j + 4 <= outputs; j += 4) {
        Lanes low[4], high[4];
        const float *x[4], *h[4];
        for (std::size_t o = 0; o < 4; ++o) {
            x[o] = history_.data() + firsts_[j + o];
            h[o] = table_.data() + phases_[j + o];
            low[o] = Lanes{};
            high[o] = Lanes{};
        }
        for (std::size_t t = 0; t < blocks; t += 8)
            for (std::size_t o = 0; o < 4; ++o) {
                low[o] += Load(x[o] + t) * Load(h[o] + t);
                high[o] += Load(x[o] + t + 4) * Load(h[o] + t + 4);
            }
        // Lane o of sum is output o's sum.
        Lanes sum{};
        std::size_t t = blocks;
        for (; t + 4 <= taps; t += 4)
            AddColumns(sum, Load(x[0] + t) * Load(h[0] + t), Load(x[1] + t) * Load(h[1] + t), Load(x[2] + t) * Load(h[2] + t),
                       Load(x[3] + t) * Load(h[3] + t));
        for (; t < taps; ++t)
            sum += Lanes{x[0][t] * h[0][t], x[1][t] * h[1][t], x[2][t] * h[2][t], x[3][t] * h[3][t]};
        AddColumns(sum, low[0], low[1], low[2], low[3]);
        AddColumns(sum, high[0], high[1], high[2], high[3]);
        std::memcpy(y + j, &sum, sizeof sum);
    }
    for (; j < outputs; ++j) {
        const float *x = history_.data() + firsts_[j];
        const float *h = table_.data() + phases_[j];
        float part[8] = {};
        std::size_t t = 0;
        for (; t < blocks; t += 8)
            for (std::size_t k = 0; k < 8; ++k)
                part[k] += x[t + k] * h[t + k];
        float sum = 0;
        for (; t < taps; ++t)
            sum += x[t] * h[t];
        for (const float p : part)
            sum += p;
        y[j] = sum;
    }
}

} // namespace cw::dsp
