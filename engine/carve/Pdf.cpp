// PDF: the end is the last "%%EOF" whose cross-reference data (tables or streams, through
// every /Prev) lands on the objects it names. Then every object is framed (obj .. endobj,
// stream lengths to "endstream") and every Flate stream inflated, whose Adler-32 checks
// its bytes: a PDF with another file's clusters inside fails one of these.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "CarveReader.h"
#include "DocIo.h"
#include "uFuncs.h"

namespace zr::carve {

namespace {

// The entry limit holds for one cross-reference walk, since each "%%EOF" tried gets a new TXref
// with its own count. The inflate and parse limits hold for one run of the object checks.
constexpr int64_t kMaxEntries = 1 << 20;           // cross-reference entries checked in all
constexpr int kMaxSections = 64;                   // /Prev links and incremental updates
constexpr uint64_t kMaxXrefStream = 64 << 20;      // an inflated cross-reference stream
constexpr uint64_t kMaxStreamOut = uint64_t(1) << 30;  // inflated by all stream checks together
constexpr uint64_t kMaxObjStm = 16 << 20;          // an object stream read for the title
constexpr int kMaxDepth = 32;                      // nesting of arrays and dictionaries
// The bytes read from an object's start to parse its header and dictionary. A view that comes back
// this full may have cut the object off, and CheckObjects tells that case from a damaged object by
// comparing sizes.
constexpr size_t kDictView = 16 * 1024;
constexpr int kMaxEofs = 256;                      // "%%EOF" markers whose cross-references are read
constexpr uint64_t kMaxParsed = uint64_t(256) << 20;  // object bytes parsed by the object checks

// ---------------------------------------------------------------- lexing

bool IsWs(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// strchr also matches the terminating zero of its string, so a zero byte has to be ruled out
// first. It counts as white space here, not as a delimiter.
bool IsDelim(uint8_t c) { return c && std::strchr("()<>[]{}/%", c) != nullptr; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One parsed PDF object with all its nested values. It owns its strings and children, so it stays
// valid after the view it was parsed from is gone. The parse functions append to S, Items and Keys
// without clearing them, so they must be given a fresh value.
struct TValue {
    enum class K : uint8_t { None, Num, Real, Ref, Name, Str, Arr, Dict, Bool, Null } Kind = K::None;
    // A Bool keeps 0 or 1 in N, and a Real keeps only its whole part there.
    int64_t N = 0, G = 0;  // number; reference's object and generation
    std::string S;         // name (without the slash) or string bytes
    std::vector<TValue> Items;          // an array's, or a dictionary's values
    std::vector<std::string> Keys;      // a dictionary's keys, one for each of Items

    // A linear search that returns the first match, so of duplicate keys the earlier one counts.
    // The pointer goes into Items and lasts only while this value is neither changed nor moved.
    // Values that are not dictionaries have no keys and give null.
    const TValue* Get(std::string_view key) const {
        for (size_t i = 0; i < Keys.size() && i < Items.size(); ++i)
            if (Keys[i] == key) return &Items[i];
        return nullptr;
    }
    bool IsName(std::string_view n) const { return Kind == K::Name && S == n; }
};

// A cursor over a view of bytes that it does not own. P is relative to the view, so callers add
// the view's file offset to turn it into a position in the file.
struct TLex {
    TBytes B;
    size_t P = 0;

    bool End() const { return P >= B.size(); }
    // Past the end this gives 0, which is also a legal white space byte. Loops that must stop at
    // the end therefore test End() as well.
    uint8_t Peek(size_t k = 0) const { return P + k < B.size() ? B[P + k] : 0; }
    void SkipWs() {
        // A comment counts as white space and runs up to its line end, which the next round then
        // skips. This means "%%EOF" itself is skipped like any other comment.
        while (P < B.size()) {
            if (IsWs(B[P])) {
                ++P;
            } else if (B[P] == '%') {
                while (P < B.size() && B[P] != '\r' && B[P] != '\n') ++P;
            } else {
                break;
            }
        }
    }
    // A run of regular characters after white space.
    std::string_view Word() {
        SkipWs();
        const size_t s = P;
        while (P < B.size() && !IsWs(B[P]) && !IsDelim(B[P])) ++P;
        return std::string_view(reinterpret_cast<const char*>(B.data()) + s, P - s);
    }
    // Matches a whole word: "obj<<" gives "obj" because '<' ends it, while "endobjx" does not
    // match "endobj". On a mismatch the cursor goes back to before the white space, so callers can
    // try one keyword after another.
    bool Keyword(std::string_view k) {
        const size_t save = P;
        if (Word() == k) return true;
        P = save;
        return false;
    }
    // An unsigned integer of at most 18 digits.
    bool Uint(int64_t& v) {
        SkipWs();
        size_t s = P;
        v = 0;
        while (P < B.size() && IsDigit(B[P]) && P - s < 18) v = v * 10 + (B[P++] - '0');
        // The number must be a whole word, so "12ab" is refused. On failure the cursor stays after
        // the skipped white space, and a caller that needs the old position has to save it.
        if (P == s || (P < B.size() && !IsWs(B[P]) && !IsDelim(B[P]))) {
            P = s;
            return false;
        }
        return true;
    }
};

bool ParseValue(TLex& x, TValue& v, int depth);

// Reads a number, or a reference when an unsigned integer is followed by another and by "R". "12 0
// R" gives Ref with N = 12 and G = 0, while in "[1 2 3]" the look ahead fails and the 1 stays a
// plain number.
bool ParseNumber(TLex& x, TValue& v) {
    size_t s = x.P;
    bool neg = false, real = false;
    if (x.Peek() == '+' || x.Peek() == '-') neg = x.B[x.P++] == '-';
    int64_t n = 0;
    size_t digits = 0;
    while (!x.End() && (IsDigit(x.Peek()) || x.Peek() == '.')) {
        if (x.Peek() == '.') {
            real = true;
        } else if (!real && digits < 18) {
            // Digits after the point, and whole digits beyond the eighteenth, are passed over
            // without being added. "3.75" leaves n at 3 with real set, and IntOf later refuses it
            // because its kind is Real.
            n = n * 10 + (x.Peek() - '0');
            ++digits;
        }
        ++x.P;
    }
    if (x.P == s + (neg ? 1 : 0)) return false;
    v.Kind = real ? TValue::K::Real : TValue::K::Num;
    v.N = neg ? -n : n;
    // Object numbers are unsigned integers, so signed and real numbers skip the look ahead for a
    // reference.
    if (real || neg) return true;
    // "n g R": a reference.
    const size_t save = x.P;
    int64_t g = 0;
    if (x.Uint(g) && x.Keyword("R")) {
        v.Kind = TValue::K::Ref;
        v.G = g;
    } else {
        // Without this step back, the second number of an array such as [10 20] would be swallowed
        // by the first.
        x.P = save;
    }
    return true;
}

// Reads a string in parentheses, starting on the opening one. Balanced inner parentheses need no
// escape and are kept: "(a(b)c)" gives "a(b)c". The closing one returns before it is added, and
// running out of bytes first is a failure.
bool ParseLiteral(TLex& x, std::string& out) {
    int nest = 1;
    ++x.P;
    while (!x.End()) {
        const uint8_t c = x.B[x.P++];
        if (c == '(') {
            ++nest;
        } else if (c == ')') {
            if (--nest == 0) return true;
        } else if (c == '\\') {
            if (x.End()) return false;
            const uint8_t e = x.B[x.P++];
            static const char kFrom[] = "nrtbf()\\", kTo[] = "\n\r\t\b\f()\\";
            // The two strings run in parallel, so the match's index in kFrom picks the byte from
            // kTo. The test of e is needed because strchr finds a zero byte at the end of kFrom.
            if (const char* f = std::strchr(kFrom, e); f && e) {
                out += kTo[f - kFrom];
            } else if (e >= '0' && e <= '7') {
                // An octal code has one to three digits: "\101" gives 65, which is 'A'. A value
                // above 255 keeps its low eight bits, so "\777" gives 255.
                int o = e - '0';
                for (int k = 0; k < 2 && x.Peek() >= '0' && x.Peek() <= '7'; ++k) o = o * 8 + (x.B[x.P++] - '0');
                out += char(o & 0xFF);
            } else if (e == '\r') {
                // A backslash at a line's end continues the string on the next line and adds
                // nothing. CR LF counts as one line end, so its LF is skipped here too.
                if (x.Peek() == '\n') ++x.P;
            } else if (e != '\n') {
                // For an unknown escape the backslash is dropped and the character kept.
                out += char(e);
            }
            continue;
        }
        if (nest > 0) out += char(c);
    }
    return false;
}

// Reads a hexadecimal string, starting on '<'. The digits are paired across white space, with hi
// holding the first of a pair, or -1 between pairs.
bool ParseHex(TLex& x, std::string& out) {
    ++x.P;
    int hi = -1;
    while (!x.End()) {
        const uint8_t c = x.B[x.P++];
        if (c == '>') {
            // A missing last digit counts as 0: "<4A6>" gives the bytes 0x4A and 0x60.
            if (hi >= 0) out += char(hi << 4);
            return true;
        }
        if (IsWs(c)) continue;
        const int d = IsDigit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
        if (d < 0) return false;
        if (hi < 0) {
            hi = d;
        } else {
            out += char(hi << 4 | d);
            hi = -1;
        }
    }
    return false;
}

// Reads a name with the cursor on its slash, which is not kept. "#" and two hexadecimal digits
// stand for one byte, so "/A#42" gives "AB" and differently written names compare equal.
std::string ParseName(TLex& x) {
    ++x.P;
    std::string n;
    while (!x.End() && !IsWs(x.Peek()) && !IsDelim(x.Peek())) {
        uint8_t c = x.B[x.P++];
        if (c == '#' && x.P + 1 < x.B.size()) {
            const std::string hex(reinterpret_cast<const char*>(x.B.data()) + x.P, 2);
            char* e = nullptr;
            const long v = std::strtol(hex.c_str(), &e, 16);
            // The escape is taken only if strtol used both characters; otherwise the '#' stays in
            // the name as an ordinary byte.
            if (e == hex.c_str() + 2) {
                c = uint8_t(v);
                x.P += 2;
            }
        }
        n += char(c);
    }
    return n;
}

// Reads the value at the cursor and calls itself for the items of arrays and dictionaries. On
// failure v may be half filled and the cursor is not put back, so the caller has to give up or
// restore it.
bool ParseValue(TLex& x, TValue& v, int depth) {
    // The top value has depth 0. The limit keeps deeply nested brackets from using up the stack.
    if (depth > kMaxDepth) return false;
    x.SkipWs();
    if (x.End()) return false;
    const uint8_t c = x.Peek();
    if (c == '/') {
        v.Kind = TValue::K::Name;
        v.S = ParseName(x);
        return true;
    }
    if (c == '(') {
        v.Kind = TValue::K::Str;
        return ParseLiteral(x, v.S);
    }
    // The test for "<<" has to come before the one for '<', or a dictionary would be read as a
    // hexadecimal string.
    if (c == '<' && x.Peek(1) == '<') {
        x.P += 2;
        v.Kind = TValue::K::Dict;
        for (;;) {
            x.SkipWs();
            if (x.End()) return false;
            if (x.Peek() == '>' && x.Peek(1) == '>') {
                x.P += 2;
                return true;
            }
            if (x.Peek() != '/') return false;
            std::string key = ParseName(x);
            TValue item;
            if (!ParseValue(x, item, depth + 1)) return false;
            // A key is stored only once its value has parsed, which keeps Keys and Items the same
            // length. Duplicate keys are both stored.
            v.Keys.push_back(std::move(key));
            v.Items.push_back(std::move(item));
        }
    }
    if (c == '<') {
        v.Kind = TValue::K::Str;
        return ParseHex(x, v.S);
    }
    if (c == '[') {
        ++x.P;
        v.Kind = TValue::K::Arr;
        for (;;) {
            x.SkipWs();
            if (x.End()) return false;
            if (x.Peek() == ']') {
                ++x.P;
                return true;
            }
            TValue item;
            if (!ParseValue(x, item, depth + 1)) return false;
            v.Items.push_back(std::move(item));
        }
    }
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') return ParseNumber(x, v);
    const std::string_view w = x.Word();
    if (w == "true" || w == "false") {
        v.Kind = TValue::K::Bool;
        v.N = w == "true";
        return true;
    }
    if (w == "null") {
        v.Kind = TValue::K::Null;
        return true;
    }
    return false;
}

// Null pointers, reals and references give nullopt. This lets callers pass Get's result straight
// in and treat a missing key and one of the wrong kind alike.
std::optional<int64_t> IntOf(const TValue* v) {
    if (!v || v->Kind != TValue::K::Num) return std::nullopt;
    return v->N;
}

// "num gen obj" at the lexer; the object's number and generation.
bool ObjectHeader(TLex& x, int64_t& num, int64_t& gen) {
    // The first digit must be right at the cursor, with no white space before it, so a
    // cross-reference offset that is even one byte early fails. Callers that allow white space
    // skip it first.
    return x.P < x.B.size() && IsDigit(x.Peek()) && x.Uint(num) && x.Uint(gen) && x.Keyword("obj");
}

// ---------------------------------------------------------------- cross-references

struct TLoc {
    int64_t Off = -1;        // in use at this offset
    int64_t Stream = -1;     // or the Index'th object of this object stream
    int64_t Index = 0;
};

// One offset to check, with the object number and generation expected in the header there.
struct TObj {
    int64_t Off, Num, Gen;
};

// What one walk collects over all its sections. Walk needs it fresh. After a failure Why holds the
// reason and the rest is only partly filled.
struct TXref {
    // Holds older versions of updated objects as well, so one number can appear several times.
    // Walk leaves the list sorted by offset, and CheckObjects relies on that.
    std::vector<TObj> Objs;                       // every offset the sections name
    std::unordered_map<int64_t, TLoc> Newest;     // object number -> where, newest section first
    // Where each section starts. CheckObjects needs these because the object before a section must
    // end before it.
    std::vector<int64_t> Sections;
    TValue Trailer;                               // the newest section's trailer
    int64_t Entries = 0;
    std::string Why;
};

class TPdf {
public:
    TPdf(TReader& r) : fR(r) {}

    // Reads the sections from startxref on and checks that their offsets land on objects
    // before end.
    bool Walk(int64_t startxref, int64_t end, TXref& x);
    // Frames every object and inflates the Flate streams; false with a reason when broken.
    bool CheckObjects(const TXref& x, int64_t end, bool encrypted, bool& partial, std::string& why);
    std::optional<TValue> Resolve(const TXref& x, const TValue& ref);

private:
    bool TableSection(int64_t off, int64_t end, TXref& x, TValue& trailer);
    bool StreamSection(int64_t off, int64_t end, TXref& x, TValue& trailer);
    void Add(TXref& x, int64_t num, const TLoc& loc, int64_t gen);
    // A stream's data: the offset after "stream" and its end of line, and its length.
    bool StreamData(TLex& x, int64_t objOff, const TValue& dict, const TXref* xref, int64_t limit, int64_t& data,
                    int64_t& length);
    bool Decode(const TValue& dict, int64_t data, int64_t length, uint64_t cap, std::string& out);

    TReader& fR;
};

void TPdf::Add(TXref& x, int64_t num, const TLoc& loc, int64_t gen) {
    // Objects inside object streams have no offset of their own, so they go only into the map.
    if (loc.Off >= 0) x.Objs.push_back({loc.Off, num, gen});
    // emplace keeps an entry that is already there. As newer sections are read first, the newest
    // location wins, and an older section cannot replace it.
    x.Newest.emplace(num, loc);
}

// Reads a classic table: "xref", then subsections of "first count" with count entries each, then
// the trailer. Each step takes a small new view at the running offset, so the table's length does
// not matter.
bool TPdf::TableSection(int64_t off, int64_t end, TXref& x, TValue& trailer) {
    TBytes v = fR.Span(off, 64);
    TLex lx{v};
    // Why stays empty here, and Walk then gives its general reason for a startxref that leads
    // nowhere.
    if (!lx.Keyword("xref")) return false;
    int64_t at = off + int64_t(lx.P);
    for (;;) {
        lx = TLex{fR.Span(at, 64)};
        lx.SkipWs();
        // No subsection header can start with 't', so this must be "trailer", which is checked
        // after the loop.
        if (lx.Peek() == 't') break;
        int64_t first = 0, count = 0;
        if (!lx.Uint(first) || !lx.Uint(count)) {
            x.Why = "a cross-reference subsection header is broken";
            return false;
        }
        at += int64_t(lx.P);
        // A subsection counts as an entry: empty ones cannot go on for ever either.
        if (count >= kMaxEntries - x.Entries) {
            x.Why = "more cross-reference entries than are checked";
            return false;
        }
        x.Entries += count + 1;
        for (int64_t i = 0; i < count; ++i) {
            lx = TLex{fR.Span(at, 48)};
            int64_t o = 0, g = 0;
            if (!lx.Uint(o) || !lx.Uint(g)) {
                x.Why = "a cross-reference entry is broken";
                return false;
            }
            const std::string_view type = lx.Word();
            if (type != "n" && type != "f") {
                x.Why = "a cross-reference entry is broken";
                return false;
            }
            // The step is what the lexer used, not a fixed 20 bytes, so entries with a different
            // line end are read too.
            at += int64_t(lx.P);
            // An entry marked in use at offset 0 is handled as free, since the file's header is
            // there and no object can be.
            if (type == "n" && o > 0) {
                if (o >= end) {
                    x.Why = "an object lies past the end";
                    return false;
                }
                Add(x, first + i, {o, -1, 0}, g);
            } else {
                // The free entry is recorded so that an older section cannot bring a deleted
                // object back.
                x.Newest.emplace(first + i, TLoc{});
            }
        }
    }
    lx = TLex{fR.Span(at, kDictView)};
    if (!lx.Keyword("trailer") || !ParseValue(lx, trailer, 0) || trailer.Kind != TValue::K::Dict) {
        x.Why = "the trailer is broken";
        return false;
    }
    return true;
}

// Expects lx just after the stream's dictionary, in a view that starts at objOff. A Length that is
// a reference is looked up only if xref is given. StreamSection passes null because the map is
// still being built then.
bool TPdf::StreamData(TLex& lx, int64_t objOff, const TValue& dict, const TXref* xref, int64_t limit, int64_t& data,
                      int64_t& length) {
    if (!lx.Keyword("stream")) return false;
    if (lx.Peek() == '\r') ++lx.P;
    if (lx.Peek() == '\n') ++lx.P;
    data = objOff + int64_t(lx.P);
    const TValue* len = dict.Get("Length");
    std::optional<int64_t> n = IntOf(len);
    if (!n && len && len->Kind == TValue::K::Ref && xref) {
        // Only an object of its own: one in an object stream would cost an inflate each time.
        const auto it = xref->Newest.find(len->N);
        // With an offset of its own, the length object takes the branch of Resolve that does not
        // call StreamData, so the two cannot call each other without end.
        if (it != xref->Newest.end() && it->second.Off >= 0)
            if (const std::optional<TValue> v = Resolve(*xref, *len)) n = IntOf(&*v);
    }
    if (!n) {
        // The length is not at hand: the stream ends where "endstream" first follows.
        const int64_t e = fR.Find(data, limit, "endstream");
        if (e < 0) return false;
        int64_t l = e - data;
        // The line end before "endstream" is not part of the data. Taking off LF first and then CR
        // covers CR LF as well as either one alone.
        if (l > 0 && fR.Span(data + l - 1, 1).size() == 1 && fR.Span(data + l - 1, 1)[0] == '\n') --l;
        if (l > 0 && fR.Span(data + l - 1, 1).size() == 1 && fR.Span(data + l - 1, 1)[0] == '\r') --l;
        n = l;
    }
    // Written as a subtraction so that a huge Length cannot overflow a sum with data.
    if (*n < 0 || *n > limit - data) return false;
    // Writers that count the line end before "endstream", or leave out the last byte or
    // two, are common enough to take: the stream ends at the keyword within two bytes.
    for (const int64_t d : {0, 1, 2, -1, -2}) {
        // Suppose the data has 100 bytes, then CR LF and "endstream". A Length of 100 or 102 fits
        // at once, because Keyword skips white space. With 98, d = 1 still meets a data byte and d
        // = 2 fits, giving 100. With 104, d = -2 finds the keyword and gives 102.
        if (*n + d < 0 || *n + d > limit - data) continue;
        TLex tail{fR.Span(data + *n + d, 32)};
        if (tail.Keyword("endstream")) {
            length = *n + d;
            return true;
        }
    }
    return false;
}

// Gives the stream's bytes when it has no filter or only FlateDecode; other filters and chains of
// several fail. Predictors are not undone here, so StreamSection does that for its rows.
bool TPdf::Decode(const TValue& dict, int64_t data, int64_t length, uint64_t cap, std::string& out) {
    const TValue* f = dict.Get("Filter");
    // An array with one filter means the same as the bare name.
    if (f && f->Kind == TValue::K::Arr && f->Items.size() == 1) f = &f->Items[0];
    if (!f) {
        if (uint64_t(length) > cap) return false;
        std::vector<uint8_t> raw;
        if (!fR.ReadVec(data, size_t(length), raw)) return false;
        out.assign(raw.begin(), raw.end());
        return true;
    }
    if (!f->IsName("FlateDecode")) return false;
    TInflated inf = InflateAt(fR, data, length, TInflater::TMode::Zlib, cap, size_t(cap));
    // Only a stream that reached its proper end within cap is taken, so callers never work on a
    // part of it.
    if (inf.Step != TInflater::TStep::End) return false;
    out = std::move(inf.Kept);
    return true;
}

// Reads a cross-reference stream, an ordinary object whose dictionary also serves as the trailer.
// Its data is rows of three big-endian fields whose widths are in /W, and /Index says which object
// numbers the rows stand for.
bool TPdf::StreamSection(int64_t off, int64_t end, TXref& x, TValue& dict) {
    TLex lx{fR.Span(off, kDictView)};
    int64_t num = 0, gen = 0;
    if (!ObjectHeader(lx, num, gen) || !ParseValue(lx, dict, 0) || dict.Kind != TValue::K::Dict) return false;
    const TValue* type = dict.Get("Type");
    if (!type || !type->IsName("XRef")) return false;
    int64_t data = 0, length = 0;
    if (!StreamData(lx, off, dict, nullptr, end, data, length)) {
        x.Why = "the cross-reference stream is cut short";
        return false;
    }
    const TValue* w = dict.Get("W");
    const std::optional<int64_t> size = IntOf(dict.Get("Size"));
    if (!w || w->Kind != TValue::K::Arr || w->Items.size() != 3 || !size || *size < 0 || *size > kMaxEntries) {
        x.Why = "the cross-reference stream's dictionary is broken";
        return false;
    }
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<int64_t> wi = IntOf(&w->Items[size_t(i)]);
        // A field is gathered in 64 bits, so eight bytes is the widest that fits.
        if (!wi || *wi < 0 || *wi > 8) {
            x.Why = "the cross-reference stream's field widths are impossible";
            return false;
        }
        widths[i] = int(*wi);
    }
    const size_t rowBytes = size_t(widths[0] + widths[1] + widths[2]);
    // Rows without bytes would let any count of entries pass with no data behind them.
    if (rowBytes == 0) return false;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (const TValue* index = dict.Get("Index"); index && index->Kind == TValue::K::Arr) {
        // Pairs of first number and count: [3 2 10 1] covers objects 3, 4 and 10.
        for (size_t i = 0; i + 1 < index->Items.size(); i += 2) {
            const std::optional<int64_t> a = IntOf(&index->Items[i]), n = IntOf(&index->Items[i + 1]);
            if (!a || !n || *a < 0 || *n < 0) return false;
            ranges.emplace_back(*a, *n);
        }
    } else {
        // Without /Index the rows cover the objects from 0 up to Size.
        ranges.emplace_back(0, *size);
    }
    int64_t rows = 0;
    for (const auto& rg : ranges) {
        // The counts are summed against the limit before anything is inflated, so the product of
        // rows and stride below stays small.
        if (rg.second > kMaxEntries - x.Entries - rows) {
            x.Why = "more cross-reference entries than are checked";
            return false;
        }
        rows += rg.second;
    }
    x.Entries += rows;

    // PNG predictors add a filter byte to each row.
    int64_t predictor = 1, columns = 1;
    if (const TValue* p = dict.Get("DecodeParms"); p && p->Kind == TValue::K::Dict) {
        predictor = IntOf(p->Get("Predictor")).value_or(1);
        columns = IntOf(p->Get("Columns")).value_or(1);
    }
    // With a predictor, Columns must equal the row's width, because the decoder below works on
    // whole rows. With /W [1 2 1] a row has 4 bytes, Columns must be 4 and the stride is 5. The
    // values 10 to 15 are handled alike, since each row names its own filter.
    if ((predictor != 1 && predictor < 10) || predictor > 15 || (predictor >= 10 && size_t(columns) != rowBytes)) {
        x.Why = "the cross-reference stream's predictor is not one that is read";
        return false;
    }
    const size_t stride = rowBytes + (predictor >= 10 ? 1 : 0);
    std::string raw;
    // Up to 64 bytes beyond the rows are accepted and ignored, but too few bytes for the rows is a
    // failure.
    if (!Decode(dict, data, length, std::min<uint64_t>(kMaxXrefStream, uint64_t(rows) * stride + 64), raw) ||
        raw.size() < size_t(rows) * stride) {
        x.Why = "the cross-reference stream does not inflate";
        return false;
    }
    // The row before the first counts as all zeros, as PNG filters require. prev is shared by all
    // ranges, because the rows form one run whatever /Index says.
    std::vector<uint8_t> prev(rowBytes, 0), row(rowBytes, 0);
    size_t at = 0;
    for (const auto& [first, count] : ranges) {
        for (int64_t i = 0; i < count; ++i, at += stride) {
            if (predictor >= 10) {
                const uint8_t filter = uint8_t(raw[at]);
                for (size_t k = 0; k < rowBytes; ++k) {
                    const uint8_t c = uint8_t(raw[at + 1 + k]);
                    // a is the byte to the left, b the one above and d the one above to the left.
                    // The left one comes from row, which already holds decoded bytes, so k has to
                    // go upwards.
                    const uint8_t a = k ? row[k - 1] : 0, b = prev[k], d = k ? prev[k - 1] : 0;
                    uint8_t pred = 0;
                    switch (filter) {
                        case 0: break;
                        case 1: pred = a; break;
                        case 2: pred = b; break;
                        case 3: pred = uint8_t((a + b) / 2); break;
                        case 4: {
                            // The Paeth filter takes the neighbour nearest to a + b - d, and on a
                            // tie the order is a, b, d. With a = 10, b = 20 and d = 12 the target
                            // is 18, the distances are 8, 2 and 6, and b is chosen.
                            const int pa = std::abs(b - d), pb = std::abs(a - d), pc = std::abs(a + b - 2 * d);
                            pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : d;
                            break;
                        }
                        default: return false;
                    }
                    row[k] = uint8_t(c + pred);
                }
                prev = row;
            } else {
                std::memcpy(row.data(), raw.data() + at, rowBytes);
            }
            // A type field of width 0 means type 1, an object in use; the other two fields default
            // to 0. With /W [1 2 1] the row 01 04 D2 00 gives type 1, offset 1234 and generation
            // 0.
            uint64_t f[3] = {widths[0] ? 0u : 1u, 0, 0};
            size_t k = 0;
            for (int fi = 0; fi < 3; ++fi) {
                if (widths[fi] == 0) continue;
                f[fi] = 0;
                for (int b = 0; b < widths[fi]; ++b) f[fi] = f[fi] << 8 | row[k++];
            }
            const int64_t objNum = first + i;
            if (f[0] == 1) {
                if (f[1] >= uint64_t(end) || f[1] == 0) {
                    x.Why = "an object lies past the end";
                    return false;
                }
                Add(x, objNum, {int64_t(f[1]), -1, 0}, int64_t(f[2]));
            } else if (f[0] == 2) {
                // For type 2 the second field is the object stream's number and the third the
                // index in it. Such objects have generation 0.
                Add(x, objNum, {-1, int64_t(f[1]), int64_t(f[2])}, 0);
            } else {
                // Type 0 and unknown types are stored as free, which again hides older entries for
                // that number.
                x.Newest.emplace(objNum, TLoc{});
            }
        }
    }
    return true;
}

// Follows the sections from newest to oldest, then checks every offset they named. Here end is the
// position of the "%%EOF" being tried, so nothing may point beyond it.
bool TPdf::Walk(int64_t startxref, int64_t end, TXref& x) {
    std::vector<int64_t> todo{startxref};
    std::unordered_set<int64_t> seen;
    bool first = true;
    while (!todo.empty()) {
        const int64_t off = todo.back();
        todo.pop_back();
        if (off <= 0 || off >= end) {
            x.Why = "a cross-reference offset lies outside the file";
            return false;
        }
        // A section already read is skipped and is not an error, which ends a /Prev chain that
        // loops back.
        if (!seen.insert(off).second) continue;
        if (int(seen.size()) > kMaxSections) {
            x.Why = "too many cross-reference sections";
            return false;
        }
        x.Sections.push_back(off);
        TValue trailer;
        TLex probe{fR.Span(off, 8)};
        const bool table = probe.Keyword("xref");
        if (!(table ? TableSection(off, end, x, trailer) : StreamSection(off, end, x, trailer))) {
            if (x.Why.empty()) x.Why = "startxref does not lead to cross-reference data";
            return false;
        }
        if (first) x.Trailer = trailer;
        first = false;
        if (const std::optional<int64_t> prev = IntOf(trailer.Get("Prev"))) todo.push_back(*prev);
        // A hybrid file: its cross-reference stream lists the compressed objects.
        if (const std::optional<int64_t> stm = IntOf(trailer.Get("XRefStm")); stm && table) todo.push_back(*stm);
    }
    const TValue* root = x.Trailer.Get("Root");
    if (!root || root->Kind != TValue::K::Ref || !x.Newest.contains(root->N)) {
        x.Why = "the trailer names no catalog";
        return false;
    }
    // Checked in file order, which reads the file front to back.
    std::sort(x.Objs.begin(), x.Objs.end(), [](const TObj& a, const TObj& b) { return a.Off < b.Off; });
    // This covers replaced objects too, so damage to an earlier revision also fails the walk.
    for (const TObj& o : x.Objs) {
        TLex lx{fR.Span(o.Off, 48)};
        int64_t num = 0, gen = 0;
        if (!ObjectHeader(lx, num, gen) || num != o.Num || gen != o.Gen) {
            x.Why = "object " + std::to_string(o.Num) + " is not where the cross-reference puts it";
            return false;
        }
    }
    return true;
}

// Returns the object behind a reference, or the value itself if it is none. An unknown, free or
// unreadable object gives nullopt. The result is one step deep: references inside it stay as they
// are.
std::optional<TValue> TPdf::Resolve(const TXref& x, const TValue& ref) {
    if (ref.Kind != TValue::K::Ref) return ref;
    const auto it = x.Newest.find(ref.N);
    if (it == x.Newest.end()) return std::nullopt;
    const TLoc& loc = it->second;
    TValue v;
    if (loc.Off >= 0) {
        TLex lx{fR.Span(loc.Off, kDictView)};
        int64_t num = 0, gen = 0;
        if (!ObjectHeader(lx, num, gen) || !ParseValue(lx, v, 0)) return std::nullopt;
        return v;
    }
    // In an object stream: "num off" pairs, then the objects from /First on.
    const auto st = x.Newest.find(loc.Stream);
    // The object stream must have an offset of its own. A free entry ends here as well, since its
    // Stream is -1.
    if (loc.Stream < 0 || st == x.Newest.end() || st->second.Off < 0) return std::nullopt;
    const int64_t soff = st->second.Off;
    TLex lx{fR.Span(soff, kDictView)};
    int64_t num = 0, gen = 0;
    TValue dict;
    if (!ObjectHeader(lx, num, gen) || !ParseValue(lx, dict, 0) || dict.Kind != TValue::K::Dict) return std::nullopt;
    int64_t data = 0, length = 0;
    std::string body;
    if (!StreamData(lx, soff, dict, &x, fR.Size(), data, length) || !Decode(dict, data, length, kMaxObjStm, body))
        return std::nullopt;
    const std::optional<int64_t> n = IntOf(dict.Get("N")), firstAt = IntOf(dict.Get("First"));
    if (!n || !firstAt || *firstAt < 0 || size_t(*firstAt) > body.size() || loc.Index >= *n) return std::nullopt;
    const TBytes b(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    TLex pairs{b.first(size_t(*firstAt))};
    // The pairs vary in length, so the one wanted is reached only by reading all before it.
    for (int64_t i = 0; i <= loc.Index; ++i) {
        int64_t objNum = 0, objOff = 0;
        if (!pairs.Uint(objNum) || !pairs.Uint(objOff)) return std::nullopt;
        if (i == loc.Index) {
            // The offset counts from /First: with First = 20 and an offset of 15, the object
            // starts at byte 35 of the inflated data. The number in the pair must also agree with
            // the reference.
            if (objNum != ref.N || uint64_t(*firstAt + objOff) >= body.size()) return std::nullopt;
            TLex val{b.subspan(size_t(*firstAt + objOff))};
            if (!ParseValue(val, v, 0)) return std::nullopt;
            return v;
        }
    }
    return std::nullopt;
}

// Expects x from a successful Walk. It sets partial when something was left unchecked but never
// clears it, so the caller starts it at false. why is set only when the result is false.
bool TPdf::CheckObjects(const TXref& x, int64_t end, bool encrypted, bool& partial, std::string& why) {
    std::vector<int64_t> bounds;
    bounds.reserve(x.Objs.size() + x.Sections.size() + 1);
    for (const TObj& o : x.Objs) bounds.push_back(o.Off);
    for (const int64_t s : x.Sections) bounds.push_back(s);
    bounds.push_back(end);
    std::sort(bounds.begin(), bounds.end());
    // The sorted starts of all objects and sections, with end as the last. The next larger one
    // limits how far an object may reach.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    uint64_t inflated = 0, parsed = 0;
    int64_t last = -1;
    for (const TObj& o : x.Objs) {
        // Several sections may name the same offset. As the list is sorted, comparing with the one
        // before is enough to check it once.
        if (o.Off == last) continue;
        last = o.Off;
        // There is always a larger bound, because each offset is below the "%%EOF" and end lies
        // after it.
        const int64_t next = *std::upper_bound(bounds.begin(), bounds.end(), o.Off);
        const std::string name = "object " + std::to_string(o.Num);
        if (parsed > kMaxParsed) {
            partial = true;
            break;
        }
        TLex lx{fR.Span(o.Off, kDictView)};
        int64_t num = 0, gen = 0;
        TValue v;
        if (!ObjectHeader(lx, num, gen)) {
            why = name + " is broken";
            return false;
        }
        if (!ParseValue(lx, v, 0)) {
            // Larger than a view: nothing more is checked of it.
            if (lx.B.size() == kDictView) {
                parsed += kDictView;
                partial = true;
                continue;
            }
            why = name + " is broken";
            return false;
        }
        parsed += lx.P;
        const size_t save = lx.P;
        if (v.Kind == TValue::K::Dict && lx.Keyword("stream")) {
            // StreamData reads the "stream" keyword itself, so the cursor goes back in front of
            // it.
            lx.P = save;
            int64_t data = 0, length = 0;
            if (!StreamData(lx, o.Off, v, &x, next, data, length)) {
                why = name + "'s stream does not end where its length says";
                return false;
            }
            TLex tail{fR.Span(data + length, 64)};
            // The view may reach into the next object, so finding "endobj" is not enough: its end
            // must also lie within the bound.
            if (!tail.Keyword("endstream") || !tail.Keyword("endobj") || data + length + int64_t(tail.P) > next) {
                why = name + " does not end before the next object";
                return false;
            }
            const TValue* f = v.Get("Filter");
            if (f && f->Kind == TValue::K::Arr && f->Items.size() == 1) f = &f->Items[0];
            // Encrypted bytes are no Flate stream until they are decrypted, so those streams are
            // only framed and the result is marked partial. Other filters are only framed too, but
            // without that mark.
            if (!f || !f->IsName("FlateDecode") || encrypted) {
                if (f && encrypted) partial = true;
                continue;
            }
            if (inflated >= kMaxStreamOut) {
                partial = true;
                continue;
            }
            const TInflated inf = InflateAt(fR, data, length, TInflater::TMode::Zlib, kMaxStreamOut - inflated);
            // Output counts even when the stream ran into the limit, so later streams find the
            // budget used up and are skipped.
            inflated += inf.Out;
            if (inf.Step == TInflater::TStep::TooLong) {
                partial = true;
            } else if (inf.Step != TInflater::TStep::End) {
                why = name + "'s stream does not inflate";
                return false;
            }
            continue;
        }
        lx.P = save;
        if (!lx.Keyword("endobj") || o.Off + int64_t(lx.P) > next) {
            why = name + " does not end before the next object";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- metadata

std::string PdfText(const std::string& s) {
    // The first bytes tell the encoding: FE FF means UTF-16 big-endian and EF BB BF means UTF-8.
    // Neither mark is part of the text.
    if (s.size() >= 2 && uint8_t(s[0]) == 0xFE && uint8_t(s[1]) == 0xFF)
        return Utf16BeToUtf8(TBytes(reinterpret_cast<const uint8_t*>(s.data()) + 2, s.size() - 2));
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) return AnyToUtf8(s.substr(3));
    // PDFDocEncoding: Latin-1 but for 0x80..0xA0.
    static const uint16_t kHigh[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                       0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                       0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                       0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
    std::u16string u;
    for (const char ch : s) {
        const uint8_t c = uint8_t(ch);
        // 0x80 to 0xA0 are the 33 entries of the table: 0xA0 has index 32 and gives 0x20AC, the
        // euro sign. Other bytes equal their code points.
        u += c >= 0x80 && c <= 0xA0 ? char16_t(kHigh[c - 0x80]) : char16_t(c);
    }
    return ToUtf8(u);
}

// D:YYYYMMDDHHmmSSOHH'mm'
std::optional<int64_t> PdfDate(std::string_view s) {
    if (s.substr(0, 2) == "D:") s.remove_prefix(2);
    auto num = [&](size_t at, size_t n, int dflt) -> int {
        // Parts may be missing from the end, and each then takes its default, so a year alone
        // means the start of January 1st. A part that is there but not numeric gives -1.
        if (at + n > s.size()) return dflt;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!IsDigit(uint8_t(s[i]))) return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    if (s.size() < 4) return std::nullopt;
    const int year = num(0, 4, -1), month = num(4, 2, 1), day = num(6, 2, 1);
    const int hour = num(8, 2, 0), minute = num(10, 2, 0), second = num(12, 2, 0);
    std::optional<int64_t> t = UtcSeconds(year, month, day, hour, minute, second);
    if (!t || s.size() <= 14) return t;
    const char sign = s[14];
    if (sign != '+' && sign != '-') return t;
    // The minutes start at 18 because index 17 holds the apostrophe after the hours.
    const int oh = num(15, 2, 0), om = num(18, 2, 0);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return t;
    const int64_t offset = int64_t(oh) * 3600 + om * 60;
    // The text is local time, and a zone ahead of UTC is subtracted to get UTC: 12:00 with +02'30'
    // has an offset of 9000 seconds and gives 09:30.
    return sign == '+' ? *t - offset : *t + offset;
}

// ---------------------------------------------------------------- the end

// The startxref value before a "%%EOF" at eof, or -1.
int64_t StartXref(TReader& r, int64_t eof) {
    // The keyword, its number and the line ends must fit in the 48 bytes before the marker. The
    // last "startxref" in them is used.
    const int64_t from = std::max<int64_t>(0, eof - 48);
    const TBytes v = r.Span(from, size_t(eof - from));
    const std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
    const size_t k = s.rfind("startxref");
    if (k == std::string_view::npos) return -1;
    TLex lx{v.subspan(k + 9)};
    int64_t off = 0;
    if (!lx.Uint(off)) return -1;
    lx.SkipWs();
    // Only white space or comments may stand between the number and the marker; otherwise the two
    // do not belong together.
    return lx.P == lx.B.size() ? off : -1;
}

// Whether an incremental update starts at off: an object or a cross-reference table.
bool UpdateFollows(TReader& r, int64_t off) {
    TLex lx{r.Span(off, 64)};
    lx.SkipWs();
    if (lx.Keyword("xref")) return true;
    int64_t num = 0, gen = 0;
    return ObjectHeader(lx, num, gen);
}

}  // namespace

// Needs eight bytes, as in "%PDF-1.7". The size is tested first, so a short view at the end of the
// space is simply no match.
bool PdfStarts(TBytes head) {
    return head.size() >= 8 && std::memcmp(head.data(), "%PDF-", 5) == 0 && IsDigit(head[5]) && head[6] == '.' &&
           IsDigit(head[7]);
}

TCarved PdfCarve(ICarveSource& src, int64_t start, const TCarveLimits& limits) {
    TReader r(src, start, limits);
    // A PDF's first object follows its header closely; without one this is text that
    // happens to hold the header's bytes.
    if (r.Find(8, 4096, "obj") < 0) return NotThis();
    TPdf pdf(r);
    const int64_t cluster = limits.ClusterBytes;
    // The search starts after the header, which also keeps the candidate's own header out of the
    // test for another PDF below.
    int64_t at = 8;
    int64_t plausibleEnd = -1;  // a %%EOF whose startxref pointed at something, checks failed
    int64_t accepted = -1;
    TXref best;
    std::string why = "no %%EOF with valid cross-references before the end of the space";
    int updates = 0, eofs = 0;
    for (;;) {
        const int64_t eof = r.Find(at, r.Size(), "%%EOF");
        // Another PDF's header at a cluster's start: this one was cut short before it.
        if (cluster > 0 && accepted < 0) {
            const int64_t to = eof < 0 ? r.Size() : eof;
            bool foreign = false;
            // Rounds up to the next cluster start: at = 8 with clusters of 4096 bytes gives 4096.
            int64_t c = (at + cluster - 1) / cluster * cluster;
            for (; c < to && !foreign; c += cluster) foreign = PdfStarts(r.Span(c, 8));
            if (foreign) {
                why = "another PDF starts before this one's end";
                // The loop has already stepped once past the header it found, so one cluster is
                // taken off again.
                if (plausibleEnd < 0) plausibleEnd = c - cluster;
                break;
            }
        }
        if (eof < 0) break;
        at = eof + 5;
        const int64_t sx = StartXref(r, eof);
        // A linearized file has "startxref 0" before its first "%%EOF", so this marker is passed
        // over and the search goes on to the real one.
        if (sx <= 0 || sx >= eof) continue;
        if (++eofs > kMaxEofs) {
            why = "too many %%EOF markers";
            break;
        }
        TXref x;
        if (!pdf.Walk(sx, eof, x)) {
            // Once an end is accepted, a later failure cannot undo it: the file is cut at the last
            // good end. Before that, a failure only moves the search to the next marker, and the
            // first failed one is kept as the likely end.
            if (accepted >= 0) {
                why = "an incremental update is damaged: " + x.Why;
                break;
            }
            if (plausibleEnd < 0) plausibleEnd = r.SkipLineEnd(eof + 5);
            why = x.Why;
            continue;
        }
        accepted = r.SkipLineEnd(eof + 5);
        best = std::move(x);
        why.clear();
        if (!UpdateFollows(r, accepted) || ++updates > kMaxSections) break;
        // This reason stands until a later marker is accepted and clears it. If the space ends
        // first, it is what gets reported.
        why = "an incremental update is cut short";
        at = accepted;
    }
    if (r.Failed()) why = "the device could not be read";
    if (accepted < 0) return Cut(plausibleEnd > 0 ? plausibleEnd : r.Size(), "pdf", why);

    const TValue* enc = best.Trailer.Get("Encrypt");
    bool partial = false;
    std::string broken;
    TCarved c;
    // The order sets which result wins: a broken object, then a problem found while looking for
    // the end, then checks left undone. All of them keep the accepted end.
    if (!pdf.CheckObjects(best, accepted, enc != nullptr, partial, broken))
        c = Cut(accepted, "pdf", broken);
    else if (!why.empty())
        c = Cut(accepted, "pdf", why);
    else if (partial)
        c = Carved(TCarveStatus::Complete, accepted, "pdf", "cross-references checked; some streams could not be");
    else
        c = Carved(TCarveStatus::Ok, accepted, "pdf", "cross-references and streams checked");
    // Strings in an encrypted file are encrypted as well, so no title or date is taken from it.
    // Info may be a reference or a dictionary in place, and Resolve takes both.
    if (const TValue* info = best.Trailer.Get("Info"); info && !enc) {
        if (const std::optional<TValue> d = pdf.Resolve(best, *info); d && d->Kind == TValue::K::Dict) {
            if (const TValue* t = d->Get("Title"); t && t->Kind == TValue::K::Str) c.Title = CleanText(PdfText(t->S));
            if (const TValue* t = d->Get("CreationDate"); t && t->Kind == TValue::K::Str) c.Time = PdfDate(t->S);
        }
    }
    return c;
}

}  // namespace zr::carve
