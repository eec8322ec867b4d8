// The scanner's results sink of the results window: the worker's calls are queued and
// applied on the window thread in issue order, a bounded slice per event-loop turn so
// that the window stays responsive however many rows arrive.
#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "FoundFilesModel.h"
#include "uMeanMFT.h"

// What the queued operations are applied to (the results window; tests record them).
class ISinkTarget {
public:
    virtual ~ISinkTarget() = default;
    // A run of consecutive rows, in order.
    virtual void AddFoundFiles(std::vector<TPendingRow>& rows) = 0;
    virtual void SetProgress(int percent) = 0;
    virtual void SetTaskbarProgress() = 0;
    virtual void SetStatusLine(const QString& text) = 0;
    virtual void SetFoundCounter(const QString& text) = 0;
    // A search by content of the drive with this caption begins; then its progress.
    virtual void SearchBegins(const QString& drive) { (void)drive; }
    virtual void SetSearchProgress(int64_t searched, int64_t total, double seconds) {
        (void)searched, (void)total, (void)seconds;
    }
};

class TQueuedSink final : public QObject, public zr::IResultsSink {
    Q_OBJECT
public:
    explicit TQueuedSink(ISinkTarget& target, QObject* parent = nullptr);

    // Any thread.
    void AddFoundFile(const zr::TFoundFile& file) override;
    void SetProgress(int percent) override;
    void SetTaskbarProgress() override;
    void SetStatusLine(const std::u16string& text) override;
    void SetFoundCounter(const std::u16string& text) override;
    void SetSearchProgress(int64_t searched, int64_t total, double seconds) override;
    // The producer's thread, before a search by content: the caption of its drive.
    void BeginSearch(const QString& drive);
    // The producer's thread, before a volume's rows: the scan controller's index of the
    // volume the rows that follow were found on.
    void SetVolume(int volume) { fVolume = volume; }

    // Window thread: applies everything queued so far, now.
    void FlushNow();
    // Window thread: drops what is queued (the window is going away).
    void Discard();

    // Rows applied per slice at most.
    int SliceRows = 20000;

private:
    enum class Kind : uint8_t { Row, Progress, Taskbar, Status, Counter, SearchBegin, SearchProgress };
    struct Op {
        Kind kind;
        int value = 0;
        std::u16string text;
        int64_t searched = 0, total = 0;
        double seconds = 0;
    };
    void Push(Op op, TPendingRow* row);
    void FlushSlice();
    // Applies ops from fLocal; rowBudget < 0: no bound.
    void Apply(int rowBudget);

    ISinkTarget& fTarget;
    // Drives the slices; a timer rather than posted calls, so that input and painting
    // get their turn between slices, and the first slice waits a moment for company.
    QTimer fTimer;
    std::mutex fMutex;
    std::deque<Op> fOps;             // guarded
    std::deque<TPendingRow> fRows;   // guarded: the rows of the Row ops, in order
    bool fPosted = false;            // guarded: a flush is queued
    std::deque<Op> fLocalOps;        // window thread only
    std::deque<TPendingRow> fLocalRows;
    std::vector<TPendingRow> fRun;
    // Producer side: the last drive caption, so that its rows share one text.
    std::u16string fLastCaption;
    QString fLastCaptionText;
    int fVolume = -1;
};
