#include "PreviewReader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <poppler-qt6.h>

#include <algorithm>
#include <span>

#include "carve/Carve.h"
#include "preview/OfficePreview.h"
#include "preview/TextPreview.h"

namespace {

// The bytes a preview takes, into memory; a Write past the cap ends the read.
class TMemoryOut final : public zr::IOutputFile {
public:
    TMemoryOut(QByteArray& bytes, size_t cap) : fBytes(bytes), fCap(cap) {}
    bool Write(const void* data, size_t count) override {
        const size_t take = std::min(count, Room());
        fBytes.append(static_cast<const char*>(data), qsizetype(take));
        return Fits(take, count);
    }
    bool Skip(uint64_t count) override {
        const size_t take = size_t(std::min<uint64_t>(count, Room()));
        fBytes.append(qsizetype(take), '\0');
        return Fits(take, count);
    }
    bool Close() override { return true; }
    zr::TSysError LastError() const override { return {}; }
    bool Full = false;

private:
    size_t Room() const { return fCap - size_t(fBytes.size()); }
    bool Fits(uint64_t taken, uint64_t asked) {
        if (taken < asked) Full = true;
        return !Full;
    }
    QByteArray& fBytes;
    size_t fCap;
};

class TStopProgress final : public zr::IRestoreProgress {
public:
    explicit TStopProgress(const std::function<bool()>& stop) : fStop(stop) {}
    void FileProgress(uint64_t, uint64_t) override {}
    bool StopRequested() override { return fStop && fStop(); }

private:
    const std::function<bool()>& fStop;
};

enum class TGuess { Picture, Pdf, Document, Media, Other };

TGuess ByExtension(const QString& name) {
    const QString ext = QFileInfo(name).suffix().toLower();
    static const QStringList pictures = {"jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "dib", "tif", "tiff",
                                         "webp", "ico", "cur"};
    static const QStringList documents = {"docx", "docm", "xlsx", "xlsm", "pptx", "pptm", "odt", "ods", "odp", "odg"};
    static const QStringList media = {"mp3", "wav", "flac", "ogg", "oga", "opus", "m4a", "mp4", "m4v", "mov",
                                      "3gp", "mkv", "webm", "avi", "mka"};
    if (pictures.contains(ext)) return TGuess::Picture;
    if (ext == QLatin1String("pdf")) return TGuess::Pdf;
    if (documents.contains(ext)) return TGuess::Document;
    if (media.contains(ext)) return TGuess::Media;
    return TGuess::Other;
}

zr::TBytes BytesOf(const QByteArray& b) {
    return zr::TBytes(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
}

// What the first bytes say the file is, by the engine's table of formats; Other when they
// say nothing the pane reads.
TGuess ByContent(const QByteArray& b) {
    const zr::carve::TFormat* f = zr::carve::TypeOfContent(BytesOf(b)).Format;
    if (!f) return TGuess::Other;
    const std::string_view name = f->Name;
    if (name == "PDF") return TGuess::Pdf;
    if (name == "ZIP") return TGuess::Document;
    // Qt reads no HEIF: the media pane describes its boxes.
    if (name == "HEIF" || f->Kind == zr::carve::TKind::AudioVideo) return TGuess::Media;
    if (f->Kind == zr::carve::TKind::Pictures) return TGuess::Picture;
    return TGuess::Other;
}

size_t CapOf(TGuess guess) {
    switch (guess) {
    case TGuess::Picture:
    case TGuess::Pdf:
    case TGuess::Document: return preview::kPictureBytes;
    case TGuess::Media: return zr::preview::kMediaHeadBytes;
    case TGuess::Other: break;
    }
    return zr::preview::kTextInputBytes;
}

TPreview AsHex(const QByteArray& bytes, QString reason) {
    TPreview p;
    p.Kind = TPreviewKind::Hex;
    p.Text = preview::HexDump(bytes);
    p.Reason = std::move(reason);
    return p;
}

// The picture in the box, or why not.
QImage ReadPicture(const QByteArray& bytes, QSize box, QSize& shown, QSize& claimed, QString& why) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        why = reader.errorString();
        return {};
    }
    const QSize size = reader.size();
    if (!size.isValid()) {  // nothing is decoded before its size is known
        why = reader.errorString();
        return {};
    }
    if ((size.width() > preview::kMaxPictureSide || size.height() > preview::kMaxPictureSide ||
                           qint64(size.width()) * size.height() > preview::kMaxPicturePixels)) {
        claimed = size;
        return {};
    }
    // JPEG decodes straight to a fraction of its size: a large photo costs a fraction of the time.
    if (box.isValid() && (size.width() > box.width() || size.height() > box.height()))
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) {
        why = reader.errorString();
        return {};
    }
    shown = size;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) shown.transpose();
    return image;
}

bool AbortRender(const QVariant& closure) {
    const auto* stop = reinterpret_cast<const std::function<bool()>*>(closure.value<quintptr>());
    return stop && *stop && (*stop)();
}

// What Poppler says while it reads a document, for the pane's line when it gives up.
thread_local QString tPopplerWords;
void KeepPopplerWords(const QString& message, const QVariant&) {
    if (tPopplerWords.size() < 400) tPopplerWords = message;
}

QImage RenderPdf(const QByteArray& bytes, QSize box, int& pages, QString& why, const std::function<bool()>& stop) {
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction(&KeepPopplerWords, QVariant()); });
    tPopplerWords.clear();
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(bytes);
    if (!doc || doc->isLocked()) {
        why = doc ? QStringLiteral("the document is protected by a password")
                  : tPopplerWords.isEmpty() ? QStringLiteral("Poppler cannot open it as a PDF") : tPopplerWords;
        return {};
    }
    pages = doc->numPages();
    std::unique_ptr<Poppler::Page> page = pages > 0 ? doc->page(0) : nullptr;
    if (!page) {
        why = tPopplerWords.isEmpty() ? QStringLiteral("the document has no page that reads") : tPopplerWords;
        return {};
    }
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    const QSizeF points = page->pageSizeF();
    double dpi = 72;
    if (points.width() > 0 && points.height() > 0)
        dpi = 72 * std::min(double(box.width()) / points.width(), double(box.height()) / points.height());
    dpi = std::clamp(dpi, 4.0, 150.0);
    QImage image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr, &AbortRender,
                                       QVariant::fromValue(quintptr(&stop)));
    if (image.isNull()) why = tPopplerWords.isEmpty() ? QStringLiteral("the first page does not render") : tPopplerWords;
    return image;
}

}  // namespace

// ---------------------------------------------------------------- reading

TPreviewEngines::TRead TPreviewEngines::Read(const TPreviewRequest& request, size_t cap,
                                             const std::function<bool()>& stop) {
    TRead read;
    std::shared_ptr<TSlot> slot;
    {
        std::lock_guard lock(fLock);
        std::shared_ptr<TSlot>& s = fSlots[request.Volume];
        if (!s) s = std::make_shared<TSlot>();
        slot = s;
    }
    std::lock_guard lock(slot->Lock);
    if (!slot->Tried) {
        slot->Tried = true;
        if (request.Maker) slot->Engine = request.Maker();
        // A volume that is not NTFS fails to load; its files found by content still read.
        if (slot->Engine) slot->Engine->LoadMFTData();
    }
    if (!slot->Engine) {
        read.Error = QStringLiteral("the volume is not open");
        return read;
    }
    if (stop && stop()) {
        read.Stopped = true;
        return read;
    }
    TMemoryOut out(read.Bytes, cap);
    TStopProgress progress(stop);
    zr::TSaveOptions options;
    if (request.Key.Source == zr::TFoundSource::Carved) options.Name = request.Name.toStdU16String();
    const zr::TSaveReport report = slot->Engine->ReadFoundFile(request.Key, out, &progress, options);
    read.Capped = out.Full;
    read.Stopped = report.Outcome == zr::TSaveOutcome::Cancelled;
    if (read.Bytes.isEmpty() && !report.Whole() && !read.Stopped)
        read.Error = QString::fromStdString(report.Message.empty() ? report.SystemText : report.Message);
    return read;
}

void TPreviewEngines::Clear() {
    std::lock_guard lock(fLock);
    fSlots.clear();
}

// ---------------------------------------------------------------- decoding

namespace preview {

void LimitImageReaders() { QImageReader::setAllocationLimit(256); }

QString HexDump(const QByteArray& bytes) {
    const qsizetype n = std::min<qsizetype>(bytes.size(), qsizetype(kHexBytes));
    QString out;
    out.reserve(int(n / 16 + 1) * 80);
    for (qsizetype line = 0; line < n; line += 16) {
        out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString text;
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < n) {
                const auto c = uchar(bytes[i]);
                out += QStringLiteral("%1 ").arg(c, 2, 16, QLatin1Char('0'));
                text += c >= 0x20 && c < 0x7F ? QChar(c) : QLatin1Char('.');
            } else {
                out += QStringLiteral("   ");
            }
            if (i == line + 7) out += QLatin1Char(' ');
        }
        out += QStringLiteral(" |") + text + QStringLiteral("|\n");
    }
    return out;
}

TPreview Decode(const QByteArray& bytes, bool capped, const QString& name, int64_t size, QSize box,
                const std::function<bool()>& stop) {
    TGuess guess = ByContent(bytes);
    if (guess == TGuess::Other) guess = ByExtension(name);
    TPreview p;
    QString why;
    switch (guess) {
    case TGuess::Picture: {
        p.Image = ReadPicture(bytes, box, p.PixelSize, p.ClaimedSize, why);
        if (!p.Image.isNull()) {
            p.Kind = TPreviewKind::Picture;
            return p;
        }
        if (p.ClaimedSize.isValid()) {
            TPreview hex = AsHex(bytes, {});
            hex.ClaimedSize = p.ClaimedSize;
            return hex;
        }
        return AsHex(bytes, why);
    }
    case TGuess::Pdf:
        p.Image = RenderPdf(bytes, box, p.Pages, why, stop);
        if (p.Image.isNull()) return AsHex(bytes, why);
        p.Kind = TPreviewKind::Pdf;
        return p;
    case TGuess::Document: {
        std::string reason;
        const auto text = zr::preview::OfficeText(BytesOf(bytes), reason);
        if (!text) return AsHex(bytes, QString::fromStdString(reason));
        p.Kind = TPreviewKind::Document;
        p.Text = QString::fromStdU16String(text->Text);
        p.Cut = text->Capped || text->Damaged;
        if (const auto thumb = zr::preview::OfficeThumbnail(BytesOf(bytes), reason))
            p.Image = QImage::fromData(thumb->Bytes.data(), int(thumb->Bytes.size()));
        return p;
    }
    case TGuess::Media: {
        std::string reason;
        const auto info = zr::preview::MediaInfo(BytesOf(bytes), uint64_t(std::max<int64_t>(size, bytes.size())),
                                                 nullptr, reason);
        if (!info) return AsHex(bytes, QString::fromStdString(reason));
        p.Kind = TPreviewKind::Media;
        p.Media = *info;
        return p;
    }
    case TGuess::Other: break;
    }
    const QByteArray head = bytes.left(qsizetype(zr::preview::kTextInputBytes));
    const zr::preview::TTextGuess text = zr::preview::DetectText(BytesOf(head));
    if (text.Encoding == zr::preview::TEncoding::Binary) return AsHex(bytes, QStringLiteral("not text in any encoding read here"));
    p.Kind = TPreviewKind::Text;
    p.Text = QString::fromStdU16String(text.Text);
    p.Encoding = QString::fromLatin1(zr::preview::EncodingName(text.Encoding));
    p.Cut = text.Cut || capped || bytes.size() > head.size();
    return p;
}

TPreview Make(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop) {
    // The name tells how much to read; the first bytes may tell otherwise, and then more is read.
    size_t cap = CapOf(ByExtension(request.Name));
    TPreviewEngines::TRead read = engines.Read(request, cap, stop);
    if (read.Capped) {
        const size_t wanted = CapOf(ByContent(read.Bytes));
        if (wanted > cap) {
            cap = wanted;
            read = engines.Read(request, cap, stop);
        }
    }
    TPreview p;
    if (read.Stopped || (stop && stop())) return p;
    if (!read.Error.isEmpty()) {
        p.Kind = TPreviewKind::Hex;
        p.ReadError = read.Error;
        return p;
    }
    return Decode(read.Bytes, read.Capped, request.Name, request.Size, box, stop);
}

bool MayHaveThumbnail(const QString& name) {
    const TGuess guess = ByExtension(name);
    return guess == TGuess::Picture || guess == TGuess::Pdf;
}

QImage Thumbnail(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop) {
    if (!MayHaveThumbnail(request.Name)) return {};
    const TPreviewEngines::TRead read = engines.Read(request, kPictureBytes, stop);
    if (read.Stopped || !read.Error.isEmpty()) return {};
    QString why;
    if (ByContent(read.Bytes) == TGuess::Pdf) {
        int pages = 0;
        return RenderPdf(read.Bytes, box, pages, why, stop);
    }
    QSize shown, claimed;
    QImage image = ReadPicture(read.Bytes, box, shown, claimed, why);
    if (!image.isNull() && (image.width() > box.width() || image.height() > box.height()))
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace preview
