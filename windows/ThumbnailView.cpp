/*
 * Shows found files as a grid whose thumbnails are decoded in the background. Painting asks
 * Thumbnail, which returns a cached image or queues a request and lets the type icon show. Pump
 * hands requests to the thread pool, and each result comes back through a queued call to the
 * window thread, which caches it, repaints and pumps again. The queue, the sets and the counts are
 * kept on the window thread without a lock; the atomic epoch tells workers that their result is no
 * longer wanted.
 */
#include "ThumbnailView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "FoundFilesModel.h"
#include "WindowFrame.h"

namespace {

constexpr int kMargin = 6;
constexpr int kCheckSide = 20;

// The thumbnail or the type icon, the check box on its corner, the name, size and share below.
class TThumbnailDelegate final : public QStyledItemDelegate {
public:
    explicit TThumbnailDelegate(TThumbnailView* view) : QStyledItemDelegate(view), fView(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Two text lines and three margins go below and around the picture: with a font height of
        // 16 a cell is 140 wide and 128 + 32 + 18 = 178 high.
        return {TThumbnailView::kThumbSide + 2 * kMargin,
                TThumbnailView::kThumbSide + 2 * option.fontMetrics.height() + 3 * kMargin};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) painter->fillRect(r, option.palette.brush(QPalette::Highlight));
        const QRect box(r.left() + kMargin, r.top() + kMargin, TThumbnailView::kThumbSide, TThumbnailView::kThumbSide);
        if (const QImage* image = fView->Thumbnail(index)) {
            // Shrinks to fit but never enlarges: 300x150 becomes 128x64, while 64x32 would scale
            // to 128x64 and is bounded back to 64x32.
            const QSize size = image->size().scaled(box.size(), Qt::KeepAspectRatio).boundedTo(image->size());
            painter->drawImage(QRect(box.center() - QPoint(size.width() / 2, size.height() / 2), size), *image);
        } else {
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            // Leaves the icon the middle 64x64 of the 128x128 box.
            icon.paint(painter, box.adjusted(32, 32, -32, -32));
        }
        const QModelIndex check = index.siblingAtColumn(TFoundFilesModel::colCheck);
        DrawCheck(painter, CheckRect(r), check.data(Qt::CheckStateRole).toInt() == Qt::Checked, fView);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const int line = option.fontMetrics.height();
        QRect text(r.left() + 2, box.bottom() + kMargin, r.width() - 4, line);
        painter->drawText(text, Qt::AlignHCenter, option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, text.width()));
        // The size and the share still recoverable, in the warning colour when not whole.
        const QModelIndex share = index.siblingAtColumn(TFoundFilesModel::colRecoverable);
        const QVariant warning = share.data(Qt::ForegroundRole);
        // A selected row keeps the highlighted text colour, which is meant to be read on the
        // highlight.
        if (warning.isValid() && !selected) painter->setPen(warning.value<QBrush>().color());
        QString facts = index.siblingAtColumn(TFoundFilesModel::colSize).data().toString();
        const QString percent = share.data().toString();
        if (!percent.isEmpty()) facts += QStringLiteral(" · ") + percent;
        text.translate(0, line);
        painter->drawText(text, Qt::AlignHCenter, option.fontMetrics.elidedText(facts, Qt::ElideRight, text.width()));
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick) return false;
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !CheckRect(option.rect).contains(me->position().toPoint())) return false;
        if (event->type() == QEvent::MouseButtonDblClick) return true;  // two clicks, two toggles: no restore
        const QModelIndex check = index.siblingAtColumn(TFoundFilesModel::colCheck);
        const bool checked = check.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(check, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    // Shared by paint and editorEvent, so the area that reacts to a click is the one drawn.
    static QRect CheckRect(const QRect& item) { return {item.left() + 2, item.top() + 2, kCheckSide, kCheckSide}; }

private:
    TThumbnailView* fView;
};

}  // namespace

TThumbnailView::TThumbnailView(std::shared_ptr<TPreviewEngines> engines, QWidget* parent)
    : QListView(parent), fEngines(std::move(engines)), fEpoch(std::make_shared<std::atomic<quint64>>(0)) {
    setObjectName(QStringLiteral("ThumbnailView"));
    preview::LimitImageReaders();
    // One to four workers: 2 cores give 2, 16 give 4.
    fPool.setMaxThreadCount(std::max(1, std::min(QThread::idealThreadCount(), 4)));
    fCache.setMaxCost(96 * 1024);  // 96 MiB of pixels: some 1,500 thumbnails
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    // The delegate's size does not depend on the row, so the view need not ask for each one.
    setUniformItemSizes(true);
    setSpacing(4);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TThumbnailDelegate(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

TThumbnailView::~TThumbnailView() {
    // The new epoch stops running tasks and clear() drops those not started. The wait is needed
    // because the tasks hold a bare pointer to this view.
    ++*fEpoch;
    fPool.clear();
    fPool.waitForDone();
}

void TThumbnailView::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    setModelColumn(TFoundFilesModel::colName);  // bounded by the model's columns: set after it
}

void TThumbnailView::reset() {
    QListView::reset();
    // A reset without a source model left the column at 0; the next one brings the columns back.
    if (model() && model()->columnCount() > TFoundFilesModel::colName) setModelColumn(TFoundFilesModel::colName);
}

void TThumbnailView::Clear() {
    ++*fEpoch;
    fPool.clear();
    fQueue.clear();
    fAsked.clear();
    // Tasks of the old epoch may still be running, but their results are turned away before they
    // touch this count.
    fRunning = 0;
    fCache.clear();
    fNone.clear();
}

// Built from the volume, the key and its extents, not from the row, so sorting or filtering keeps
// the thumbnails already made.
quint64 TThumbnailView::KeyOf(const TPreviewRequest& r) const {
    const zr::TFoundKey& k = r.Key;
    size_t seed = qHashMulti(0, r.Volume, int(k.Source), k.Record, k.Sector);
    for (const zr::TFoundExtent& e : k.Extents) seed = qHashMulti(seed, e.Offset, e.Length);
    return seed;
}

// The cache owns the returned image and may delete it at a later insert, so use it at once and do
// not keep the pointer.
const QImage* TThumbnailView::Thumbnail(const QModelIndex& index) {
    if (!RequestOf || !index.isValid()) return nullptr;
    TPreviewRequest request = RequestOf(index);
    const quint64 key = KeyOf(request);
    if (const QImage* image = fCache.object(key)) return image;
    // Without these tests each repaint would queue a file again that has failed or is still
    // waiting.
    if (fNone.contains(key) || fAsked.contains(key)) return nullptr;
    // Settled by the name alone, without opening the file.
    if (!preview::MayHaveThumbnail(request.Name)) {
        fNone.insert(key);
        return nullptr;
    }
    // Painted rows ask in the order they are painted, top to bottom: the first asked is made first.
    fAsked.insert(key);
    fQueue.emplace_back(key, std::move(request));
    Pump();
    return nullptr;
}

void TThumbnailView::scrollContentsBy(int dx, int dy) {
    // Rows scrolled away wait no more; the rows painted next ask again.
    for (const auto& queued : fQueue) fAsked.remove(queued.first);
    // Only waiting requests are dropped; those handed to the pool stay in fAsked and finish.
    fQueue.clear();
    QListView::scrollContentsBy(dx, dy);
}

void TThumbnailView::Pump() {
    // Requests beyond the thread count wait in fQueue rather than in the pool, so that scrolling
    // can still drop them.
    while (fRunning < fPool.maxThreadCount() && !fQueue.empty()) {
        // Named, not bound: lambdas capture them (clang 14 captures no structured bindings).
        auto queued = std::move(fQueue.front());
        fQueue.pop_front();
        const auto key = std::move(queued.first);
        const auto request = std::move(queued.second);
        ++fRunning;
        const quint64 epoch = fEpoch->load();
        // The task holds shared pointers of its own to the counter and the engines, and reads
        // neither through the view.
        auto counter = fEpoch;
        auto engines = fEngines;
        fPool.start([this, counter, engines, epoch, key, request] {
            const std::function<bool()> stop = [counter, epoch] { return counter->load() != epoch; };
            QImage image = preview::Thumbnail(*engines, request, QSize(kThumbSide, kThumbSide), stop);
            if (stop()) return;
            QMetaObject::invokeMethod(
                this,
                [this, epoch, key, image = std::move(image)]() mutable {
                    // Asked again on the window thread: Clear may have run after the result was
                    // posted. It set fRunning to 0, and going on would take the count below zero.
                    if (epoch != fEpoch->load()) return;
                    --fRunning;
                    fAsked.remove(key);
                    ++fMade;
                    // In KiB, rounded up so that no image costs nothing: 128x128 at four bytes a
                    // pixel is 64 KiB and costs 65, so a bound of 98304 holds 1512 of them.
                    const int cost = int(image.sizeInBytes() / 1024) + 1;
                    if (image.isNull()) fNone.insert(key);
                    else fCache.insert(key, new QImage(std::move(image)), cost);
                    // The result knows its key but not its row, which may have moved, so the whole
                    // viewport is repainted and finds the image in the cache.
                    viewport()->update();
                    Pump();
                    emit ThumbnailMade();
                },
                Qt::QueuedConnection);
        });
    }
}

void TThumbnailView::keyPressEvent(QKeyEvent* event) {
    // Space toggles the current row's check box, as in the list.
    if (event->key() == Qt::Key_Space && currentIndex().isValid() && model()) {
        const QModelIndex check = currentIndex().siblingAtColumn(TFoundFilesModel::colCheck);
        const bool checked = check.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // Goes through the model like a click on the box, so whatever else shows this model
        // follows.
        model()->setData(check, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return;
    }
    QListView::keyPressEvent(event);
}
