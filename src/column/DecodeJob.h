#pragma once

#include "DecodeWorkers.h"

#include <functional>

// One decode on a worker, and its share of the pixel store. The bytes come
// from the store before any pixel is decoded: the picture's paintable size
// and the decoder's own work, as the file's header tells them. What the
// decode still holds of its admission goes back when it ends.
class DecodeJob
{
public:
    DecodeJob(const std::shared_ptr<PixelStore> &store, DecodeWorkers::Request &request,
              DecodeWorkers::Pixels mode, std::function<bool()> stillWanted);

    DecodedPicture run();

    // Bytes a decode admits for a frame of `size` announced in `format`
    // (Format_Invalid when the file doesn't say): the paintable pixels, and
    // the narrower frame a reader fills before they are made from it.
    static qint64 admissionFor(QSize size, QImage::Format format);

private:
    void prepare(QSize size, QImage::Format format, QImage &into);
    void admit(qint64 bytes);
    // Pixels the decode made on its own are counted from now on.
    void count(QImage &pixels);

    const std::shared_ptr<PixelStore> &m_store;
    DecodeWorkers::Request &m_request;
    bool m_keep = false;
    bool m_ifRoom = false;
    std::function<bool()> m_stillWanted;
    PixelStore::Admission m_admission;
    // QImage's serial number of the buffer the store handed over, 0 for none.
    qint64 m_handedOver = 0;
};
