/*
 * Carries a scan's results from the worker thread to the window thread. Each sink call becomes an
 * operation appended to a mutex-guarded queue, with the rows in a deque of their own, and the
 * first push with no flush pending starts a timer on the window thread. The timer's slices take
 * the queue over into deques of the window thread and replay it into the target, rearming until
 * nothing is left. The nth Row operation stands for the nth row, so both deques must be filled,
 * moved and cleared together.
 */
#include "QueuedSink.h"

#include <QElapsedTimer>
#include <QMetaObject>

namespace {
constexpr int kGatherMs = 10;  // how long the first operation waits for others to join it
}  // namespace

TQueuedSink::TQueuedSink(ISinkTarget& target, QObject* parent) : QObject(parent), fTarget(target) {
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, &TQueuedSink::FlushSlice);
}

void TQueuedSink::Push(Op op, TPendingRow* row) {
    bool post;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fOps.push_back(std::move(op));
        if (row) fRows.push_back(std::move(*row));
        post = !fPosted;
        fPosted = true;
    }
    // The timer lives on the window thread and must be started there, hence the queued call. While
    // fPosted is set, further pushes only append.
    if (post) QMetaObject::invokeMethod(this, [this] { fTimer.start(kGatherMs); }, Qt::QueuedConnection);
}

void TQueuedSink::AddFoundFile(const zr::TFoundFile& file) {
    // Made here, on the worker: the window thread only moves the name into its row.
    if (file.DriveCaption != fLastCaption || fLastCaptionText.isNull()) {
        // The null test covers the very first row, whose caption may equal the still empty
        // fLastCaption.
        fLastCaption = file.DriveCaption;
        fLastCaptionText = QStr(file.DriveCaption);
    }
    TPendingRow row = PendingRowOf(file, fLastCaptionText, fVolume);
    Push({Kind::Row, 0, {}}, &row);
}
void TQueuedSink::SetProgress(int percent) { Push({Kind::Progress, percent, {}}, nullptr); }
void TQueuedSink::SetTaskbarProgress() { Push({Kind::Taskbar, 0, {}}, nullptr); }
void TQueuedSink::SetStatusLine(const std::u16string& text) { Push({Kind::Status, 0, text}, nullptr); }
void TQueuedSink::SetFoundCounter(const std::u16string& text) { Push({Kind::Counter, 0, text}, nullptr); }
void TQueuedSink::SetSearchProgress(int64_t searched, int64_t total, double seconds) {
    Push({Kind::SearchProgress, 0, {}, searched, total, seconds}, nullptr);
}
void TQueuedSink::BeginSearch(const QString& drive) { Push({Kind::SearchBegin, 0, drive.toStdU16String()}, nullptr); }

void TQueuedSink::Apply(int rowBudget) {
    QElapsedTimer clock;
    clock.start();
    int rows = 0;
    while (!fLocalOps.empty()) {
        // A slice ends after its row budget or about 30 ms, whichever comes first.
        if (rowBudget >= 0 && (rows >= rowBudget || clock.elapsed() > 30)) break;
        Op& op = fLocalOps.front();
        if (op.kind == Kind::Row) {
            fRun.clear();
            while (!fLocalOps.empty() && fLocalOps.front().kind == Kind::Row && (rowBudget < 0 || rows < rowBudget)) {
                fRun.push_back(std::move(fLocalRows.front()));
                fLocalRows.pop_front();
                fLocalOps.pop_front();
                ++rows;
                // The clock is read once per 1024 rows. After this break the gathered run is still
                // handed over, and the outer loop's test then ends the slice.
                if (rowBudget >= 0 && (rows & 1023) == 0 && clock.elapsed() > 30) break;
            }
            fTarget.AddFoundFiles(fRun);
            continue;
        }
        // Moved out before the pop, which destroys the element that op refers to.
        const Op current = std::move(op);
        fLocalOps.pop_front();
        switch (current.kind) {
        case Kind::Progress: fTarget.SetProgress(current.value); break;
        case Kind::Taskbar: fTarget.SetTaskbarProgress(); break;
        case Kind::Status: fTarget.SetStatusLine(QStr(current.text)); break;
        case Kind::Counter: fTarget.SetFoundCounter(QStr(current.text)); break;
        case Kind::SearchBegin: fTarget.SearchBegins(QStr(current.text)); break;
        case Kind::SearchProgress: fTarget.SetSearchProgress(current.searched, current.total, current.seconds); break;
        case Kind::Row: break;
        }
    }
}

void TQueuedSink::FlushSlice() {
    {
        // Taken over whole, and only when the last batch is done: O(1) under the lock.
        std::lock_guard<std::mutex> lock(fMutex);
        if (fLocalOps.empty()) {
            fLocalOps.swap(fOps);
            fLocalRows.swap(fRows);
        }
    }
    Apply(SliceRows);
    bool again;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Decided under the lock: an operation pushed before this is seen here, one pushed after
        // it finds fPosted false and starts the timer itself.
        again = !fLocalOps.empty() || !fOps.empty();
        fPosted = again;
    }
    if (again) fTimer.start(0);
}

void TQueuedSink::FlushNow() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Appended behind what an unfinished slice left over, which keeps the issue order. fPosted
        // stays as it is: a timer still pending finds nothing to do and resets it.
        for (auto& op : fOps) fLocalOps.push_back(std::move(op));
        for (auto& row : fRows) fLocalRows.push_back(std::move(row));
        fOps.clear();
        fRows.clear();
    }
    Apply(-1);
}

void TQueuedSink::Discard() {
    std::lock_guard<std::mutex> lock(fMutex);
    fOps.clear();
    fRows.clear();
    fLocalOps.clear();
    fLocalRows.clear();
}
