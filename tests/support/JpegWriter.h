#pragma once

// Writes JPEG files with libjpeg's own compressor: grey, Adobe CMYK,
// progressive, either chroma sampling, an Exif orientation. Link with JPEG::JPEG.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace JpegWriter {

struct Layout
{
    int width = 1;
    int height = 1;
    // 1 grey, 3 YCbCr, 4 Adobe CMYK.
    int components = 3;
    bool progressive = false;
    // Full-resolution chroma (4:4:4) rather than halved both ways (4:2:0).
    bool fullChroma = false;
    // 1 to 8 in an Exif segment; 0 for no segment.
    int orientation = 0;
};

// The APP1 segment's body: Exif, a little-endian TIFF header, one IFD
// holding the orientation.
inline QByteArray exifOrientation(int orientation)
{
    QByteArray exif;
    QDataStream out(&exif, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("Exif\0\0", 6);
    out.writeRawData("II*\0", 4);
    out << quint32(8) << quint16(1);
    out << quint16(0x0112) << quint16(3) << quint32(1) << quint16(orientation) << quint16(0);
    out << quint32(0);
    return exif;
}

// `sample(x, y, c)` gives each component, 0 to 255 (inks as Adobe stores
// them: 255 is no ink).
inline QByteArray encode(const Layout &layout, const std::function<int(int x, int y, int c)> &sample)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(layout.width);
    info.image_height = JDIMENSION(layout.height);
    info.input_components = layout.components;
    info.in_color_space = layout.components == 1 ? JCS_GRAYSCALE
                          : layout.components == 4 ? JCS_CMYK
                                                   : JCS_RGB;
    jpeg_set_defaults(&info);
    if (layout.components == 4)
        jpeg_set_colorspace(&info, JCS_CMYK);
    if (layout.components == 3) {
        const int factor = layout.fullChroma ? 1 : 2;
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = factor;
    }
    jpeg_set_quality(&info, 90, TRUE);
    if (layout.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (layout.orientation > 0) {
        const QByteArray exif = exifOrientation(layout.orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(exif.constData()),
                          unsigned(exif.size()));
    }
    std::vector<JSAMPLE> row(size_t(layout.width) * size_t(layout.components));
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < layout.width; ++x) {
            for (int c = 0; c < layout.components; ++c)
                row[size_t(x * layout.components + c)] = JSAMPLE(sample(x, y, c));
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(outSize));
    std::free(out);
    return bytes;
}

} // namespace JpegWriter
