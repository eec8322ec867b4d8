/*
 * Finds where an RTF file ends by running its bytes through a small state machine, and fills the
 * registry with the document, archive and database formats. RtfCarve counts brace depth in plain
 * text, steps over escapes and collects control words, so that data announced by \bin can be
 * jumped without being read as text. Each registry entry pairs a start check with a carve function
 * wrapped in Guarded, which turns an out-of-range read into a rejection.
 */
#include "Documents.h"

#include <cstring>

#include "DocFormats.h"
#include "DocIo.h"

namespace zr::carve {

namespace doc {

// ---------------------------------------------------------------- RTF

constexpr int64_t kMinRtf = 64;

// RTF has no checks of its own: its end is where the braces close again. Binary data after
// \binN is skipped; outside it, a NUL or other control byte is another file's data.
bool RtfStarts(TBytes head) {
    return head.size() >= 6 && std::memcmp(head.data(), "{\\rtf", 5) == 0 && (head[5] == '1' || head[5] == '\\');
}

TCarved RtfCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits.MaxFileBytes);
    // The state, depth and word live outside the view loop, so a control word split between two
    // views carries on in the next one.
    enum class S { Text, Backslash, Word, Param } s = S::Text;
    int64_t depth = 0;
    std::string word;
    int64_t param = 0;
    int digits = 0;
    int64_t at = 0;
    while (at < r.Size()) {
        const TBytes v = r.View(at, TReader::kMaxView);
        if (v.empty()) break;
        size_t i = 0;
        bool jumped = false;
        while (i < v.size() && !jumped) {
            const uint8_t c = v[i];
            switch (s) {
                case S::Text:
                    ++i;
                    if (c == '{') {
                        ++depth;
                    } else if (c == '}') {
                        // The opening brace makes the depth 1, so in {\rtf1{a}} the inner brace
                        // brings it back to 1 and only the last one to 0.
                        if (--depth == 0)
                            return Whole(TCarveStatus::Complete, r.SkipLineEnd(at + int64_t(i)),
                                         "complete by its structure", "rtf");
                    } else if (c == '\\') {
                        s = S::Backslash;
                    } else if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
                        // So soon after the start: a chance match of the signature.
                        if (at + int64_t(i) < kMinRtf) return NotThis();
                        // i is already past the offending byte; the minus one leaves that byte out
                        // of the cut.
                        return Cut(at + int64_t(i) - 1, "a byte that is not RTF text: another file's data", "rtf");
                    }
                    break;
                case S::Backslash:
                    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
                        word.assign(1, char(c));
                        s = S::Word;
                    } else {
                        s = S::Text;
                    }
                    ++i;
                    break;
                case S::Word:
                    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
                        // Growth stops at 32 letters, which bounds memory on junk and cannot turn
                        // a longer word into "bin".
                        if (word.size() < 32) word += char(c);
                        ++i;
                        break;
                    }
                    param = 0;
                    digits = 0;
                    // The character is not consumed: Param reads it again, so the first digit is
                    // counted too.
                    if (c == '-' || (c >= '0' && c <= '9')) {
                        s = S::Param;
                        break;
                    }
                    [[fallthrough]];
                case S::Param:
                    if (s == S::Param && (c == '-' || (c >= '0' && c <= '9'))) {
                        // Ten digits give at most 9999999999, which fits param; further digits are
                        // consumed but ignored.
                        if (c != '-' && ++digits <= 10) param = param * 10 + (c - '0');
                        ++i;
                        break;
                    }
                    // The word ends; a space after it belongs to it.
                    if (c == ' ') ++i;
                    s = S::Text;
                    if (word == "bin" && param > 0) {
                        // With at 0, i at 10 after the space and param 3, reading resumes at 13.
                        // The target may lie beyond this view, so the view is dropped and a new
                        // one taken there.
                        at += int64_t(i) + param;
                        if (at > r.Size()) return Cut(r.Size(), "cut short inside binary data", "rtf");
                        jumped = true;
                    }
                    word.clear();
                    break;
            }
        }
        if (!jumped) at += int64_t(v.size());
    }
    // An empty view also ends the loop, so a read error has to be told apart from unclosed braces
    // here.
    if (r.Failed()) return Cut(r.Size(), "the device could not be read", "rtf");
    return Cut(r.Size(), "its braces do not close before the end of the space", "rtf");
}

namespace {

// A field read past the bytes a format expected means it is not one after all.
template <TCarved (*Carve)(ICarveSource&, int64_t, const TCarveLimits&)>
TCarved Guarded(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    // Only ERangeError is turned into a rejection; other exceptions pass to the caller.
    try {
        return Carve(src, start, limits);
    } catch (const ERangeError&) {
        return NotThis();
    }
}

}  // namespace

}  // namespace doc

void AddDocumentFormats(std::vector<TFormat>& formats) {
    using namespace doc;
    formats.push_back({"PDF", TKind::Documents, PdfStarts, 8, Guarded<PdfCarve>});
    formats.push_back({"ZIP", TKind::Documents, ZipStarts, 30, Guarded<ZipCarve>});
    formats.push_back({"OLE2", TKind::Documents, Ole2Starts, 512, Guarded<Ole2Carve>});
    formats.push_back({"RTF", TKind::Documents, RtfStarts, 6, Guarded<RtfCarve>});
    formats.push_back({"7z", TKind::Archives, SevenZipStarts, 32, Guarded<SevenZipCarve>});
    formats.push_back({"RAR", TKind::Archives, RarStarts, 8, Guarded<RarCarve>});
    formats.push_back({"gzip", TKind::Archives, GzipStarts, 10, Guarded<GzipCarve>});
    formats.push_back({"SQLite", TKind::Databases, SqliteStarts, 100, Guarded<SqliteCarve>});
    formats.push_back({"PST", TKind::Databases, PstStarts, 564, Guarded<PstCarve>});
}

}  // namespace zr::carve
