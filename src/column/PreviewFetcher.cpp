#include "PreviewFetcher.h"

#include "decode/PictureDecoder.h"

#include <QThreadPool>

namespace {

// Above the pass and every fetch of pixels: a preview is only worth it first.
constexpr int kPreviewPriority = 10;
constexpr int kMostRefusals = 3;

} // namespace

PreviewFetcher::PreviewFetcher(std::shared_ptr<PixelStore> store, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    connect(m_relay, &DecodeRelay::ready, this, [this] { onDelivered(m_channel->take()); });
}

PreviewFetcher::~PreviewFetcher()
{
    m_channel->close();
}

void PreviewFetcher::request(int index, const QString &path, int topRows)
{
    if (!m_channel->isOpen() || m_inFlight.count(index) || m_none.count(index))
        return;
    m_inFlight.insert(index);
    DecodeWorkers::pool()->start(
        [store = m_store, channel = m_channel, index, path, topRows] {
            if (!channel->isOpen())
                return;
            DecodedPicture result;
            result.index = index;
            // A progressive JPEG's preview needs the picture's whole
            // coefficient store: admitted first, never waited for. Previews
            // come before the decodes that fill the budget, so they may pass
            // its limit by the previews' own share of it. A preview refused
            // for room is asked for again at a later look.
            PixelStore::Admission work;
            bool refused = false;
            {
                const PictureDecoder::WorkAdmission admission([&](qint64 bytes) {
                    refused = !store->tryGrow(work, bytes, true, store->limit() / 8);
                    return !refused;
                });
                result.pixels = store->adopt(PictureDecoder::decodePreview(path, &result.size, topRows));
            }
            work.reset();
            result.dropped = refused;
            DecodedBatch batch;
            batch.push_back(std::move(result));
            channel->deliver(std::move(batch));
        },
        kPreviewPriority);
}

void PreviewFetcher::cancel()
{
    m_channel->close();
    m_inFlight.clear();
}

void PreviewFetcher::restart()
{
    cancel();
    m_channel = std::make_shared<DecodeChannel>(m_relay);
    m_none.clear();
    m_refused.clear();
}

void PreviewFetcher::onDelivered(DecodedBatch batch)
{
    for (DecodedPicture &picture : batch) {
        m_inFlight.erase(picture.index);
        if (picture.pixels.isNull()) {
            if (!picture.dropped || ++m_refused[picture.index] >= kMostRefusals)
                m_none.insert(picture.index);
            continue;
        }
        emit ready(picture.index, picture.size, std::move(picture.pixels));
    }
}
