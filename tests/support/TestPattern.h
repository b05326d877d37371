#pragma once

// Pixels for fixtures that show a wrong row, a shifted column or another
// picture's pixels: a gradient that differs per channel, with noise on it.

#include <QtGlobal>

namespace TestPattern {

inline quint32 mixed(quint32 value)
{
    value ^= value >> 16;
    value *= 0x7feb352du;
    value ^= value >> 15;
    value *= 0x846ca68bu;
    value ^= value >> 16;
    return value;
}

// A sample below 2^bits for pixel (x, y), channel `channel`, of a picture
// `width` wide; `seed` tells pictures apart.
inline int sample(int x, int y, int channel, int bits, int width, quint32 seed = 0)
{
    const quint32 range = bits >= 16 ? 65536u : 1u << bits;
    const quint32 along = channel % 2 == 0 ? quint32(x) * range / quint32(qMax(1, width))
                                           : quint32(y * 3 + x) * 257u;
    const quint32 noise = mixed(quint32(x) * 73856093u ^ quint32(y) * 19349663u
                                ^ quint32(channel + 1) * 83492791u ^ seed * 2654435761u);
    // Low depths are all noise; high ones a gradient plus a quarter of noise.
    const quint32 value = bits <= 4 ? noise : along + noise % (range / 4);
    return int(value % range);
}

} // namespace TestPattern
