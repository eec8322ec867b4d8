/*
 * Turns a found file into a preview: a picture, a PDF's first page, text, a media description or,
 * when nothing else fits, a hex dump. Make opens the file through TPreviewEngines, reads a few
 * bytes to guess its type, reads as much as that type needs and passes it to Decode, which picks
 * the decoder. Thumbnail takes a shorter path for pictures and PDFs only. The engines keep one
 * opened volume per index for all callers, and a stop function lets a caller abandon reads and PDF
 * rendering midway.
 */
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

// At most cap bytes from the start of the file, read in steps that a stop can end.
struct TRead {
    QByteArray Bytes;
    bool Capped = false;  // the file goes on past cap
    bool Stopped = false;
    QString Error;        // nothing could be read: why
};
// Fills one buffer in steps of up to 1 MiB and asks stop before each. An error after some bytes
// have come is not reported: the caller gets what was read. An empty file gives no bytes and no
// error.
TRead ReadHead(zr::IByteSource& file, size_t cap, const std::function<bool()>& stop) {
    constexpr size_t kStep = 1 << 20;
    TRead read;
    const uint64_t size = file.Size();
    const size_t want = size_t(std::min<uint64_t>(size, cap));
    read.Capped = size > cap;
    read.Bytes.resize(qsizetype(want));
    size_t got = 0;
    while (got < want) {
        if (stop && stop()) {
            read.Stopped = true;
            break;
        }
        const zr::TReadResult r =
            file.Read(got, reinterpret_cast<uint8_t*>(read.Bytes.data()) + got, std::min(kStep, want - got));
        // Counted before the error check, so bytes delivered together with an error are kept. Zero
        // bytes without an error also end the loop, which would otherwise never finish.
        got += r.Bytes;
        if (r.Error || r.Bytes == 0) {
            if (got == 0) read.Error = QString::fromStdString(r.Error ? r.Error.Message : "the data ends before its size");
            break;
        }
    }
    // Cuts off the tail that was reserved but never filled.
    read.Bytes.resize(qsizetype(got));
    return read;
}

// Chooses both how much of the file is read and which decoder gets it.
enum class TGuess { Picture, Pdf, Document, Media, Other };

TGuess ByExtension(const QString& name) {
    // Only the last suffix counts, in lower case: "Trip.JPG" is a picture, while "a.tar.gz" gives
    // "gz" and so Other.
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
    // Word, Excel and OpenDocument files are ZIP containers. If no document text comes out of one,
    // Decode falls back to the hex dump.
    if (name == "ZIP") return TGuess::Document;
    // Qt reads no HEIF: the media pane describes its boxes.
    if (name == "HEIF" || f->Kind == zr::carve::TKind::AudioVideo) return TGuess::Media;
    // Must stay after the HEIF test, which keeps that format away from the picture reader whatever
    // its kind.
    if (f->Kind == zr::carve::TKind::Pictures) return TGuess::Picture;
    return TGuess::Other;
}

// What a decode needs in memory; a document is read where its parts lie.
size_t CapOf(TGuess guess) {
    switch (guess) {
    case TGuess::Picture:
    case TGuess::Pdf: return preview::kPictureBytes;
    // Enough for the hex fallback; the document reader fetches the rest from the file source
    // itself.
    case TGuess::Document: return preview::kHexBytes;
    case TGuess::Media: return zr::preview::kMediaHeadBytes;
    case TGuess::Other: break;
    }
    return zr::preview::kTextInputBytes;
}

// The common fallback: a decoder that fails still leaves the bytes visible, with its reason beside
// them.
TPreview AsHex(const QByteArray& bytes, QString reason) {
    TPreview p;
    p.Kind = TPreviewKind::Hex;
    p.Text = preview::HexDump(bytes);
    p.Reason = std::move(reason);
    return p;
}

// The picture in the box, or why not.
QImage ReadPicture(const QByteArray& bytes, QSize box, QSize& shown, QSize& claimed, QString& why) {
    // The outputs tell the results apart: shown is set on success, claimed when the picture
    // exceeds the limits (why then stays empty), and why in the other failures.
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
    // Tested on the header's size before any pixel is decoded. The product is taken in 64 bits
    // because two int sides can overflow 32.
    if ((size.width() > preview::kMaxPictureSide || size.height() > preview::kMaxPictureSide ||
                           qint64(size.width()) * size.height() > preview::kMaxPicturePixels)) {
        claimed = size;
        return {};
    }
    // JPEG decodes straight to a fraction of its size: a large photo costs a fraction of the time.
    if (box.isValid() && (size.width() > box.width() || size.height() > box.height()))
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    // With a box of 750, a 6000 by 4000 picture is read at 750 by 500. Raising the scaled size to
    // at least 1 by 1 keeps a 3000 by 1 strip from getting a height of 0.
    QImage image = reader.read();
    if (image.isNull()) {
        why = reader.errorString();
        return {};
    }
    // Reports the full size, not the scaled one. The reader gives it before the turn, so a quarter
    // turn swaps the sides: 4032 by 3024 becomes 3024 by 4032. The Rotate90 bit is also part of a
    // 270 degree turn.
    shown = size;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) shown.transpose();
    return image;
}

// Poppler hands back the closure it was given, here the address of the caller's stop function as a
// number. That function has to live until renderToImage returns. True ends the rendering.
bool AbortRender(const QVariant& closure) {
    const auto* stop = reinterpret_cast<const std::function<bool()>*>(closure.value<quintptr>());
    return stop && *stop && (*stop)();
}

// What Poppler says while it reads a document, for the pane's line when it gives up.
thread_local QString tPopplerWords;
void KeepPopplerWords(const QString& message, const QVariant&) {
    // A later message replaces an earlier one until one of 400 characters or more is stored, which
    // then stays. The store is per thread because two workers can read PDFs at the same time.
    if (tPopplerWords.size() < 400) tPopplerWords = message;
}

QImage RenderPdf(const QByteArray& bytes, QSize box, int& pages, QString& why, const std::function<bool()>& stop) {
    static std::once_flag once;
    // The handler is global to Poppler, so it is set once for the whole process.
    std::call_once(once, [] { Poppler::setDebugErrorFunction(&KeepPopplerWords, QVariant()); });
    // Otherwise a failure here could be explained with words left from the document this thread
    // read before.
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
    // Used as it is when the page states no usable size.
    double dpi = 72;
    if (points.width() > 0 && points.height() > 0)
        dpi = 72 * std::min(double(box.width()) / points.width(), double(box.height()) / points.height());
    // An A4 page of 595 by 842 points in a box of 750 gets about 64 dpi and fills its height. A
    // 100 point square would need 540 dpi; held at 150 it comes out about 208 pixels wide. The
    // lower bound can leave a huge page larger than the box.
    dpi = std::clamp(dpi, 4.0, 150.0);
    QImage image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr, &AbortRender,
                                       QVariant::fromValue(quintptr(&stop)));
    if (image.isNull()) why = tPopplerWords.isEmpty() ? QStringLiteral("the first page does not render") : tPopplerWords;
    return image;
}

}  // namespace

// ---------------------------------------------------------------- opening

TPreviewEngines::TOpened TPreviewEngines::Open(const TPreviewRequest& request) {
    TOpened opened;
    std::shared_ptr<TSlot> slot;
    {
        // Held just long enough to find or make the slot, so loading one volume does not hold up
        // callers of another.
        std::lock_guard lock(fLock);
        std::shared_ptr<TSlot>& s = fSlots[request.Volume];
        if (!s) s = std::make_shared<TSlot>();
        slot = s;
    }
    std::shared_ptr<zr::TVolume> volume;
    {
        // Callers for the same volume wait here while the first one loads it, then share the
        // result.
        std::lock_guard lock(slot->Lock);
        if (!slot->Tried) {
            // Set before the attempt, so a volume that fails to open is not tried again for each
            // file; only Clear allows another try.
            slot->Tried = true;
            if (request.Maker) slot->Volume = request.Maker();
            // A volume no file system reader takes still reads its files found by content.
            if (slot->Volume) slot->Volume->Load();
        }
        volume = slot->Volume;
    }
    if (!volume) {
        opened.Error = QStringLiteral("the volume is not open");
        return opened;
    }
    zr::TFoundOpenReport report;
    // Runs outside both locks. The local shared pointer keeps the volume alive through this call
    // even if Clear empties the slots meanwhile.
    opened.File = volume->OpenFoundFile(request.Key, report);
    if (!opened.File) opened.Error = QString::fromStdString(report.Message);
    return opened;
}

// The next Open of any volume calls its request's Maker again, also for one that failed before.
void TPreviewEngines::Clear() {
    std::lock_guard lock(fLock);
    fSlots.clear();
}

// ---------------------------------------------------------------- decoding

namespace preview {

// The limit is in megabytes and holds for every QImageReader in the process. A picture that needs
// more fails to read and ends as a hex dump.
void LimitImageReaders() { QImageReader::setAllocationLimit(256); }

QString HexDump(const QByteArray& bytes) {
    const qsizetype n = std::min<qsizetype>(bytes.size(), qsizetype(kHexBytes));
    QString out;
    // A row takes 79 characters: 10 for the offset, 48 for the bytes, 1 for the middle gap and 20
    // for the text with its bars and line end.
    out.reserve(int(n / 16 + 1) * 80);
    for (qsizetype line = 0; line < n; line += 16) {
        out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString text;
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < n) {
                // Unsigned, since a plain char may be negative from 0x80 up and would print
                // wrongly as hex.
                const auto c = uchar(bytes[i]);
                out += QStringLiteral("%1 ").arg(c, 2, 16, QLatin1Char('0'));
                text += c >= 0x20 && c < 0x7F ? QChar(c) : QLatin1Char('.');
            } else {
                // Pads a short last row so that its text column lines up with the rows above.
                out += QStringLiteral("   ");
            }
            if (i == line + 7) out += QLatin1Char(' ');
        }
        out += QStringLiteral(" |") + text + QStringLiteral("|\n");
    }
    return out;
}

TPreview Decode(const QByteArray& bytes, bool capped, const QString& name, int64_t size, QSize box,
                const std::function<bool()>& stop, zr::IByteSource* file) {
    // Content goes before the name, which may be wrong or lost. A photo whose first bytes are
    // overwritten is still tried as a picture by its extension, then shown as hex with the
    // reader's reason.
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
            // Carries the claimed size in place of a reason, which lets the pane word the message
            // itself.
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
        // With a file source the parts are read where they lie; without one, bytes must hold the
        // whole document.
        const auto text = file ? zr::preview::OfficeText(*file, reason) : zr::preview::OfficeText(BytesOf(bytes), reason);
        if (!text) return AsHex(bytes, QString::fromStdString(reason));
        p.Kind = TPreviewKind::Document;
        p.Text = QString::fromStdU16String(text->Text);
        // Text lost to damage is marked like text cut at the limit.
        p.Cut = text->Capped || text->Damaged;
        // A missing thumbnail is no failure, as the text is already there.
        if (const auto thumb =
                file ? zr::preview::OfficeThumbnail(*file, reason) : zr::preview::OfficeThumbnail(BytesOf(bytes), reason))
            p.Image = QImage::fromData(thumb->Bytes.data(), int(thumb->Bytes.size()));
        return p;
    }
    case TGuess::Media: {
        std::string reason;
        // The stated size is raised to the bytes at hand if it is smaller, so it cannot be
        // negative or fall short of the data.
        const auto info = zr::preview::MediaInfo(BytesOf(bytes), uint64_t(std::max<int64_t>(size, bytes.size())),
                                                 file, reason);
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
    // The text is incomplete if the detector cut it, if the read stopped at its cap, or if more
    // bytes were passed in than the detector was given.
    p.Cut = text.Cut || capped || bytes.size() > head.size();
    return p;
}

TPreview Make(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop) {
    TPreview p;
    if (stop && stop()) return p;
    TPreviewEngines::TOpened opened = engines.Open(request);
    TRead read;
    if (opened.File) {
        // The first bytes tell what the file is, else its name; that tells how much to read.
        constexpr size_t kSniffBytes = 64;
        read = ReadHead(*opened.File, kSniffBytes, stop);
        if (read.Error.isEmpty() && !read.Stopped) {
            TGuess guess = ByContent(read.Bytes);
            if (guess == TGuess::Other) guess = ByExtension(request.Name);
            // Reads again from the start with the cap for the guessed type. A file of 64 bytes or
            // less is already complete and is not read twice.
            if (read.Capped) read = ReadHead(*opened.File, CapOf(guess), stop);
        }
    }
    // A stopped read returns an empty preview, with no error that could be taken for a bad file.
    if (read.Stopped || (stop && stop())) return p;
    const QString error = opened.File ? read.Error : opened.Error;
    if (!error.isEmpty()) {
        p.Kind = TPreviewKind::Hex;
        p.ReadError = error;
        return p;
    }
    // The file source goes along because documents and media may need parts beyond the bytes read
    // here.
    return Decode(read.Bytes, read.Capped, request.Name, request.Size, box, stop, opened.File.get());
}

// Judges by the name alone, so a caller can ask without opening the volume.
bool MayHaveThumbnail(const QString& name) {
    const TGuess guess = ByExtension(name);
    return guess == TGuess::Picture || guess == TGuess::Pdf;
}

// Each failure gives a null image and no reason.
QImage Thumbnail(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop) {
    if (!MayHaveThumbnail(request.Name)) return {};
    TPreviewEngines::TOpened opened = engines.Open(request);
    if (!opened.File) return {};
    const TRead read = ReadHead(*opened.File, kPictureBytes, stop);
    if (read.Stopped || !read.Error.isEmpty()) return {};
    QString why;
    // The name only let the file in; content picks the decoder, so a picture named .pdf still goes
    // to the picture reader.
    if (ByContent(read.Bytes) == TGuess::Pdf) {
        int pages = 0;
        return RenderPdf(read.Bytes, box, pages, why, stop);
    }
    QSize shown, claimed;
    // ReadPicture fits the size before the turn, so a turned picture can exceed a box that is not
    // square. In a 200 by 100 box a 4000 by 3000 photo is read at 133 by 100, turns to 100 by 133
    // and is scaled once more below.
    QImage image = ReadPicture(read.Bytes, box, shown, claimed, why);
    if (!image.isNull() && (image.width() > box.width() || image.height() > box.height()))
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace preview
