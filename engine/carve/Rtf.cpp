// RTF: no checks of its own; the end is where the outer braces close.
#include <cstring>

#include "DocIo.h"

namespace zr::carve {

// ---------------------------------------------------------------- RTF

constexpr int64_t kMinRtf = 64;

// RTF has no checks of its own: its end is where the braces close again. Binary data after
// \binN is skipped; outside it, a NUL or other control byte is another file's data.
bool RtfStarts(TBytes head) {
    return head.size() >= 6 && std::memcmp(head.data(), "{\\rtf", 5) == 0 && (head[5] == '1' || head[5] == '\\');
}

TCarved RtfCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    enum class S { Text, Backslash, Word, Param } s = S::Text;
    int64_t depth = 0;
    std::string word;
    int64_t param = 0;
    int digits = 0;
    int64_t at = 0;
    while (at < r.Size()) {
        const TBytes v = r.Span(at, TReader::kBlock);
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
                        if (--depth == 0)
                            return Carved(TCarveStatus::Complete, r.SkipLineEnd(at + int64_t(i)), "rtf",
                                          "complete by its structure");
                    } else if (c == '\\') {
                        s = S::Backslash;
                    } else if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
                        // So soon after the start: a chance match of the signature.
                        if (at + int64_t(i) < kMinRtf) return NotThis();
                        return Cut(at + int64_t(i) - 1, "rtf", "a byte that is not RTF text: another file's data");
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
                        if (word.size() < 32) word += char(c);
                        ++i;
                        break;
                    }
                    param = 0;
                    digits = 0;
                    if (c == '-' || (c >= '0' && c <= '9')) {
                        s = S::Param;
                        break;
                    }
                    [[fallthrough]];
                case S::Param:
                    if (s == S::Param && (c == '-' || (c >= '0' && c <= '9'))) {
                        if (c != '-' && ++digits <= 10) param = param * 10 + (c - '0');
                        ++i;
                        break;
                    }
                    // The word ends; a space after it belongs to it.
                    if (c == ' ') ++i;
                    s = S::Text;
                    if (word == "bin" && param > 0) {
                        at += int64_t(i) + param;
                        if (at > r.Size()) return Cut(r.Size(), "rtf", "cut short inside binary data");
                        jumped = true;
                    }
                    word.clear();
                    break;
            }
        }
        if (!jumped) at += int64_t(v.size());
    }
    if (r.Failed()) return Cut(r.Size(), "rtf", "the device could not be read");
    return Cut(r.Size(), "rtf", "its braces do not close before the end of the space");
}

}  // namespace zr::carve
