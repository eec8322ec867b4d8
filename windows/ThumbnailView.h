// TThumbnailView: the found files as a grid of thumbnails over the list's own proxy model
// and selection. Thumbnails are made on worker threads, the visible ones first, and kept
// in a cache bounded by their bytes; painting never waits for one.
#pragma once

#include <QCache>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "PreviewReader.h"

class TThumbnailView final : public QListView {
    Q_OBJECT
public:
    static constexpr int kThumbSide = 128;
    TThumbnailView(std::shared_ptr<TPreviewEngines> engines, QWidget* parent);
    ~TThumbnailView() override;
    void setModel(QAbstractItemModel* model) override;
    void reset() override;

    // How the file of a shown row is read; set by the window.
    std::function<TPreviewRequest(const QModelIndex&)> RequestOf;
    // The cache's bound, in KiB of pixels.
    void SetCacheKiB(int kib) { fCache.setMaxCost(kib); }
    // Forgets every thumbnail (a new scan); those being made are thrown away.
    void Clear();

    // For tests and the benchmark: thumbnails made so far, and waiting or being made.
    int Made() const { return fMade; }
    int Waiting() const { return int(fQueue.size()) + fRunning; }
    // The row's thumbnail when it is made; null otherwise (then its type icon shows).
    const QImage* Thumbnail(const QModelIndex& index);

signals:
    void ThumbnailMade();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    quint64 KeyOf(const TPreviewRequest& request) const;
    void Pump();

    std::shared_ptr<TPreviewEngines> fEngines;
    std::shared_ptr<std::atomic<quint64>> fEpoch;  // a new one throws away what is being made
    QThreadPool fPool;
    QCache<quint64, QImage> fCache;
    QSet<quint64> fNone;  // asked for and not a picture that decodes: the type icon
    std::deque<std::pair<quint64, TPreviewRequest>> fQueue;
    QSet<quint64> fAsked;  // in the queue or being made
    int fRunning = 0;
    int fMade = 0;
};
