/*
 * Shows the content of one selected file as a warning line, an info line, a picture and a text
 * box, filled from a TPreview built on a pool thread. ShowRow empties the pane and starts the
 * worker, which hands its result to Apply through a call queued to the pane's thread. A shared
 * counter ties the two together: each new selection raises it, so a worker or a queued result
 * holding an older number finds itself out of date. The destructor raises it too, then waits for
 * the workers.
 */
#include "PreviewPane.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "QuorvaneSuite.h"

// A picture scaled down to fit its box, never up past its own size.
class TPictureBox final : public QWidget {
public:
    explicit TPictureBox(QWidget* parent) : QWidget(parent) { setMinimumSize(40, 40); }
    void SetImage(const QImage& image) {
        fImage = image;
        // A null image hides the box, so the layout gives its room to the text.
        setVisible(!image.isNull());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (fImage.isNull()) return;
        QSize size = fImage.size();
        // Only a picture larger than the box is scaled: 4000 by 3000 in a 400 by 400 box becomes
        // 400 by 300, drawn 50 pixels down. A smaller one keeps its size and is centred.
        if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, fImage);
    }

private:
    QImage fImage;
};

namespace {

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60. 3725 seconds give
// 1:02:05; below an hour the hour part is left out.
QString Duration(double seconds) {
    const auto s = qint64(std::llround(seconds));
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// One line each for the format, duration, picture size and sound. A value that is zero or empty
// counts as unknown and is left out; without a sample rate the whole sound line goes, channels and
// codec included.
QString MediaText(const zr::preview::TMediaInfo& m) {
    QStringList lines{QString::fromStdString(m.Format)};
    if (m.Seconds) lines << suite::Lng(QStringLiteral("PreviewDuration")).replace(QLatin1String("%1"), Duration(*m.Seconds));
    if (m.Width && m.Height)
        lines << suite::Lng(QStringLiteral("PreviewPixels")).arg(m.Width).arg(m.Height) +
                     (m.VideoCodec.empty() ? QString() : QStringLiteral(", ") + QString::fromStdString(m.VideoCodec));
    if (m.SampleRate) {
        QString audio = QStringLiteral("%1 Hz").arg(m.SampleRate);
        if (m.Channels) audio += QStringLiteral(", %1 ch").arg(m.Channels);
        if (m.BitsPerSample) audio += QStringLiteral(", %1 bit").arg(m.BitsPerSample);
        if (m.BitRate) audio += QStringLiteral(", %1 kbit/s").arg(m.BitRate / 1000);
        if (!m.AudioCodec.empty()) audio += QStringLiteral(", ") + QString::fromStdString(m.AudioCodec);
        lines << audio;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

TPreviewPane::TPreviewPane(std::shared_ptr<TPreviewEngines> engines, QWidget* parent)
    : QWidget(parent), fEngines(std::move(engines)), fGeneration(std::make_shared<std::atomic<quint64>>(0)) {
    setObjectName(QStringLiteral("PreviewPane"));
    preview::LimitImageReaders();
    fPool.setMaxThreadCount(2);  // one read may finish while a stopped one winds down
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    fWarning = new QLabel(this);
    // Plain text here and in the info line keeps words taken from a file or a decoder from being
    // read as markup.
    fWarning->setObjectName(QStringLiteral("lbPreviewWarning"));
    fWarning->setWordWrap(true);
    fWarning->setTextFormat(Qt::PlainText);
    fWarning->hide();
    fInfo = new QLabel(this);
    fInfo->setObjectName(QStringLiteral("lbPreviewInfo"));
    fInfo->setWordWrap(true);
    fInfo->setTextFormat(Qt::PlainText);
    fInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fPicture = new TPictureBox(this);
    fPicture->hide();
    fText = new QPlainTextEdit(this);
    fText->setObjectName(QStringLiteral("edPreviewText"));
    fText->setReadOnly(true);
    fText->setLineWrapMode(QPlainTextEdit::NoWrap);
    fText->hide();
    layout->addWidget(fWarning);
    layout->addWidget(fInfo);
    // Picture and text share the height equally when both are visible, as for a document with a
    // thumbnail; a hidden one takes no room.
    layout->addWidget(fPicture, 1);
    layout->addWidget(fText, 1);
    layout->addStretch(0);
    setMinimumSize(160, 120);
    ShowNothing();
}

TPreviewPane::~TPreviewPane() {
    // Raising the counter makes the stop check of every running worker true, so the wait below is
    // short. The wait must end before the members go, since a worker still uses the pane to queue
    // its result.
    ++*fGeneration;
    fPool.waitForDone();
}

void TPreviewPane::ShowNothing() {
    // Also abandons a read under way: its result no longer matches the counter, and PreviewShown
    // is not emitted for it.
    ++*fGeneration;
    fBusy = false;
    fShown = {};
    fWarning->hide();
    fPicture->SetImage({});
    fText->hide();
    fText->clear();
    fInfo->setText(suite::Lng(QStringLiteral("PreviewNoRow")));
}

void TPreviewPane::ShowRow(const TPreviewRequest& request, int recoverable) {
    // The worker keeps this number, and its result counts only while the counter still holds it.
    const quint64 generation = ++*fGeneration;
    fBusy = true;
    fShown = {};
    // What a restore would write of a partly overwritten file is what the pane shows: it says so first.
    fWarning->setVisible(recoverable >= 0 && recoverable < 100);
    // isVisibleTo asks whether the label itself is hidden; isVisible would be false whenever the
    // pane or its window is not shown.
    if (fWarning->isVisibleTo(this))
        fWarning->setText(suite::Lng(QStringLiteral("PreviewNotWhole")).replace(QLatin1String("%1"), QString::number(recoverable)));
    fInfo->setText(suite::Lng(QStringLiteral("PreviewLoading")));
    fPicture->SetImage({});
    fText->hide();
    fText->clear();
    // Decoded for the room the pane has: a large JPEG then decodes at a fraction of its size.
    const int side = std::clamp(int(std::max(width(), height()) * devicePixelRatioF()), 256, 2048);
    const QSize box(side, side);
    // The worker holds its own references to the counter and the engines, and copies of the
    // request and box, so a later selection changes nothing under it.
    auto counter = fGeneration;
    auto engines = fEngines;
    fPool.start([this, counter, engines, request, box, generation] {
        const std::function<bool()> stop = [counter, generation] { return counter->load() != generation; };
        TPreview preview = preview::Make(*engines, request, box, stop);
        if (stop()) return;
        // Queued to the pane: dropped with it when it is gone.
        QMetaObject::invokeMethod(
            this, [this, generation, p = std::move(preview)]() mutable { Apply(generation, std::move(p)); },
            Qt::QueuedConnection);
    });
}

void TPreviewPane::Apply(quint64 generation, TPreview preview) {
    // Checked again because a new selection can come while the result waits in the queue. The
    // counter changes on this same thread, so it cannot move between this check and the end of the
    // method.
    if (generation != fGeneration->load()) return;
    fBusy = false;
    fShown = std::move(preview);
    using suite::Lng;
    QString info;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Undoes the fixed font that an earlier hex dump may have set.
    fText->setFont(font());
    switch (fShown.Kind) {
    case TPreviewKind::None: break;
    case TPreviewKind::Picture:
        info = Lng(QStringLiteral("PreviewPixels")).arg(fShown.PixelSize.width()).arg(fShown.PixelSize.height());
        break;
    case TPreviewKind::Pdf: info = Lng(QStringLiteral("PreviewPages")).arg(fShown.Pages); break;
    case TPreviewKind::Text:
        info = Lng(QStringLiteral("PreviewText")).replace(QLatin1String("%1"), fShown.Encoding);
        if (fShown.Cut) info += QLatin1Char(' ') + Lng(QStringLiteral("PreviewTextCut"));
        break;
    case TPreviewKind::Document:
        info = Lng(QStringLiteral("PreviewDocument"));
        if (fShown.Cut) info += QLatin1Char(' ') + Lng(QStringLiteral("PreviewTextCut"));
        break;
    case TPreviewKind::Media: info = MediaText(fShown.Media); break;
    case TPreviewKind::Hex:
        fText->setFont(fixed);
        // After a failed read there are no bytes to dump: the text stays empty and its box hidden,
        // with only the error on the info line.
        if (!fShown.ReadError.isEmpty()) {
            info = Lng(QStringLiteral("PreviewReadFailed")).replace(QLatin1String("%1"), fShown.ReadError);
            break;
        }
        info = Lng(QStringLiteral("PreviewHex"));
        // A claimed size is set when a picture exceeds the size limits, and its message then takes
        // the place of the reason.
        if (fShown.ClaimedSize.isValid())
            info += QLatin1Char(' ') +
                    Lng(QStringLiteral("PreviewTooLarge")).arg(fShown.ClaimedSize.width()).arg(fShown.ClaimedSize.height());
        else if (!fShown.Reason.isEmpty())
            info += QLatin1Char(' ') + fShown.Reason;
        break;
    }
    fInfo->setText(info);
    fPicture->SetImage(fShown.Image);
    // An empty text file still shows an empty text box, so that it looks like a file without
    // content and not like a failed preview.
    const bool text = !fShown.Text.isEmpty() || fShown.Kind == TPreviewKind::Text;
    fText->setPlainText(fShown.Text);
    fText->setVisible(text);
    emit PreviewShown();
}

QString TPreviewPane::InfoText() const { return fInfo->text(); }
QString TPreviewPane::ContentText() const { return fText->toPlainText(); }
QString TPreviewPane::WarningText() const { return fWarning->isVisibleTo(this) ? fWarning->text() : QString(); }
