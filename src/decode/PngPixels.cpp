#include "PngPixels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LUMIVANE_PNG_SSSE3 1
#include <immintrin.h>
#endif

namespace {

void rgbToRgb32Plain(const uchar *in, int count, quint32 *out)
{
    for (int i = 0; i < count; ++i, in += 3)
        out[i] = 0xff000000u | quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
}

#ifdef LUMIVANE_PNG_SSSE3

// Four pixels a step, one byte shuffle each. Every load reads 16 bytes from
// the step's first pixel, so it stops two pixels short of the row's end,
// which the plain loop finishes.
__attribute__((target("ssse3"))) void rgbToRgb32Shuffled(const uchar *in, int count, quint32 *out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_or_si128(_mm_shuffle_epi8(rgb, order), opaque));
    }
    rgbToRgb32Plain(in + 3 * i, count - i, out + i);
}

#endif

} // namespace

namespace PngPixels {

void rgbToRgb32(const uchar *in, int count, quint32 *out)
{
#ifdef LUMIVANE_PNG_SSSE3
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
        rgbToRgb32Shuffled(in, count, out);
        return;
    }
#endif
    rgbToRgb32Plain(in, count, out);
}

} // namespace PngPixels
