// Decoded samples at their source precision: 16-bit codes as int16, 24- and
// 32-bit codes as int32, 32-bit floats as float, 64-bit floats as double.
// A read widens one sample to exactly the double the decoder would have
// stored (a code divided by its largest positive code, a float as it is), so
// every figure is the same as from an array of doubles, at half the memory
// or less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum class sample_kind : uint8_t { f64 = 0, f32, i16, i24, i32 };

// Bytes one sample of the kind takes.
constexpr size_t sample_kind_bytes(sample_kind k) {
    return k == sample_kind::f64 ? 8 : k == sample_kind::i16 ? 2 : 4;
}

// The largest positive code of an integer kind: a code's double is the code
// divided by it, the decoder's own division.
constexpr double sample_code_divisor(sample_kind k) {
    return k == sample_kind::i16 ? 32767.0 : k == sample_kind::i24 ? 8388607.0 : 2147483647.0;
}

// A float sample as the decoder's double.
inline double widen_sample(double v) { return v; }
inline double widen_sample(float v) { return v; }

// A typed cursor over samples of one kind: reads inline, for the loops that
// dispatch on the kind once (with_samples).
template <class T, sample_kind K>
struct typed_samples {
    // Integer codes: a code's double is code / divisor, which rises with the
    // code, so the extremes of the codes widen to the extremes of the
    // samples and a scan for them may run on the codes.
    static constexpr bool integer = K == sample_kind::i16 || K == sample_kind::i24 || K == sample_kind::i32;
    static constexpr double divisor = sample_code_divisor(K);
    const T *p;
    template <class I>
    T code(I index) const {
        return p[static_cast<ptrdiff_t>(index)];
    }
    // A code (or its magnitude, up to 2^31) as the decoder's double.
    static double widen_code(int64_t c) { return static_cast<double>(c) / divisor; }
    // Any integer index: frame arithmetic is signed or unsigned 64-bit.
    template <class I>
    double operator[](I index) const {
        const ptrdiff_t i = static_cast<ptrdiff_t>(index);
        if constexpr (integer) return p[i] / divisor;
        else return widen_sample(p[i]);
    }
    template <class I>
    typed_samples operator+(I n) const {
        return {p + static_cast<ptrdiff_t>(n)};
    }
};

// A position in an array of samples of any kind. An array of doubles
// converts to one, so functions taking it serve decoded files and scratch
// arrays alike. It does not own what it points to.
struct sample_ptr {
    const void *base = nullptr;
    sample_kind kind = sample_kind::f64;

    constexpr sample_ptr() = default;
    constexpr sample_ptr(std::nullptr_t) {}
    constexpr sample_ptr(const double *p) : base(p) {}
    constexpr sample_ptr(const void *p, sample_kind k) : base(p), kind(k) {}

    template <class I>
    double operator[](I index) const {
        const ptrdiff_t i = static_cast<ptrdiff_t>(index);
        switch (kind) {
            case sample_kind::f32: return static_cast<const float *>(base)[i];
            case sample_kind::i16: return static_cast<const int16_t *>(base)[i] / sample_code_divisor(kind);
            case sample_kind::i24:
            case sample_kind::i32: return static_cast<const int32_t *>(base)[i] / sample_code_divisor(kind);
            default: return static_cast<const double *>(base)[i];
        }
    }
    template <class I>
    sample_ptr operator+(I n) const {
        return {static_cast<const char *>(base) + static_cast<ptrdiff_t>(n) * ptrdiff_t(sample_kind_bytes(kind)), kind};
    }
    template <class I>
    sample_ptr &operator+=(I n) {
        return *this = *this + n;
    }
    explicit operator bool() const { return base != nullptr; }
    bool operator==(std::nullptr_t) const { return base == nullptr; }
    bool operator!=(std::nullptr_t) const { return base != nullptr; }
    bool operator==(const sample_ptr &o) const { return base == o.base && kind == o.kind; }
    bool operator!=(const sample_ptr &o) const { return !(*this == o); }
};

// Calls f with the stride between a channel's samples, as a constant for
// mono and stereo files (so that a loop over one channel can be vectorised)
// and as a number for the others; returns what f returns.
template <class F>
decltype(auto) with_stride(uint64_t stride, F &&f) {
    if (stride == 1) return f(std::integral_constant<uint64_t, 1>{});
    if (stride == 2) return f(std::integral_constant<uint64_t, 2>{});
    return f(stride);
}

// Calls f with the typed cursor of p's kind, so a loop reads its samples
// without asking the kind at every one; returns what f returns.
template <class F>
decltype(auto) with_samples(sample_ptr p, F &&f) {
    switch (p.kind) {
        case sample_kind::f32: return f(typed_samples<float, sample_kind::f32>{static_cast<const float *>(p.base)});
        case sample_kind::i16: return f(typed_samples<int16_t, sample_kind::i16>{static_cast<const int16_t *>(p.base)});
        case sample_kind::i24: return f(typed_samples<int32_t, sample_kind::i24>{static_cast<const int32_t *>(p.base)});
        case sample_kind::i32: return f(typed_samples<int32_t, sample_kind::i32>{static_cast<const int32_t *>(p.base)});
        default: return f(typed_samples<double, sample_kind::f64>{static_cast<const double *>(p.base)});
    }
}
