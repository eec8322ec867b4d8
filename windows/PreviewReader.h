// What the preview pane and the thumbnail view show of a found file: the file opened by
// its key through the engine, the bytes a decoder needs read into memory (a document's
// or a film's index is read where it lies), and what they decode to. Runs on worker
// threads; nothing here touches a widget or a language text.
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
#include "Volume.h"

// Makes an engine object of a scanned volume of its own for the readers on other threads:
// the scan's is busy scanning.
using TEngineMaker = std::function<std::unique_ptr<zr::TVolume>()>;

// A found file to read: its volume, its key and the name a restore would give it.
struct TPreviewRequest {
    int Volume = -1;
    zr::TFoundKey Key;
    QString Name;
    int64_t Size = 0;
    TEngineMaker Maker;
};

// The engine objects the preview threads open found files through, one per volume,
// loaded once. Each file opened reads through a device of its own: a slow read of one
// file holds up no other.
class TPreviewEngines {
public:
    struct TOpened {
        std::unique_ptr<zr::IFoundFile> File;
        QString Error;  // the engine's words when the file cannot be opened
    };
    TOpened Open(const TPreviewRequest& request);
    // Forgets the engine objects (a new scan): files still open keep reading.
    void Clear();

private:
    struct TSlot {
        std::mutex Lock;  // held while the volume is loaded, once
        std::shared_ptr<zr::TVolume> Volume;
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
// The decoding alone, over bytes already read (capped: the file goes on past them);
// file, when given, is the whole file, which a document or a film is read from past them.
TPreview Decode(const QByteArray& bytes, bool capped, const QString& name, int64_t size, QSize box,
                const std::function<bool()>& stop, zr::IByteSource* file = nullptr);
// A picture or the first page of a PDF for a thumbnail; null when the file is neither or
// does not decode.
QImage Thumbnail(TPreviewEngines& engines, const TPreviewRequest& request, QSize box, const std::function<bool()>& stop);
// Whether the name is a picture's or a PDF's, whose thumbnails are made.
bool MayHaveThumbnail(const QString& name);
// "00000000  4d 5a ...  |MZ..|" lines of the first kHexBytes.
QString HexDump(const QByteArray& bytes);

}  // namespace preview
