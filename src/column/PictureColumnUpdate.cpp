// A column that follows its folder: the update of its pictures in one go.
#include "PictureColumn.h"

#include "ColumnModel.h"
#include "ColumnPass.h"
#include "ColumnTexts.h"
#include "ColumnView.h"
#include "NearFetcher.h"
#include "PixelCache.h"
#include "PreviewFetcher.h"
#include "pixels/PixelStore.h"

namespace {

// Gives up both images and leaves the entry with none, its path, size and reason untouched. It
// serves pictures that left the column and those about to take newly decoded pixels.
void letGo(ColumnModel::Entry &entry)
{
    PixelStore::discard(std::move(entry.pixels));
    PixelStore::discard(std::move(entry.preview));
    entry.pixels = QImage();
    entry.preview = QImage();
    entry.previewRows = 0;
}

} // namespace

void PictureColumn::update(Update update)
{
    // The decoded images belong to this call, so an early return has to give them up too.
    const auto discardDecoded = [&update] {
        for (auto &[index, picture] : update.decoded) {
            PixelStore::discard(std::move(picture.pixels));
            PixelStore::discard(std::move(picture.preview));
        }
    };
    // The loop below reads `from` at each path's index without checking, so the two lengths must
    // match.
    if (!m_view || m_pass->isRunning() || update.from.size() != std::size_t(update.paths.size())) {
        discardDecoded();
        return;
    }
    ColumnModel *model = m_view->model();
    // Fetches and previews under way are for the former indices.
    m_fetcher->restart();
    m_firstPreview->cancel();

    const qint64 offset = m_view->offset();
    // The anchor is looked up before takeEntries moves the pictures out of the model.
    const int anchor = model->firstBelow(offset);
    std::vector<ColumnModel::Entry> former = model->takeEntries();
    std::vector<qint64> formerTops;
    formerTops.reserve(former.size());
    for (const ColumnModel::Entry &entry : former)
        formerTops.push_back(entry.top);

    // Former index to new index, -1 for a picture that left. With three former pictures and `from`
    // {0, 2, -1}, it ends as {0, -1, 1}.
    QList<int> newIndexOf(qsizetype(former.size()), -1);
    std::vector<ColumnModel::Entry> entries(std::size_t(update.paths.size()));
    for (int index = 0; index < update.paths.size(); ++index) {
        ColumnModel::Entry &entry = entries[std::size_t(index)];
        const int from = update.from[std::size_t(index)];
        // A former picture can be claimed once: its entry is moved out, so a second claim on it
        // starts from an empty entry, as a new file does.
        if (from >= 0 && from < int(former.size()) && newIndexOf[from] < 0) {
            entry = std::move(former[std::size_t(from)]);
            newIndexOf[from] = index;
        }
        entry.path = update.paths.at(index);
        entry.loading = false;
        const auto decoded = update.decoded.find(index);
        if (decoded == update.decoded.end())
            continue;
        DecodedPicture &picture = decoded->second;
        // The former images go whatever the outcome, so a rewritten file that now fails keeps none
        // of its old pixels under its mark.
        letGo(entry);
        if (picture.failed() || !picture.size.isValid()) {
            PixelStore::discard(std::move(picture.pixels));
            PixelStore::discard(std::move(picture.preview));
            entry.size = kMarkSize;
            entry.reason = ColumnTexts::markFor(picture.outcome);
            continue;
        }
        entry.size = picture.size;
        entry.reason = QString();
        if (!picture.pixels.isNull()) {
            entry.pixels = std::move(picture.pixels);
            PixelStore::discard(std::move(picture.preview));
        } else if (!picture.preview.isNull()) {
            entry.preview = std::move(picture.preview);
            // The preview is recorded as covering the picture's full height.
            entry.previewRows = picture.size.height();
        }
    }
    update.decoded.clear();
    for (ColumnModel::Entry &entry : former)
        letGo(entry);

    model->setEntries(std::move(entries), newIndexOf);
    // Images came and went in the entries without passing through the cache, so it counts again.
    m_cache->recount();
    m_paths = std::move(update.paths);
    // The listeners learn of these pictures from relisted(), so a later flush must not announce
    // them as added.
    m_announced = model->count();

    // The view stays on the picture it showed at its top (or the next one
    // still there), at the same distance: what changed above it moves the
    // offset, not what the screen shows.
    qint64 newOffset = offset;
    for (int index = anchor; index < int(former.size()); ++index) {
        if (newIndexOf[index] >= 0) {
            // With offset 1000 and the anchor's top going from 900 to 1400, the new offset is
            // 1500. If the anchor left and the next picture's top went from 1200 to 700, it is
            // 500. When none from the anchor on remains, the old offset is asked for again.
            newOffset = model->at(newIndexOf[index]).top + (offset - formerTops[std::size_t(index)]);
            break;
        }
    }
    m_view->setOffset(newOffset);
    emit relisted();
    m_fetcher->refresh();
}
