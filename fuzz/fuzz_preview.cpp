// The preview's parsers on one input: as a head of text, as an Office document (in memory
// and through a stream), and as sound or film (the head alone, the first half with the
// rest through a stream, and a few bytes with a file size that lies). Whatever they
// answer keeps to their caps; a refusal says why.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CarveInput.h"
#include "Stream.h"
#include "preview/MediaPreview.h"
#include "preview/OfficePreview.h"
#include "preview/TextPreview.h"

namespace {

using namespace zr::preview;
using zr::fuzz::Check;

void Media(zr::TBytes head, uint64_t fileSize, zr::IByteSource* source) {
    std::string why;
    if (const std::optional<TMediaInfo> m = MediaInfo(head, fileSize, source, why)) {
        Check(!m->Format.empty());
        Check(!m->Seconds || (std::isfinite(*m->Seconds) && *m->Seconds >= 0));
    } else {
        Check(!why.empty());
    }
}

void Office(const std::optional<TOfficeText>& t, const std::string& why) {
    if (t)
        Check(!t->Ext.empty() && t->Text.size() <= kOfficeTextChars);
    else
        Check(!why.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zr::TBytes bytes(data, size);
    const TTextGuess g = DetectText(bytes);
    Check(g.InputBytes <= std::min(size, kTextInputBytes) && g.Text.size() <= kTextInputBytes && g.BomBytes <= 3);
    Check(g.Encoding != TEncoding::Binary || g.Text.empty());
    Check(g.Cut == (size > kTextInputBytes));

    zr::TMemorySource stream(std::vector<uint8_t>(data, data + size));
    std::string why;
    Office(OfficeText(bytes, why), why);
    std::string whyStream;
    Office(OfficeText(stream, whyStream), whyStream);
    std::string whyThumb;
    if (const std::optional<TThumbnail> t = OfficeThumbnail(bytes, whyThumb))
        Check(!t->Bytes.empty() && t->Bytes.size() <= kThumbnailBytes && !t->Ext.empty());
    else
        Check(!whyThumb.empty());

    Media(bytes, size, nullptr);
    Media(bytes.first(size / 2), size, &stream);
    Media(bytes.first(std::min<size_t>(size, 64)), uint64_t(size) * 3 + 1000, &stream);
    return 0;
}
