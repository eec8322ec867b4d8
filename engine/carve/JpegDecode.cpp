// Huffman decoding of the scans, checked as strictly as the format allows: a picture
// whose middle is another file's data fails on a code no table has, a block of more than
// 64 coefficients, a restart marker out of turn or a scan whose MCU count is wrong; when
// it does not fail, the DC values of its blocks stop following the row above.
#include "JpegDecode.h"

#include <algorithm>
#include <cstdlib>

#include "ByteReader.h"

namespace zr::carve::jpeg {

namespace {

// Thrown from anywhere in the decoder and caught in Decode, where Refuse picks the result Refused
// over Broken. Why is held as a bare pointer, so it must outlive the throw; string literals do.
struct TFault {
    const char* Why;
    bool Refuse = false;
};
// Thrown when the bytes run out before an MCU or a segment is whole. It is no fault: Decode goes
// back to fResume and the caller may continue with more bytes.
struct TNeedMore {};

// Trim keeps this many of the newest checkpoints, and the oldest of them limits how far back
// Restore can go.
constexpr size_t kKeepCheckpoints = 4;

// Predictors of hostile data may run past 32 bits: they wrap, as in libjpeg-turbo.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

[[noreturn]] void Fail(const char* why) { throw TFault{why}; }
[[noreturn]] void Refuse(const char* why) { throw TFault{why, true}; }

// Canonical codes from the counts per length; tables that cannot be prefix codes (more
// codes than a length has room for, or the all-ones code) are refused as libjpeg does.
bool BuildHuff(THuffTable& h, const uint8_t* counts, TBytes values) {
    h = THuffTable{};
    int32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = counts[len - 1];
        // Turns a code of this length into an index of Values by one addition. With two codes of
        // length 2 and one of length 3, the codes are 00, 01 and 100; for length 3 the offset is 2
        // - 4 = -2, so code 4 finds Values[2].
        h.ValOffset[len] = int32_t(k) - code;
        for (int i = 0; i < n; ++i, ++code, ++k) {
            if (code >= (1 << len) || k >= values.size()) return false;
            if (len <= 9) {
                // A code shorter than 9 bits owns every 9-bit entry that begins with it: code 01
                // of length 2 fills the 128 entries from 128 to 255.
                const int shift = 9 - len;
                for (int j = 0; j < (1 << shift); ++j)
                    h.Fast[(code << shift) | j] = uint16_t((len << 8) | values[k]);
            }
            h.Values[k] = values[k];
        }
        // No code compares at or below -1, so Symbol passes over lengths that have none.
        h.MaxCode[len] = n ? code - 1 : -1;
        // Here code is one past the last code given out. Two codes of length 1 bring it to 2,
        // which means that the all-ones code was used.
        if (code >= (1 << len)) return false;
        code <<= 1;
    }
    h.Defined = true;
    return true;
}

}  // namespace

// Positions are divided by the unit, so it must be at least 1.
TDecoder::TDecoder(int64_t unit) : fUnit(std::max<int64_t>(unit, 1)) {}

TState TDecoder::State() const {
    TState s = fS;
    // The journal length in fS.C is not kept up to date, so it is stamped on the copy. It counts
    // from the decoder's first entry, including those Trim has dropped, and so stays valid as a
    // mark after a trim.
    s.C.Journal = fJournalBase + fJournal.size();
    return s;
}

std::span<const int32_t> TDecoder::DcRow(size_t comp) const {
    return comp < fDcRow.size() ? std::span<const int32_t>(fDcRow[comp]) : std::span<const int32_t>();
}

// Takes entries back newest first, so a place written several times since the mark ends with the
// value it had at the mark.
void TDecoder::Undo(uint64_t mark) {
    while (fJournalBase + fJournal.size() > mark && !fJournal.empty()) {
        const TUndo& u = fJournal.back();
        if (u.Kind == 0) {
            // NoteDc packs the component above the low 16 bits and the block column into them. A
            // frame at most 65535 samples wide has few enough columns to fit.
            fDcRow[u.Index >> 16][u.Index & 0xFFFF] = int32_t(int64_t(u.Old));
        } else {
            fMask[u.Index] = u.Old;
        }
        fJournal.pop_back();
    }
}

bool TDecoder::Restore(const TState& s) {
    const uint64_t now = fJournalBase + fJournal.size();
    // The journal must still reach back to the state, and the frame must be the same object: the
    // sizes of fDcRow and fMask come from the frame, and the journal does not record their
    // allocation. On false nothing has changed.
    if (s.C.Journal < fJournalBase || s.C.Journal > now || s.Frame != fS.Frame) return false;
    Undo(s.C.Journal);
    fS = s;
    while (!fCheckpoints.empty() && fCheckpoints.back().S.C.Journal > s.C.Journal) fCheckpoints.pop_back();
    while (!fUnits.empty() && fUnits.back().Start + fUnit > s.C.Pos) fUnits.pop_back();
    // The running sums belong to the position just left. Trial, which needs them kept, saves them
    // and puts them back itself.
    fUnitSum = fUnitN = 0;
    return true;
}

void TDecoder::Trim() {
    // During a trial nothing may be dropped, or the Restore that ends it could find its mark gone.
    if (fTrial) return;
    while (fCheckpoints.size() > kKeepCheckpoints) fCheckpoints.pop_front();
    if (fCheckpoints.empty()) return;
    // Entries older than the oldest kept checkpoint can no longer be asked for. Without a
    // checkpoint the whole journal stays.
    const uint64_t keep = fCheckpoints.front().S.C.Journal;
    while (fJournalBase < keep && !fJournal.empty()) {
        fJournal.pop_front();
        ++fJournalBase;
    }
}

// The state after the last MCU that ends at or before each allocation unit boundary:
// where a piece search resumes when the next unit is found to be another file's.
void TDecoder::NoteCheckpoint(const TCursor& before) {
    // The last boundary at or before the reader: with units of 4096 and Pos at 10000 it is 8192.
    // If the MCU ended right on it the present state serves, if it crossed it the state before the
    // MCU does, and otherwise there is nothing to note.
    const int64_t b = fS.C.Pos / fUnit * fUnit;
    const TCursor* c = nullptr;
    if (fS.C.Pos == b) {
        c = &fS.C;
    } else if (before.Pos <= b) {
        c = &before;
    }
    if (!c) return;
    TCheckpoint cp{b, TState{*c, fS.Tables, fS.Frame}};
    // The before cursor was stamped with its journal length by Scan; the live one was not.
    if (c == &fS.C) cp.S.C.Journal = fJournalBase + fJournal.size();
    // An MCU can be decoded wholly from bits already buffered, leaving Pos on the same boundary.
    // The later state then replaces the earlier one instead of adding a second entry.
    if (!fCheckpoints.empty() && fCheckpoints.back().Boundary >= b) {
        fCheckpoints.back() = cp;
    } else {
        fCheckpoints.push_back(cp);
        // The sums gathered since the last new boundary are filed under the unit that ends at b.
        // Units with no block to compare get no entry, and trials leave none.
        if (fUnitN && !fTrial) fUnits.push_back(TUnitScore{b - fUnit, fUnitN, double(fUnitSum) / double(fUnitN)});
        fUnitSum = 0;
        fUnitN = 0;
    }
    Trim();
}

const TDecoder::TCheckpoint* TDecoder::CheckpointFor(int64_t fault) const {
    // A fault at 10000 with units of 4096 puts the start of its unit at 8192; the newest
    // checkpoint no later than that is wanted. Null means that none reaches back far enough.
    const int64_t unitStart = fault / fUnit * fUnit;
    for (auto it = fCheckpoints.rbegin(); it != fCheckpoints.rend(); ++it)
        if (it->Boundary <= unitStart) return &*it;
    return nullptr;
}

uint8_t TDecoder::Byte(int64_t pos) const {
    // Positions are the caller's offsets, so fBase is taken off before indexing. A position
    // outside the bytes at hand ends the attempt through TNeedMore, not as a fault.
    if (pos < fBase || pos >= fEnd) throw TNeedMore{};
    return fData[size_t(pos - fBase)];
}

// Makes the bit buffer hold n bits, taking in as many bytes as it has room for while at
// it; past a marker the buffer is padded with zeros, which must never be consumed.
bool TDecoder::Fill(int n) {
    TCursor& c = fS.C;
    if (c.NBits >= n) return true;
    // At 48 bits one more byte still fits the 64-bit buffer, which thus holds at most 56.
    while (c.NBits <= 48) {
        // The padding lets Symbol look 16 bits ahead near the end of the data. Phantom counts
        // these zeros, which lie below the real bits, so NBits - Phantom is what may still be
        // consumed.
        if (c.Marker) {
            c.Bits <<= 8;
            c.NBits += 8;
            c.Phantom += 8;
            continue;
        }
        if (c.Pos >= fEnd) break;
        const uint8_t b = Byte(c.Pos);
        if (b == 0xFF) {
            // An FF that is the last byte at hand may be data or the start of a marker. It stays
            // unread until the next byte is known.
            if (c.Pos + 1 >= fEnd) break;
            const uint8_t next = Byte(c.Pos + 1);
            if (next == 0xFF) {  // fill before a marker
                ++c.Pos;
                continue;
            }
            // Pos stays on the FF of the marker, where RestartMarker and Markers expect to find
            // it.
            if (next != 0) {
                c.Marker = true;
                continue;
            }
            // FF 00 stands for one data byte FF; the zero is dropped.
            c.Pos += 2;
        } else {
            ++c.Pos;
        }
        c.Bits = (c.Bits << 8) | b;
        c.NBits += 8;
    }
    return c.NBits >= n;
}

uint32_t TDecoder::Bits(int n) {
    if (n == 0) return 0;
    if (!Fill(n)) throw TNeedMore{};
    TCursor& c = fS.C;
    // Enough bits may be in the buffer only because of the padding, so the real ones are counted
    // apart.
    if (n > c.NBits - c.Phantom) Fail("coded data runs into a marker");
    c.NBits -= n;
    return uint32_t(c.Bits >> c.NBits) & ((1u << n) - 1);
}

int TDecoder::Symbol(const THuffTable& h) {
    // 16 bits is the longest code. Near the end of the bytes this may ask for more although a
    // shorter code is already whole; Decode then repeats the MCU later.
    if (!Fill(16)) throw TNeedMore{};
    TCursor& c = fS.C;
    const uint32_t peek = uint32_t(c.Bits >> (c.NBits - 16)) & 0xFFFF;
    int len = 0, sym = -1;
    // Lengths start at 1, so a filled entry is never zero. Zero means a code longer than 9 bits or
    // none at all, and the search goes on from length 10.
    if (const uint16_t f = h.Fast[peek >> 7]) {
        len = f >> 8;
        sym = f & 0xFF;
    } else {
        for (len = 10; len <= 16; ++len) {
            const int32_t code = int32_t(peek >> (16 - len));
            // In a canonical table the first length whose greatest code is not below the bits read
            // is the code's own length.
            if (code <= h.MaxCode[len]) {
                const int32_t idx = h.ValOffset[len] + code;
                if (idx < 0 || idx > 255) break;
                sym = h.Values[idx];
                break;
            }
        }
    }
    if (sym < 0) Fail("a code that no Huffman table of the scan has");
    // The match may have been made with padded zeros, so its length is checked against the real
    // bits as well.
    if (len > c.NBits - c.Phantom) Fail("coded data runs into a marker");
    c.NBits -= len;
    return sym;
}

int32_t TDecoder::Signed(int s) {
    if (s == 0) return 0;
    const int32_t v = int32_t(Bits(s));
    // A leading zero bit marks a negative value. For s = 3, the bits 101 give 5, and 010 give 2 -
    // 8 + 1 = -5.
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

void TDecoder::NoteDc(size_t comp, uint32_t row, uint32_t col, int32_t value) {
    std::vector<int32_t>& r = fDcRow[comp];
    if (col >= r.size()) return;
    // The first row has nothing above it; what the column holds then is the initial zero or a
    // value from an earlier scan.
    if (row > 0) {
        // Rows of a component are decoded downwards, so the column still holds the block right
        // above until it is overwritten below.
        const int64_t diff = std::abs(int64_t(value) - r[col]);
        fUnitSum += diff;
        ++fUnitN;
        // In a trial, values decoded before the reader has passed fScoreFrom belong to the bytes
        // ahead of the join and would blur the candidate's score.
        if (fTrial && fS.C.Pos > fScoreFrom) {
            fScoreSum += double(diff);
            ++fScoreN;
        }
    }
    // The old value has to be journalled before it is overwritten, or Undo could not bring it
    // back.
    fJournal.push_back(TUndo{0, uint32_t((comp << 16) | col), uint64_t(int64_t(r[col]))});
    r[col] = value;
}

void TDecoder::SetMask(size_t index, uint64_t value) {
    // An unchanged mask leaves no entry, which keeps the journal short.
    if (fMask[index] == value) return;
    fJournal.push_back(TUndo{1, uint32_t(index), fMask[index]});
    fMask[index] = value;
}

// Reads one block and keeps only what later steps need: the DC value for scoring and, in a
// progressive AC scan, which coefficients are nonzero, since refinement scans cannot be parsed
// without that. Coefficient values are read past.
void TDecoder::Block(size_t comp, uint32_t row, uint32_t col, const THuffTable* dc, const THuffTable* ac) {
    TCursor& c = fS.C;
    const TFrame& f = *fS.Frame;
    const TScan& sc = c.Scan;
    const int maxDc = f.Precision == 8 ? 11 : 15, maxAc = f.Precision == 8 ? 10 : 14;
    const TFrameComponent& fc = f.Comps[comp];
    if (!f.Progressive()) {
        const int s = Symbol(*dc);
        if (s > maxDc) Fail("a DC difference too large for the precision");
        c.Pred[comp] = Add(c.Pred[comp], Signed(s));
        NoteDc(comp, row, col, c.Pred[comp]);
        for (int k = 1; k < 64;) {
            const int rs = Symbol(*ac), r = rs >> 4, z = rs & 15;
            if (z) {
                if (z > maxAc) Fail("an AC coefficient too large for the precision");
                // The upper four bits of the symbol skip zeros. At k = 60 the symbol 0x41 leads to
                // position 64, past the last coefficient at 63, and fails.
                k += r;
                if (k > 63) Fail("a block of more than 64 coefficients");
                Bits(z);
                ++k;
            } else if (r == 15) {
                k += 16;
                // Sixteen zeros may end exactly at 64, which closes the block without an
                // end-of-block code, hence the looser limit than for a coefficient.
                if (k > 64) Fail("a block of more than 64 coefficients");
            } else {
                if (r) Fail("an AC code with no coefficient");
                break;
            }
        }
        return;
    }
    const size_t at = fc.MaskBase + size_t(row) * fc.PaddedW + col;
    if (sc.Ss == 0) {
        // A DC refinement is one plain bit per block. It uses no table, and StartScan does not ask
        // for one.
        if (sc.Ah) {
            Bits(1);
            return;
        }
        const int s = Symbol(*dc);
        if (s > maxDc) Fail("a DC difference too large for the precision");
        c.Pred[comp] = Add(c.Pred[comp], Signed(s));
        // Brings the value to full scale, so that differences from scans of different Al are
        // comparable. It multiplies in 64 bits because the predictor may be negative or large.
        NoteDc(comp, row, col, int32_t(int64_t(c.Pred[comp]) * (1 << sc.Al)));
        return;
    }
    uint64_t mask = fMask[at];
    int k = sc.Ss;
    if (sc.Ah == 0) {
        // An earlier block's run covers this one: its band is all zero and no bits are read.
        if (c.EobRun > 0) {
            --c.EobRun;
            return;
        }
        while (k <= sc.Se) {
            const int rs = Symbol(*ac), r = rs >> 4, z = rs & 15;
            if (z) {
                if (z > maxAc) Fail("an AC coefficient too large for the precision");
                k += r;
                if (k > sc.Se) Fail("a block of more than 64 coefficients");
                Bits(z);
                mask |= uint64_t(1) << k;
                ++k;
            } else if (r < 15) {
                // The run counts this block too, hence the minus one: r = 3 with extra bits 101
                // means 8 + 5 = 13 blocks, of which 12 are still to come.
                c.EobRun = (1u << r) + Bits(r) - 1;
                break;
            } else {
                k += 16;
                if (k > sc.Se + 1) Fail("a block of more than 64 coefficients");
            }
        }
        SetMask(at, mask);
        return;
    }
    // Refinement: one bit for each coefficient already nonzero, new ones of magnitude 1.
    if (c.EobRun == 0) {
        for (; k <= sc.Se; ++k) {
            const int rs = Symbol(*ac);
            int r = rs >> 4;
            const int z = rs & 15;
            if (z) {
                if (z != 1) Fail("a refinement coefficient other than one");
                Bits(1);
            } else if (r != 15) {
                // Nothing is subtracted here, unlike in a first scan: this block may still owe
                // correction bits, and the code after the loop reads them before it counts the
                // block off.
                c.EobRun = (1u << r) + Bits(r);
                break;
            }
            // Only coefficients still zero use up r; those already nonzero take a correction bit
            // each on the way. With r = 1, k = 1 and only coefficient 2 nonzero, 1 is skipped, 2
            // reads a bit and the walk stops at 3, where a new coefficient goes.
            for (; k <= sc.Se; ++k) {
                if (mask >> k & 1) {
                    Bits(1);
                } else if (--r < 0) {
                    break;
                }
            }
            if (z) {
                if (k > sc.Se) Fail("a block of more than 64 coefficients");
                // Marked after the walk has stopped here, so the new coefficient takes no
                // correction bit in the same scan.
                mask |= uint64_t(1) << k;
            }
        }
    }
    if (c.EobRun > 0) {
        if (k <= sc.Se) {
            // Se = 63 is handled apart because shifting a 64-bit value by 64 is undefined.
            const uint64_t upTo = sc.Se == 63 ? ~uint64_t(0) : (uint64_t(1) << (sc.Se + 1)) - 1;
            // Each turn clears the lowest set bit, so one correction bit is read for each nonzero
            // coefficient from k to the end of the band.
            for (uint64_t rest = mask & upTo & ~((uint64_t(1) << k) - 1); rest; rest &= rest - 1) Bits(1);
        }
        --c.EobRun;
    }
    SetMask(at, mask);
}

void TDecoder::Mcu() {
    TCursor& c = fS.C;
    const TFrame& f = *fS.Frame;
    const TScan& sc = c.Scan;
    const TTables& t = *fS.Tables;
    auto tables = [&](int i, const THuffTable*& dc, const THuffTable*& ac) {
        dc = &t.Dc[sc.Td[i]];
        // The scan may need only one of the two tables. StartScan has checked the needed one, and
        // Block does not read the other.
        ac = &t.Ac[sc.Ta[i]];
    };
    const THuffTable *dc, *ac;
    // A scan of one component has one block per MCU, whatever the sampling factors, and counts in
    // blocks that carry picture: with McusX = 5, MCU 12 is row 2, column 2.
    if (sc.N == 1) {
        tables(0, dc, ac);
        Block(sc.Comp[0], uint32_t(c.Mcu / sc.McusX), uint32_t(c.Mcu % sc.McusX), dc, ac);
        return;
    }
    // In an interleaved scan each MCU holds V rows of H blocks of a component: with H = 2, MCU
    // column 3 covers block columns 6 and 7.
    const uint32_t mx = uint32_t(c.Mcu % sc.McusX), my = uint32_t(c.Mcu / sc.McusX);
    for (int i = 0; i < sc.N; ++i) {
        tables(i, dc, ac);
        const TFrameComponent& fc = f.Comps[sc.Comp[i]];
        for (uint32_t v = 0; v < fc.V; ++v)
            for (uint32_t h = 0; h < fc.H; ++h) Block(sc.Comp[i], my * fc.V + v, mx * fc.H + h, dc, ac);
    }
}

void TDecoder::EndOfData(const char* what) {
    TCursor& c = fS.C;
    // Up to seven bits of padding; a whole byte more is data the count did not expect.
    if (c.NBits - c.Phantom >= 8) Fail(what);
    // Emptying the buffer puts reading back on whole bytes at Pos. Surplus bytes not yet buffered
    // are caught next, when the caller finds no marker there.
    c.Bits = 0;
    c.NBits = c.Phantom = 0;
}

void TDecoder::RestartMarker() {
    TCursor& c = fS.C;
    EndOfData("coded data past the restart interval");
    if (Byte(c.Pos) != 0xFF) Fail("a restart marker missing");
    while (Byte(c.Pos + 1) == 0xFF) ++c.Pos;
    const uint8_t m = Byte(c.Pos + 1);
    if (m < 0xD0 || m > 0xD7) Fail("a restart marker missing");
    // The eight restart markers follow in a cycle, 7 being followed by 0; a jump means that data
    // is missing or foreign.
    if ((m & 7) != c.NextRst) Fail("restart markers out of sequence");
    c.Pos += 2;
    // While Marker is set, Fill only pads with zeros and takes in no byte.
    c.Marker = false;
    c.NextRst = uint8_t((c.NextRst + 1) & 7);
    c.RstLeft = c.Restart;
    // Each restart interval is coded on its own, so neither predictors nor an end-of-band run
    // carry over.
    std::fill(std::begin(c.Pred), std::end(c.Pred), 0);
    c.EobRun = 0;
}

// Blocks of a band's end-of-band run that need no bits: all of them in a first scan, those
// with no coefficient of the band nonzero yet in a refinement. A run covers up to 32767
// blocks for a few bits: taken one by one they would cost time out of all proportion.
int64_t TDecoder::SkipEobRun(int64_t total) const {
    const TCursor& c = fS.C;
    // The skip must not pass the end of the scan or of the restart interval, where a marker has to
    // be read first.
    int64_t limit = std::min<int64_t>(c.EobRun, total - c.Mcu);
    if (c.Restart) limit = std::min<int64_t>(limit, c.RstLeft);
    if (c.Scan.Ah == 0) return limit;
    const TFrameComponent& fc = fS.Frame->Comps[c.Scan.Comp[0]];
    // Bits Ss to Se of the mask: for a band from 1 to 5 this is 63 without bit 0, so 62.
    const uint64_t band = (c.Scan.Se == 63 ? ~uint64_t(0) : (uint64_t(1) << (c.Scan.Se + 1)) - 1) &
                          ~((uint64_t(1) << c.Scan.Ss) - 1);
    const uint32_t w = c.Scan.McusX;
    uint32_t row = uint32_t(c.Mcu / w), col = uint32_t(c.Mcu % w);
    size_t at = fc.MaskBase + size_t(row) * fc.PaddedW + col;
    int64_t n = 0;
    for (; n < limit && !(fMask[at] & band); ++n) {
        // The scan is BlocksW blocks wide but the masks are laid out PaddedW wide, so a new row
        // needs its start worked out again.
        if (++col == w) {
            col = 0;
            at = fc.MaskBase + size_t(++row) * fc.PaddedW;
        } else {
            ++at;
        }
    }
    return n;
}

void TDecoder::Scan() {
    TCursor& c = fS.C;
    const int64_t total = int64_t(c.Scan.McusX) * c.Scan.McusY;
    while (c.Mcu < total) {
        const TCursor before = [&] {
            TCursor b = c;
            b.Journal = fJournalBase + fJournal.size();
            return b;
        }();
        // Taken before the restart marker is read, so that running out of bytes within it or the
        // MCU repeats both.
        fResume = before;
        if (c.Restart && c.RstLeft == 0) RestartMarker();
        if (c.EobRun > 0 && c.Scan.Ss > 0) {
            // Zero means that the next block has nonzero coefficients to correct; Mcu then handles
            // it. Skipped blocks read no bits and change no history, so they need no checkpoint.
            if (const int64_t n = SkipEobRun(total)) {
                c.Mcu += n;
                c.McusDone += n;
                c.EobRun -= uint32_t(n);
                if (c.Restart) c.RstLeft -= uint32_t(n);
                continue;
            }
        }
        Mcu();
        ++c.Mcu;
        ++c.McusDone;
        if (c.Restart) --c.RstLeft;
        NoteCheckpoint(before);
    }
    fResume = c;
    fResume.Journal = fJournalBase + fJournal.size();
    EndOfData("coded data past the scan's MCU count");
    c.InScan = false;
    c.Marker = false;
    ++c.ScanIndex;
}

void TDecoder::Tables(TBytes seg) {
    // Works on a copy because states already handed out share the old set. Slots the segment does
    // not name keep their tables.
    auto t = fS.Tables ? std::make_shared<TTables>(*fS.Tables) : std::make_shared<TTables>();
    for (size_t off = 0; off < seg.size();) {
        const TBytes counts = SubBytes(seg, off + 1, 16);
        if (counts.empty()) Fail("a Huffman table segment too short");
        const int tc = seg[off] >> 4, th = seg[off] & 15;
        if (tc > 1 || th > 3) Fail("a Huffman table of no class or slot");
        size_t n = 0;
        for (uint8_t x : counts) n += x;
        if (n > 256) Fail("a Huffman table of more than 256 symbols");
        const TBytes values = SubBytes(seg, off + 17, n);
        if (values.size() != n) Fail("a Huffman table segment too short");
        if (!BuildHuff(tc ? t->Ac[th] : t->Dc[th], counts.data(), values)) Fail("an impossible Huffman table");
        // One byte of class and slot, 16 counts, then the symbols; a segment may hold several
        // tables.
        off += 17 + n;
    }
    // Put in place only once the whole segment has passed, so a fault leaves the former tables.
    fS.Tables = std::move(t);
}

void TDecoder::StartFrame(uint8_t code, TBytes seg) {
    if (fS.Frame) Fail("a second frame");
    auto f = std::make_shared<TFrame>();
    f->Type = uint8_t(code - 0xC0);
    if (seg.size() < 6) Fail("a frame header too short");
    f->Precision = seg[0];
    f->Height = BeU16(seg, 1);
    f->Width = BeU16(seg, 3);
    const int nf = seg[5];
    // 12-bit samples are taken for extended and progressive frames only, not for baseline.
    if (f->Precision != 8 && (f->Precision != 12 || f->Type == 0)) Refuse("a sample precision not decoded");
    if (f->Height == 0) Refuse("a height given after the first scan (DNL)");
    if (f->Width == 0) Fail("a frame of no width");
    if (nf < 1 || nf > 4) Refuse("a frame of more than four components");
    if (seg.size() != size_t(6 + 3 * nf)) Fail("a frame header of the wrong length");
    for (int i = 0; i < nf; ++i) {
        TFrameComponent fc;
        fc.Id = seg[6 + 3 * i];
        fc.H = uint8_t(seg[7 + 3 * i] >> 4);
        fc.V = uint8_t(seg[7 + 3 * i] & 15);
        if (fc.H < 1 || fc.H > 4 || fc.V < 1 || fc.V > 4) Fail("a sampling factor out of range");
        if (seg[8 + 3 * i] > 3) Fail("a quantization table out of range");
        for (const TFrameComponent& o : f->Comps)
            if (o.Id == fc.Id) Fail("two components of one id");
        f->Hmax = std::max(f->Hmax, fc.H);
        f->Vmax = std::max(f->Vmax, fc.V);
        f->Comps.push_back(fc);
    }
    // Rounds up to whole MCUs: width 100 with Hmax 2 gives (100 + 15) / 16 = 7.
    f->McusX = (f->Width + 8u * f->Hmax - 1) / (8u * f->Hmax);
    f->McusY = (f->Height + 8u * f->Vmax - 1) / (8u * f->Vmax);
    size_t blocks = 0;
    for (TFrameComponent& fc : f->Comps) {
        // The component's own size in samples, rounded up. In that frame a component with H = 2
        // has 100 samples and 13 blocks across, but 7 * 2 = 14 with padding.
        const uint32_t w = (uint32_t(f->Width) * fc.H + f->Hmax - 1) / f->Hmax;
        const uint32_t h = (uint32_t(f->Height) * fc.V + f->Vmax - 1) / f->Vmax;
        fc.BlocksW = (w + 7) / 8;
        fc.BlocksH = (h + 7) / 8;
        fc.PaddedW = f->McusX * fc.H;
        fc.PaddedH = f->McusY * fc.V;
        // The masks of all components share one array, one component after another.
        fc.MaskBase = blocks;
        blocks += size_t(fc.PaddedW) * fc.PaddedH;
    }
    fMask.clear();
    if (f->Progressive()) {
        // Each block takes 8 bytes. The check comes before the allocation, so a false size in a
        // header cannot claim the memory.
        if (blocks * sizeof(uint64_t) > size_t(kMaxCoefficientBytes)) Refuse("a frame too large to keep its coefficients");
        fMask.assign(blocks, 0);
    }
    fDcRow.clear();
    for (const TFrameComponent& fc : f->Comps) fDcRow.emplace_back(fc.PaddedW, 0);
    fS.Frame = std::move(f);
}

void TDecoder::StartScan(TBytes seg) {
    TCursor& c = fS.C;
    if (!fS.Frame) Fail("a scan before the frame header");
    const TFrame& f = *fS.Frame;
    if (c.ScanIndex >= kMaxScans) Refuse("too many scans");
    if (seg.empty()) Fail("a scan header too short");
    TScan sc;
    const int ns = seg[0];
    if (ns < 1 || ns > 4 || seg.size() != size_t(4 + 2 * ns)) Fail("a scan header of the wrong length");
    sc.N = uint8_t(ns);
    int blocks = 0;
    for (int i = 0; i < ns; ++i) {
        const uint8_t id = seg[1 + 2 * i];
        size_t ci = 0;
        while (ci < f.Comps.size() && f.Comps[ci].Id != id) ++ci;
        if (ci == f.Comps.size()) Fail("a scan of a component the frame does not have");
        for (int j = 0; j < i; ++j)
            if (sc.Comp[j] == ci) Fail("a component twice in one scan");
        // From here on components go by their index in the frame; the ids in the file are
        // arbitrary.
        sc.Comp[i] = uint8_t(ci);
        sc.Td[i] = uint8_t(seg[2 + 2 * i] >> 4);
        sc.Ta[i] = uint8_t(seg[2 + 2 * i] & 15);
        if (sc.Td[i] > 3 || sc.Ta[i] > 3) Fail("a Huffman table out of range");
        blocks += f.Comps[ci].H * f.Comps[ci].V;
    }
    const size_t tail = size_t(1 + 2 * ns);
    sc.Ss = seg[tail];
    sc.Se = seg[tail + 1];
    sc.Ah = uint8_t(seg[tail + 2] >> 4);
    sc.Al = uint8_t(seg[tail + 2] & 15);
    // The DC band stands alone and may be interleaved; an AC band must belong to one component. A
    // refinement scan has to add exactly one bit, so Ah is Al + 1.
    if (f.Progressive()) {
        if (sc.Ss == 0 ? sc.Se != 0 : (sc.Se < sc.Ss || sc.Se > 63 || ns != 1))
            Fail("a progressive scan of an impossible spectral band");
        if (sc.Al > 13 || (sc.Ah && sc.Ah != sc.Al + 1)) Fail("a progressive scan of impossible bit positions");
    } else {
        // For sequential frames the band and bit positions of the header are ignored and set to
        // the full block.
        sc.Ss = 0;
        sc.Se = 63;
        sc.Ah = sc.Al = 0;
    }
    if (ns > 1 && blocks > 10) Fail("an MCU of more than ten blocks");
    // The MCU count for one component leaves out the padding blocks: 13 across, not 14, in a frame
    // 100 wide with H = 2. The larger count would read past the coded data.
    if (ns == 1) {
        sc.McusX = f.Comps[sc.Comp[0]].BlocksW;
        sc.McusY = f.Comps[sc.Comp[0]].BlocksH;
    } else {
        sc.McusX = f.McusX;
        sc.McusY = f.McusY;
    }
    const bool needDc = !f.Progressive() || (sc.Ss == 0 && sc.Ah == 0);
    const bool needAc = !f.Progressive() || sc.Ss > 0;
    for (int i = 0; i < ns; ++i) {
        const bool dcOk = fS.Tables && fS.Tables->Dc[sc.Td[i]].Defined;
        const bool acOk = fS.Tables && fS.Tables->Ac[sc.Ta[i]].Defined;
        if ((needDc && !dcOk) || (needAc && !acOk)) Fail("a scan of an undefined Huffman table");
    }
    // The cursor changes only after every check has passed. What follows clears all that one scan
    // must not inherit from another.
    c.Scan = sc;
    c.InScan = true;
    c.Mcu = 0;
    std::fill(std::begin(c.Pred), std::end(c.Pred), 0);
    c.EobRun = 0;
    c.RstLeft = c.Restart;
    c.NextRst = 0;
    c.Bits = 0;
    c.NBits = c.Phantom = 0;
    c.Marker = false;
}

void TDecoder::Segment(uint8_t code, TBytes seg) {
    TCursor& c = fS.C;
    switch (code) {
    case 0xC0: case 0xC1: case 0xC2:
        StartFrame(code, seg);
        return;
    case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        Refuse("lossless or hierarchical coding is not decoded");
    case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF:
        Refuse("arithmetic coding is not decoded");
    case 0xC4:
        Tables(seg);
        return;
    case 0xDD:
        if (seg.size() != 2) Fail("a restart interval segment of the wrong length");
        // Zero turns restarts off. The value is taken up by the next StartScan.
        c.Restart = BeU16(seg, 0);
        return;
    case 0xDA:
        StartScan(seg);
        return;
    case 0xDC:
        Refuse("a height given after the first scan (DNL)");
    default:
        // Quantization tables, application data, comments and reserved JPGn carry
        // nothing the coded data depends on.
        if (code == 0xDB || code == 0xC8 || code == 0xFE || code >= 0xE0) return;
        Fail("a marker that has no place in a picture");
    }
}

void TDecoder::Markers() {
    TCursor& c = fS.C;
    // Each call handles one marker, so running out of bytes repeats that marker alone.
    fResume = c;
    fResume.Journal = fJournalBase + fJournal.size();
    if (!c.SawSoi) {
        if (Byte(c.Pos) != 0xFF || Byte(c.Pos + 1) != 0xD8) Fail("no start of image");
        c.Pos += 2;
        c.SawSoi = true;
        return;
    }
    if (Byte(c.Pos) != 0xFF)
        Fail(c.ScanIndex > 0 ? "coded data past the scan's MCU count" : "a marker was expected");
    int64_t at = c.Pos;
    while (Byte(at + 1) == 0xFF) ++at;
    const uint8_t code = Byte(at + 1);
    if (code == 0xD9) {
        if (c.ScanIndex == 0) Fail("the end of the image before any scan");
        // Past both marker bytes, so the result's At is the end of the picture.
        c.Pos = at + 2;
        c.Done = true;
        return;
    }
    if (code == 0 || code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) {
        c.Pos = at;
        Fail("a marker that has no place between segments");
    }
    // The length is big-endian and counts its own two bytes: 17 means 15 bytes of content.
    const int64_t len = (int64_t(Byte(at + 2)) << 8) | Byte(at + 3);
    if (len < 2) {
        c.Pos = at;
        Fail("a marker segment of no length");
    }
    Byte(at + 1 + len);  // the whole segment is at hand, or more is needed
    if (++c.Segments > kMaxSegments) Refuse("too many marker segments");
    const TBytes seg = fData.subspan(size_t(at + 4 - fBase), size_t(len - 2));
    // A fault inside the segment is thus reported at its marker. The cursor moves past the segment
    // only when it has been accepted.
    c.Pos = at;
    Segment(code, seg);
    c.Pos = at + 2 + len;
    if (c.InScan) {  // a scan's first MCU: a place to resume from whatever the unit size
        fCheckpoints.push_back(TCheckpoint{c.Pos, State()});
        Trim();
    }
}

TDecodeResult TDecoder::Decode(TBytes bytes, int64_t base) {
    TDecodeResult r;
    fData = bytes;
    fBase = base;
    fEnd = base + int64_t(bytes.size());
    TCursor& c = fS.C;
    // Nothing can be read if the cursor lies outside the bytes given. Standing exactly at their
    // end is allowed and leads to NeedMore unless the picture is done.
    if (c.Pos < fBase || c.Pos > fEnd) {
        r.How = TDecodeResult::Refused;
        r.Reason = "the bytes do not hold where decoding stands";
        r.At = c.Pos;
        return r;
    }
    try {
        while (!c.Done) {
            if (c.InScan) {
                Scan();
            } else {
                Markers();
            }
        }
        r.How = TDecodeResult::Ok;
        r.At = c.Pos;
    } catch (const TNeedMore&) {
        // The journal goes back before the cursor is replaced. Tables and frame need no undoing:
        // Markers makes sure that a segment is whole before Segment can change them.
        Undo(fResume.Journal);
        c = fResume;
        r.How = TDecodeResult::NeedMore;
        r.At = c.Pos;
    } catch (const TFault& f) {
        // The cursor stays where the fault was met, which is why a state must be restored before
        // decoding goes on.
        r.How = f.Refuse ? TDecodeResult::Refused : TDecodeResult::Broken;
        r.Reason = f.Why;
        r.At = c.Pos;
    } catch (const ERangeError&) {
        r.How = TDecodeResult::Broken;
        r.Reason = "a marker segment too short";
        r.At = c.Pos;
    }
    if (r.How == TDecodeResult::Broken) {
        // The MCU that failed may have begun before the unit where it failed: no later
        // checkpoint has been taken for that unit's start yet.
        if (c.InScan && fResume.InScan && fResume.Pos <= r.At / fUnit * fUnit) {
            r.Checkpoint = TState{fResume, fS.Tables, fS.Frame};
            r.LastGoodUnitEnd = fResume.Pos;
        } else if (const TCheckpoint* cp = CheckpointFor(r.At)) {
            r.Checkpoint = cp->S;
            r.LastGoodUnitEnd = cp->S.C.Pos;
        }
    }
    r.Mcus = c.McusDone;
    r.Scans = c.ScanIndex;
    return r;
}

TTrial TDecoder::Trial(const TState& s, TBytes bytes, size_t join) {
    TTrial t;
    if (!Restore(s)) {
        t.Reason = "the state is no longer kept";
        return t;
    }
    // The trial adds checkpoints and may replace the last one, which Restore alone would not put
    // right.
    const auto checkpoints = fCheckpoints;
    const int64_t unitSum = fUnitSum, unitN = fUnitN;
    fTrial = true;
    fScoreSum = 0;
    fScoreN = 0;
    // With the state at 8000 and join = 192, scoring begins once the reader is past 8192.
    fScoreFrom = s.C.Pos + int64_t(join);
    const TDecodeResult r = Decode(bytes, s.C.Pos);
    fTrial = false;
    // Running out of bytes counts as clean, since a candidate rarely holds the rest of the
    // picture.
    t.Clean = r.How == TDecodeResult::Ok || r.How == TDecodeResult::NeedMore;
    t.Eoi = r.How == TDecodeResult::Ok;
    t.Reason = r.Reason;
    t.Blocks = fScoreN;
    if (fScoreN) t.Score = fScoreSum / double(fScoreN);
    // The saved list goes back first, so that Restore works on the checkpoints from before the
    // trial.
    fCheckpoints = checkpoints;
    Restore(s);
    // Restore has set these to zero, though the unit before the join is still being summed.
    fUnitSum = unitSum;
    fUnitN = unitN;
    return t;
}

}  // namespace zr::carve::jpeg
