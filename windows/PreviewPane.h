// TPreviewPane: the content of the selected found file beside or below the list, read
// and decoded on a worker thread; a newer selection abandons the read of the last.
#pragma once

#include <QImage>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <memory>

#include "PreviewReader.h"

class QLabel;
class QPlainTextEdit;
class TPictureBox;

class TPreviewPane final : public QWidget {
    Q_OBJECT
public:
    TPreviewPane(std::shared_ptr<TPreviewEngines> engines, QWidget* parent);
    ~TPreviewPane() override;

    // Reads and shows a row's file; recoverable is the row's share still recoverable (-1 unknown).
    void ShowRow(const TPreviewRequest& request, int recoverable);
    // No row selected (or none that can be read now).
    void ShowNothing();

    // What the pane shows, for tests and the benchmark.
    TPreviewKind Kind() const { return fShown.Kind; }
    bool Busy() const { return fBusy; }
    const TPreview& Shown() const { return fShown; }
    QString InfoText() const;
    QString ContentText() const;
    QString WarningText() const;  // empty when the warning is hidden

signals:
    void PreviewShown();  // a read ended and its result is on the pane

private:
    void Apply(quint64 generation, TPreview preview);

    std::shared_ptr<TPreviewEngines> fEngines;
    std::shared_ptr<std::atomic<quint64>> fGeneration;
    QThreadPool fPool;
    TPreview fShown;
    bool fBusy = false;
    QLabel *fWarning, *fInfo;
    TPictureBox* fPicture;
    QPlainTextEdit* fText;
};
