/*
 * Takes the plain text or the thumbnail out of office documents that are ZIP archives of XML
 * parts. TextOf tells the kind of document by which member exists, picks that kind's TRules and
 * reads the parts under one shared byte budget. ExtractText goes through each part once and sends
 * characters, tabs and line ends to a TTextOut, which stops at kOfficeTextChars. Text that hit a
 * limit or came from a damaged part is still returned, with Capped or Damaged set. The public
 * functions differ only in where the bytes come from, memory or a stream.
 */
#include "OfficePreview.h"

#include <algorithm>
#include <string_view>

#include "PreviewSource.h"
#include "PreviewZip.h"
#include "carve/DocIo.h"
#include "uFuncs.h"

namespace zr::preview {

namespace {

using TNames = std::vector<std::string_view>;

// How a kind of document keeps its text: elements by their local names (no prefix).
struct TRules {
    TNames Text;       // character data inside these (at any depth) is text
    TNames Paragraph;  // a line ends with each
    TNames Tab, Break;
    TNames Skip;       // left out with all they hold: tab stops, deleted text, phonetic guides,
                       // the fallback copy of content that is also given another way
    bool OdfSpaces = false;  // white space runs collapse; text:s counts spaces out
};

// Once prefixes are gone, a tab stop's definition and a tab typed in the text are both "tab".
// Skipping "tabs", which holds the definitions, keeps them from putting tabs in the text.
const TRules kWord{{"t"}, {"p"}, {"tab"}, {"br", "cr"}, {"tabs", "Fallback"}};
// A workbook's text is its shared string table, one line for each si, not the cells in their
// order. Phonetic guides have t elements of their own, hence the skip.
const TRules kSheet{{"t"}, {"si"}, {}, {}, {"rPh", "phoneticPr"}};
const TRules kSlides{{"t"}, {"p"}, {}, {"br"}, {"Fallback"}};
const TRules kOpenDocument{{"p", "h"},      {"p", "h"}, {"tab"}, {"line-break"},
                           {"annotation", "tracked-changes"}, true};

constexpr size_t kMaxSpaces = 1024;  // one text:s

bool In(const TNames& names, std::string_view s) { return std::find(names.begin(), names.end(), s) != names.end(); }

// Turns "w:t" into "t", and leaves a name without a colon as it is. Prefixes are not resolved, so
// elements of different namespaces with the same local name are treated alike.
std::string_view Local(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of the attribute with this local name in a start tag's text, or empty.
std::string_view Attribute(std::string_view tag, std::string_view local) {
    // Steps over the element's name, then goes from one quoted value to the next, so a '=' inside
    // a value is not taken for an attribute. In text:s text:c="3" the local name c gives 3. The
    // result is a view into tag, with references not decoded; an unquoted value ends the search.
    size_t i = 0;
    while (i < tag.size() && !IsSpace(tag[i])) ++i;
    while (i < tag.size()) {
        while (i < tag.size() && IsSpace(tag[i])) ++i;
        const size_t eq = tag.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string_view name = tag.substr(i, eq - i);
        while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
        size_t q = eq + 1;
        while (q < tag.size() && IsSpace(tag[q])) ++q;
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) break;
        const size_t close = tag.find(tag[q], q + 1);
        if (close == std::string_view::npos) break;
        if (Local(name) == local) return tag.substr(q + 1, close - q - 1);
        i = close + 1;
    }
    return {};
}

class TTextOut {
public:
    bool Full() const { return fFull; }

    void Add(std::u16string_view s) {
        if (fFull) return;
        // fText never grows past kOfficeTextChars, so this cannot wrap. Text that fits exactly
        // does not set fFull; only text that had to be cut does, which is why Full can be reported
        // as Capped.
        const size_t room = kOfficeTextChars - fText.size();
        if (s.size() > room) {
            size_t n = room;
            if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;  // not half a pair
            fText.append(s.substr(0, n));
            fFull = true;
            return;
        }
        fText.append(s);
    }
    void Char(char16_t c) { Add(std::u16string_view(&c, 1)); }
    void EndLine() { Char(u'\n'); }
    // A blank line between parts (slides).
    void EndPart() {
        // Adds only the line ends that are missing: two after "a", one after "a\n", none after
        // "a\n\n".
        if (!fText.ends_with(u"\n\n")) Add(fText.ends_with(u'\n') ? u"\n" : u"\n\n");
    }
    bool Collapsing() const { return fText.empty() || fText.back() == u' ' || fText.back() == u'\n'; }

    std::u16string Finish() {
        while (!fText.empty() && fText.back() == u'\n') fText.pop_back();
        return std::move(fText);
    }

private:
    std::u16string fText;
    bool fFull = false;
};

void AddCharacters(std::string_view raw, bool decode, const TRules& rules, TTextOut& out) {
    if (raw.empty()) return;
    // The view of XmlUnescape's result is used up within this one expression. Kept in a variable
    // of its own, it could outlive what it points to.
    std::u16string s = FromUtf8(decode ? std::string_view(carve::XmlUnescape(raw)) : raw);
    // No control characters in the pane; of a CR LF the LF stays.
    std::erase_if(s, [](char16_t c) { return c < 0x20 && c != u'\t' && c != u'\n'; });
    if (rules.OdfSpaces) {
        std::u16string c;
        // The state starts from what out already holds, because a run of white space may be split
        // by a tag: "a " and then " b" still give one space. White space at the start of a line
        // goes too.
        bool space = out.Collapsing();
        for (char16_t ch : s) {
            const bool white = ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n';
            if (white && space) continue;
            c += white ? u' ' : ch;
            space = white;
        }
        s = std::move(c);
    }
    out.Add(s);
}

// Character data that the end of a part cut short: without a reference or a character
// that is not all there.
std::string_view WholeCharacters(std::string_view s) {
    // "a &am" becomes "a ", as the last '&' has no ';' after it. A character is cut in the same
    // way: a final 0xC3 starts a two-byte sequence of which one byte is there, so that byte goes.
    const size_t amp = s.rfind('&');
    if (amp != std::string_view::npos && s.find(';', amp) == std::string_view::npos) s = s.substr(0, amp);
    for (size_t back = 1; back <= std::min<size_t>(4, s.size()); ++back) {
        const uint8_t c = uint8_t(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back) s.remove_suffix(back);
        break;
    }
    return s;
}

// Text of one XML part: a single pass, tags counted rather than followed, so that a
// malformed or deeply nested part costs no more than its length.
void ExtractText(std::string_view xml, const TRules& rules, TTextOut& out) {
    size_t pos = 0;
    // textDepth counts the open text elements, and characters count while it is above 0. skipDepth
    // is 0 outside skipped content; inside, it counts the open elements from the skipped one down.
    // Names are not matched between start and end tags.
    size_t textDepth = 0, skipDepth = 0;
    while (pos < xml.size() && !out.Full()) {
        const size_t lt = xml.find('<', pos);
        if (lt == std::string_view::npos) {
            if (skipDepth == 0 && textDepth > 0) AddCharacters(WholeCharacters(xml.substr(pos)), true, rules, out);
            break;
        }
        if (skipDepth == 0 && textDepth > 0) AddCharacters(xml.substr(pos, lt - pos), true, rules, out);
        const std::string_view rest = xml.substr(lt);
        if (rest.starts_with("<!--")) {
            const size_t end = xml.find("-->", lt + 4);
            pos = end == std::string_view::npos ? xml.size() : end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            const size_t end = xml.find("]]>", lt + 9);
            const size_t stop = end == std::string_view::npos ? xml.size() : end;
            if (skipDepth == 0 && textDepth > 0) AddCharacters(xml.substr(lt + 9, stop - lt - 9), false, rules, out);
            pos = end == std::string_view::npos ? xml.size() : end + 3;
            continue;
        }
        // The tag's end: a '>' outside quoted attribute values.
        size_t gt = lt + 1;
        // Attribute values may hold a bare '>', as in a="x>y", so quotes have to be followed to
        // find where the tag ends.
        char quote = 0;
        for (; gt < xml.size(); ++gt) {
            const char c = xml[gt];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (gt >= xml.size()) break;
        pos = gt + 1;
        const std::string_view tag = xml.substr(lt + 1, gt - lt - 1);
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        const bool closing = tag[0] == '/', empty = tag.back() == '/';
        const std::string_view body = closing ? tag.substr(1) : tag;
        size_t nameEnd = 0;
        while (nameEnd < body.size() && !IsSpace(body[nameEnd]) && body[nameEnd] != '/') ++nameEnd;
        const std::string_view local = Local(body.substr(0, nameEnd));
        // Within skipped content only the depth matters: Fallback, r and t raise it to 1, 2 and 3,
        // and their end tags bring it back to 0. An empty element has no end tag, so it must not
        // count.
        if (skipDepth > 0) {
            if (closing)
                --skipDepth;
            else if (!empty)
                ++skipDepth;
            continue;
        }
        if (closing) {
            // The test for 0 keeps a stray end tag from wrapping the unsigned count, after which
            // all that follows would pass for text.
            if (In(rules.Text, local) && textDepth > 0) --textDepth;
            if (In(rules.Paragraph, local)) out.EndLine();
            continue;
        }
        if (In(rules.Skip, local)) {
            if (!empty) skipDepth = 1;
            continue;
        }
        // Tabs and breaks do not ask for textDepth: in Word and slide parts they stand beside the
        // t elements, not inside them.
        if (In(rules.Tab, local)) out.Char(u'\t');
        if (In(rules.Break, local)) out.Char(u'\n');
        if (rules.OdfSpaces && local == "s") {
            size_t n = 0;
            const std::string_view c = Attribute(body, "c");
            // Stopping once n is over kMaxSpaces keeps a long number from overflowing: "99999"
            // ends at 9999 and is clamped to 1024. Without the attribute n is 0, which the clamp
            // makes the one space meant.
            for (size_t i = 0; i < c.size() && c[i] >= '0' && c[i] <= '9' && n <= kMaxSpaces; ++i) n = n * 10 + size_t(c[i] - '0');
            out.Add(std::u16string(std::clamp<size_t>(n, 1, kMaxSpaces), u' '));
        }
        if (empty) {
            // An empty paragraph has no end tag to end its line, so the line ends here, and
            // textDepth stays as it was.
            if (In(rules.Paragraph, local)) out.EndLine();
        } else if (In(rules.Text, local)) {
            ++textDepth;
        }
    }
}

// "ppt/slides/slide12.xml" -> 12.
std::optional<uint32_t> SlideNumber(std::string_view name) {
    constexpr std::string_view prefix = "ppt/slides/slide", suffix = ".xml";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    // The subtraction cannot wrap: the prefix holds no dot, so it and ".xml" cannot overlap. With
    // at most 9 digits the number is below 1,000,000,000 and fits in 32 bits.
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    uint32_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint32_t(c - '0');
    }
    return n;
}

// OpenDocument's kind, from its stored "mimetype" member.
std::string OpenDocumentExt(TZipArchive& zip) {
    const TZipEntry* m = zip.Find("mimetype");
    std::string why;
    const std::optional<TZipArchive::TPart> part = m ? zip.Read(*m, 128, why) : std::nullopt;
    if (!part) return "odf";
    constexpr std::string_view prefix = "application/vnd.oasis.opendocument.";
    const std::string_view type = part->Bytes;
    if (!type.starts_with(prefix)) return "odf";
    const std::string_view kind = type.substr(prefix.size());
    if (kind == "text") return "odt";
    if (kind == "spreadsheet") return "ods";
    if (kind == "presentation") return "odp";
    if (kind == "graphics") return "odg";
    return "odf";
}

std::optional<TOfficeText> TextOf(carve::ICarveSource& src, std::string& why) {
    TZipArchive zip(src);
    if (!zip.Open(why)) return std::nullopt;
    TOfficeText t;
    std::vector<const TZipEntry*> parts;
    const TRules* rules = nullptr;
    // The first of these members found settles the kind, and with it the extension and the rules.
    // Only a presentation gives more than one part.
    if (const TZipEntry* e = zip.Find("word/document.xml")) {
        t.Ext = "docx";
        parts = {e};
        rules = &kWord;
    } else if (const TZipEntry* c = zip.Find("content.xml")) {
        t.Ext = OpenDocumentExt(zip);
        parts = {c};
        rules = &kOpenDocument;
    } else if (const TZipEntry* s = zip.Find("xl/sharedStrings.xml")) {
        t.Ext = "xlsx";
        parts = {s};
        rules = &kSheet;
    } else {
        std::vector<std::pair<uint32_t, const TZipEntry*>> slides;
        for (const TZipEntry& m : zip.Members())
            if (const std::optional<uint32_t> n = SlideNumber(m.Name)) slides.emplace_back(*n, &m);
        // Sorting by number puts slide2 before slide10, which the order of names would not.
        std::stable_sort(slides.begin(), slides.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [n, m] : slides) parts.push_back(m);
        t.Ext = "pptx";
        rules = &kSlides;
        if (parts.empty()) {
            // A workbook of numbers alone keeps no strings, a presentation may have no slides:
            // no text, but a document.
            if (zip.Find("xl/workbook.xml") || zip.Find("ppt/presentation.xml")) {
                t.Ext = zip.Find("xl/workbook.xml") ? "xlsx" : "pptx";
                return t;
            }
            why = zip.FromLocalHeaders() ? "cut short before its document text (word/document.xml, content.xml, …)"
                                         : "no document text in this ZIP (word/document.xml, content.xml, …)";
            return std::nullopt;
        }
    }
    TTextOut out;
    uint64_t budget = kOfficeXmlBytes;
    std::string partWhy;
    size_t read = 0;
    for (const TZipEntry* e : parts) {
        // Stopping with parts still to read means that text is missing, so the result is marked as
        // capped.
        if (budget == 0 || out.Full()) {
            t.Capped = true;
            break;
        }
        const std::optional<TZipArchive::TPart> part = zip.Read(*e, budget, partWhy);
        if (!part) {
            t.Damaged = true;
            continue;
        }
        // One readable part is enough for a result; others that fail only set Damaged. With none,
        // the reason of the last failure is given.
        ++read;
        budget -= std::min<uint64_t>(budget, part->Bytes.size());
        t.Capped = t.Capped || part->Capped;
        t.Damaged = t.Damaged || part->Damaged;
        ExtractText(part->Bytes, *rules, out);
        out.EndPart();
    }
    if (read == 0) {
        why = partWhy;
        return std::nullopt;
    }
    // Asked again after the loop, since the text may have filled up in the last part.
    t.Capped = t.Capped || out.Full();
    t.Text = out.Finish();
    return t;
}

// A thumbnail's extension, in lower case, from its member's name; empty for any other member.
std::string ThumbnailExt(std::string_view name) {
    if (name == "Thumbnails/thumbnail.png") return "png";
    constexpr std::string_view prefix = "docProps/thumbnail.";
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 8) return {};
    std::string ext(name.substr(prefix.size()));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if ((c < 'a' || c > 'z') && (c < '0' || c > '9')) return {};
    }
    return ext;
}

std::optional<TThumbnail> ThumbnailOf(carve::ICarveSource& src, std::string& why) {
    TZipArchive zip(src);
    if (!zip.Open(why)) return std::nullopt;
    const TZipEntry* found = nullptr;
    std::string ext;
    for (const TZipEntry& m : zip.Members()) {
        ext = ThumbnailExt(m.Name);
        if (!ext.empty()) {
            found = &m;
            break;
        }
    }
    if (!found) {
        why = "no thumbnail in this document";
        return std::nullopt;
    }
    std::optional<TZipArchive::TPart> part = zip.Read(*found, kThumbnailBytes, why);
    if (!part) return std::nullopt;
    // A picture cut at the limit is refused, while one from a damaged member is passed on with its
    // flag.
    if (part->Capped) {
        why = "the thumbnail is larger than " + std::to_string(kThumbnailBytes >> 20) + " MiB";
        return std::nullopt;
    }
    if (part->Bytes.empty()) {
        why = "the thumbnail is empty";
        return std::nullopt;
    }
    TThumbnail t;
    t.Bytes.assign(part->Bytes.begin(), part->Bytes.end());
    t.Ext = std::move(ext);
    t.Damaged = part->Damaged;
    return t;
}

}  // namespace

std::optional<TOfficeText> OfficeText(TBytes file, std::string& why) {
    carve::TMemorySource src(file);
    return TextOf(src, why);
}

std::optional<TOfficeText> OfficeText(IByteSource& file, std::string& why) {
    // The head is empty here, so the bytes come through the stream, with kOfficeReadBytes as the
    // bound.
    TPreviewSource src({}, file.Size(), &file, kOfficeReadBytes);
    return TextOf(src, why);
}

std::optional<TThumbnail> OfficeThumbnail(TBytes file, std::string& why) {
    carve::TMemorySource src(file);
    return ThumbnailOf(src, why);
}

std::optional<TThumbnail> OfficeThumbnail(IByteSource& file, std::string& why) {
    TPreviewSource src({}, file.Size(), &file, kOfficeReadBytes);
    return ThumbnailOf(src, why);
}

}  // namespace zr::preview
