#pragma once

// Pictures of every format variant the window lists, written at any size
// with varied pixels, for tests that decode them two ways and compare.

#include <QByteArray>
#include <QList>
#include <QSize>

#include <functional>

namespace FormatVariants {

struct Variant
{
    QByteArray name;
    // The file's bytes for a picture of that size; empty when it can't be written.
    std::function<QByteArray(QSize size)> make;
};

QList<Variant> all();

// A 32-bit RGB PNG of one colour, 0xRRGGBB.
QByteArray plainPng(QSize size, quint32 rgb);

} // namespace FormatVariants
