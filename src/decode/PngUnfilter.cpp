#include "PngUnfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#define LUMIVANE_UNFILTER_SSE2 1
#include <emmintrin.h>
#endif

namespace {

enum Filter { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

void sub(const uchar *in, uchar *out, size_t length, int pixelBytes)
{
    const size_t first = std::min<size_t>(size_t(pixelBytes), length);
    std::memcpy(out, in, first);
    for (size_t i = first; i < length; ++i)
        out[i] = uchar(in[i] + out[i - size_t(pixelBytes)]);
}

void up(const uchar *in, const uchar *above, uchar *out, size_t length)
{
    size_t i = 0;
#ifdef __SSE2__
    // Independent bytes, sixteen at a time (without these, the compiler
    // can't tell the rows apart and goes byte by byte).
    for (; i + 16 <= length; i += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), sum);
    }
#endif
    for (; i < length; ++i)
        out[i] = uchar(in[i] + above[i]);
}

void average(const uchar *in, const uchar *above, uchar *out, size_t length, int pixelBytes)
{
    const size_t first = std::min<size_t>(size_t(pixelBytes), length);
    for (size_t i = 0; i < first; ++i)
        out[i] = uchar(in[i] + (above[i] >> 1));
    for (size_t i = first; i < length; ++i)
        out[i] = uchar(in[i] + ((out[i - size_t(pixelBytes)] + above[i]) >> 1));
}

inline uchar predictPaeth(int left, int up, int upLeft)
{
    const int towardsLeft = std::abs(up - upLeft);
    const int towardsUp = std::abs(left - upLeft);
    const int towardsUpLeft = std::abs(left + up - 2 * upLeft);
    if (towardsLeft <= towardsUp && towardsLeft <= towardsUpLeft)
        return uchar(left);
    return uchar(towardsUp <= towardsUpLeft ? up : upLeft);
}

void paeth(const uchar *in, const uchar *above, uchar *out, size_t length, int pixelBytes)
{
    const size_t first = std::min<size_t>(size_t(pixelBytes), length);
    // With nothing on the left, Paeth predicts the byte above.
    for (size_t i = 0; i < first; ++i)
        out[i] = uchar(in[i] + above[i]);
    for (size_t i = first; i < length; ++i) {
        const size_t left = i - size_t(pixelBytes);
        out[i] = uchar(in[i] + predictPaeth(out[left], above[i], above[left]));
    }
}

#ifdef LUMIVANE_UNFILTER_SSE2

// A pixel of 3 or 4 bytes at a time, each byte in a 16-bit lane: the
// bytes of a pixel go together, pixels one after the other.

// A whole word where the row goes on past the pixel; its last pixel byte by
// byte, in a register (through memory, the word would wait on the bytes).
template<int Bytes>
inline __m128i load(const uchar *at, bool last)
{
    quint32 word;
    if (Bytes == 4 || !last)
        std::memcpy(&word, at, 4);
    else
        word = quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16;
    return _mm_cvtsi32_si128(int(word));
}

template<int Bytes>
inline __m128i widened(const uchar *at, bool last)
{
    return _mm_unpacklo_epi8(load<Bytes>(at, last), _mm_setzero_si128());
}

// `out` has room for a fourth byte past the last pixel.
inline void store(uchar *at, __m128i lanes)
{
    const quint32 word = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
    std::memcpy(at, &word, 4);
}

inline __m128i absolute(__m128i value)
{
    return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
}

inline __m128i choose(__m128i mask, __m128i whenSet, __m128i otherwise)
{
    return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

template<int Bytes>
void subVector(const uchar *in, uchar *out, size_t length)
{
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += Bytes) {
        left = _mm_add_epi8(left, widened<Bytes>(in + i, i + Bytes == length));
        // Bytes stay in their lanes' low halves: the sums wrap as bytes do.
        left = _mm_and_si128(left, _mm_set1_epi16(0xff));
        store(out + i, left);
    }
}

template<int Bytes>
void averageVector(const uchar *in, const uchar *above, uchar *out, size_t length)
{
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += Bytes) {
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(left, widened<Bytes>(above + i, false)), 1);
        left = _mm_and_si128(_mm_add_epi16(widened<Bytes>(in + i, i + Bytes == length), mean), _mm_set1_epi16(0xff));
        store(out + i, left);
    }
}

template<int Bytes>
void paethVector(const uchar *in, const uchar *above, uchar *out, size_t length)
{
    __m128i left = _mm_setzero_si128();
    __m128i upLeft = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += Bytes) {
        const __m128i up = widened<Bytes>(above + i, false);
        __m128i towardsLeft = _mm_sub_epi16(up, upLeft);
        __m128i towardsUp = _mm_sub_epi16(left, upLeft);
        const __m128i towardsUpLeft = absolute(_mm_add_epi16(towardsLeft, towardsUp));
        towardsLeft = absolute(towardsLeft);
        towardsUp = absolute(towardsUp);
        const __m128i smallest = _mm_min_epi16(towardsUpLeft, _mm_min_epi16(towardsLeft, towardsUp));
        // Ties go to the left, then up.
        const __m128i predicted = choose(_mm_cmpeq_epi16(smallest, towardsLeft), left,
                                         choose(_mm_cmpeq_epi16(smallest, towardsUp), up, upLeft));
        left = _mm_and_si128(_mm_add_epi16(widened<Bytes>(in + i, i + Bytes == length), predicted), _mm_set1_epi16(0xff));
        store(out + i, left);
        upLeft = up;
    }
}

template<int Bytes>
bool vectorRow(int filter, const uchar *in, const uchar *above, uchar *out, size_t length)
{
    switch (filter) {
    case Sub:
        subVector<Bytes>(in, out, length);
        return true;
    case Average:
        averageVector<Bytes>(in, above, out, length);
        return true;
    case Paeth:
        paethVector<Bytes>(in, above, out, length);
        return true;
    default:
        return false;
    }
}

#endif

} // namespace

namespace PngUnfilter {

bool row(int filter, const uchar *in, const uchar *above, uchar *out, size_t length, int pixelBytes)
{
    switch (filter) {
    case None:
        std::memcpy(out, in, length);
        return true;
    case Up:
        up(in, above, out, length);
        return true;
    case Sub:
    case Average:
    case Paeth:
        break;
    default:
        return false;
    }
#ifdef LUMIVANE_UNFILTER_SSE2
    // Whole pixels only: a row of 3- or 4-byte pixels is a multiple of them.
    if (pixelBytes == 3 && length % 3 == 0)
        return vectorRow<3>(filter, in, above, out, length);
    if (pixelBytes == 4 && length % 4 == 0)
        return vectorRow<4>(filter, in, above, out, length);
#endif
    if (filter == Sub)
        sub(in, out, length, pixelBytes);
    else if (filter == Average)
        average(in, above, out, length, pixelBytes);
    else
        paeth(in, above, out, length, pixelBytes);
    return true;
}

} // namespace PngUnfilter
