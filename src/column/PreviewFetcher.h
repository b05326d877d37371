#pragma once

#include "DecodeWorkers.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <set>

// Previews of JPEG and big PNG pictures, made on the workers ahead of any
// other decode: an eighth of each side, from a JPEG's coefficients or a PNG's
// first pass or top rows, a fraction of a whole decode. What a picture shows until its pixels come.
class PreviewFetcher : public QObject
{
    Q_OBJECT

public:
    explicit PreviewFetcher(std::shared_ptr<PixelStore> store, QObject *parent = nullptr);
    ~PreviewFetcher() override;

    // Asks for the preview of the picture at `index` unless one is on its way
    // or the file has none (not a JPEG or a big PNG, or broken). With `topRows`, covering
    // the picture's first rows is enough: see PictureDecoder::decodePreview().
    void request(int index, const QString &path, int topRows = 0);
    // Drops every request; nothing more is emitted.
    void cancel();
    // Drops every request and forgets every picture: their indices changed.
    void restart();

signals:
    // The preview, counted in the pixel store for as long as it lives. `size`
    // is the picture's own.
    void ready(int index, QSize size, QImage preview);

private:
    void onDelivered(DecodedBatch batch);

    std::shared_ptr<PixelStore> m_store;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
    std::set<int> m_inFlight;
    std::set<int> m_none;
    // Previews refused for want of room, and how often: each try reads the
    // file again, so a picture is given up on after a few.
    std::map<int, int> m_refused;
};
