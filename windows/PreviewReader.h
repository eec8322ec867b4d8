// What the preview pane and the thumbnail view show of a found file: its bytes read from
// the volume into memory, exactly as a restore would write them, and what they decode to.
// Runs on worker threads; nothing here touches a widget or a language text.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "preview/MediaPreview.h"
#include "uMeanMFT.h"

// Makes an engine object of a scanned volume of its own for a reader on another thread:
// the scan's engine objects are not thread-safe.
using TEngineMaker = std::function<std::unique_ptr<zr::TMFTClass>()>;

// A found file to read: its volume, its key and the name a restore would give it.
struct TPreviewRequest {
    int Volume = -1;
    zr::TFoundKey Key;
    QString Name;
    int64_t Size = 0;
    TEngineMaker Maker;
};

// The engine objects the preview threads read through, one per volume, each used by one
// thread at a time.
class TPreviewEngines {
public:
    // Reads at most cap bytes of the file. Stopped when stop() turns true; the error is the
    // engine's words when nothing could be read.
    struct TRead {
        QByteArray Bytes;
        bool Capped = false;   // the file goes on past cap
        bool Stopped = false;
        QString Error;
    };
    TRead Read(const TPreviewRequest& request, size_t cap, const std::function<bool()>& stop);
    // Forgets the engine objects (a new scan): reads still running keep theirs.
    void Clear();

private:
    struct TSlot {
        std::mutex Lock;
        std::unique_ptr<zr::TMFTClass> Engine;
        bool Tried = false;
    };
    std::mutex fLock;
    std::map<int, std::shared_ptr<TSlot>> fSlots;
};

enum class TPreviewKind { None, Picture, Pdf, Text, Document, Media, Hex };

struct TPreview {
    TPreviewKind Kind = TPreviewKind::None;
    QImage Image;           // the picture, the PDF's first page, a document's thumbnail
    QSize PixelSize;        // the picture's own size, as shown (turned by its EXIF orientation)
    int Pages = 0;          // PDF
    QString Text;           // text, a document's text, the hex dump
    QString Encoding;       // text: "UTF-16LE"...
    bool Cut = false;       // the text is the file's first part only
    zr::preview::TMediaInfo Media;
    QSize ClaimedSize;      // a picture refused for the size its header claims
    QString Reason;         // why a file shows as bytes: the reader's own words
    QString ReadError;      // the file could not be read at all
};

namespace preview {

inline constexpr size_t kPictureBytes = 64 << 20;  // pictures, PDFs and documents read at most
inline constexpr size_t kHexBytes = 4096;
inline constexpr int kMaxPictureSide = 30000;
inline constexpr qint64 kMaxPicturePixels = 64LL << 20;  // 256 MiB at four bytes a pixel

// Sets Qt's allocation limit of the image readers, once.
void LimitImageReaders();

// Reads and decodes a file; box is the room the picture is made for (a thumbnail's or the
// pane's), stop is asked between the steps and while reading.
TPreview Make(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop);
// The decoding alone, over bytes already read (capped: the file goes on past them).
TPreview Decode(const QByteArray& bytes, bool capped, const QString& name, int64_t size, QSize box,
                const std::function<bool()>& stop);
// A picture or the first page of a PDF for a thumbnail; null when the file is neither or
// does not decode.
QImage Thumbnail(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop);
// Whether the name is a picture's or a PDF's, whose thumbnails are made.
bool MayHaveThumbnail(const QString& name);
// "00000000  4d 5a ...  |MZ..|" lines of the first kHexBytes.
QString HexDump(const QByteArray& bytes);

}  // namespace preview
