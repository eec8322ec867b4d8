// Entropy decoding of a JPEG (baseline, extended and progressive Huffman), without IDCT or
// colour: it proves that the coded data is one picture's, and gives the DC value of every
// block, which is what tells a cluster of another picture from the file's own.
//
// Use:
//   TDecoder d(clusterSize);
//   TDecodeResult r = d.Decode(bytes, 0);           // bytes from the SOI, base offset 0
//   NeedMore: call Decode again with bytes starting at or before r.At (= d.State().C.Pos);
//             the state then is the last MCU boundary the bytes held whole.
//   Broken:   r.Checkpoint is the state at r.LastGoodUnitEnd, the last MCU boundary at or
//             before the start of the allocation unit where the fault was found. Restore
//             a state before decoding on.
//   Piece search: for each candidate, d.Trial(r.Checkpoint, join, keep) where join holds
//             the original bytes from r.LastGoodUnitEnd to the unit boundary (keep bytes)
//             followed by the candidate unit(s); a clean trial with the lowest Score
//             continues best. Then d.Restore(r.Checkpoint) and d.Decode(join...,
//             r.LastGoodUnitEnd) go on, offsets counting along the joined file.
// With the Huffman tables two pictures share (the standard ones most cameras write),
// another picture's data often decodes cleanly and the fault shows units later, or only
// at the scan's end; Units() then shows where the DC values stopped following the row
// above, and the state at any boundary U is State() after Decode(bytes[0, U)) on a fresh
// decoder (NeedMore).
// Offsets are those of the bytes as the caller numbers them (base = offset of bytes[0]).
// Restore() works for states no older than the decoder's oldest kept checkpoint (the last
// few allocation units before where it stands).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zr::carve::jpeg {

using TBytes = std::span<const uint8_t>;

struct THuffTable {
    bool Defined = false;
    uint16_t Fast[512] = {};  // by the next 9 bits: (length << 8) | symbol, 0 when longer
    int32_t MaxCode[17] = {};
    int32_t ValOffset[17] = {};
    uint8_t Values[256] = {};
};

struct TTables {
    THuffTable Dc[4], Ac[4];
};

struct TFrameComponent {
    uint8_t Id = 0, H = 1, V = 1;
    uint32_t BlocksW = 0, BlocksH = 0;  // blocks that carry picture
    uint32_t PaddedW = 0, PaddedH = 0;  // blocks in whole MCUs
    size_t MaskBase = 0;                // first block's nonzero bits (progressive only)
};

struct TFrame {
    uint8_t Type = 0;  // 0 baseline, 1 extended, 2 progressive
    uint8_t Precision = 8;
    uint16_t Width = 0, Height = 0;
    uint8_t Hmax = 1, Vmax = 1;
    uint32_t McusX = 0, McusY = 0;
    std::vector<TFrameComponent> Comps;
    bool Progressive() const { return Type == 2; }
};

struct TScan {
    uint8_t N = 0;
    uint8_t Comp[4] = {};  // indices into TFrame::Comps
    uint8_t Td[4] = {}, Ta[4] = {};
    uint8_t Ss = 0, Se = 63, Ah = 0, Al = 0;
    uint32_t McusX = 0, McusY = 0;
};

// Where decoding stands, but for the per-column DC values and the nonzero history, which
// the decoder keeps and rolls back by its journal. Plain values: cheap to copy.
struct TCursor {
    int64_t Pos = 0;  // next byte to read
    uint64_t Bits = 0;
    int NBits = 0, Phantom = 0;  // Phantom: zero bits padded past a marker
    bool Marker = false;         // the reader stands at a marker
    bool SawSoi = false, InScan = false, Done = false;
    int32_t Pred[4] = {};
    uint32_t EobRun = 0;
    int64_t Mcu = 0;  // in this scan
    int64_t McusDone = 0;
    uint32_t Restart = 0, RstLeft = 0;
    uint8_t NextRst = 0;
    int ScanIndex = 0, Segments = 0;
    TScan Scan;
    uint64_t Journal = 0;  // journal length when taken
};

struct TState {
    TCursor C;
    std::shared_ptr<const TTables> Tables;
    std::shared_ptr<const TFrame> Frame;
};

struct TDecodeResult {
    enum EHow { Ok, Broken, NeedMore, Refused } How = NeedMore;
    int64_t At = 0;               // Ok: past the EOI; Broken: where the fault was seen; NeedMore: resume here
    int64_t LastGoodUnitEnd = 0;  // Broken: bytes before this are trusted
    std::string Reason;
    int64_t Mcus = 0;  // decoded, over all scans
    int Scans = 0;     // finished
    TState Checkpoint; // Broken: the state at LastGoodUnitEnd
};

struct TTrial {
    bool Clean = false;  // no fault in the bytes (ran out of them, or reached EOI)
    bool Eoi = false;
    int64_t Blocks = 0;  // blocks whose DC had a block above to compare with
    double Score = -1;   // mean absolute DC difference to the block above; -1 without any
    std::string Reason;
};

// How the DC values of the blocks that ended in one allocation unit follow the row above.
struct TUnitScore {
    int64_t Start = 0;
    int64_t Blocks = 0;
    double Mean = 0;
};

class TDecoder {
public:
    static constexpr int64_t kMaxCoefficientBytes = 64ll << 20;
    static constexpr int kMaxScans = 64;
    static constexpr int kMaxSegments = 4096;

    explicit TDecoder(int64_t unit = 4096);

    TDecodeResult Decode(TBytes bytes, int64_t base);
    TState State() const;
    bool Restore(const TState& s);
    // Decodes bytes (bytes[0] at s.C.Pos) from state s and scores how the DC values of
    // the blocks decoded past bytes[join] follow the row above; leaves the decoder at s.
    TTrial Trial(const TState& s, TBytes bytes, size_t join = 0);

    const std::vector<TUnitScore>& Units() const { return fUnits; }
    const TFrame* Frame() const { return fS.Frame.get(); }
    // The latest DC value decoded in each block column of a frame component.
    std::span<const int32_t> DcRow(size_t comp) const;

private:
    struct TUndo {
        uint8_t Kind;  // 0 DC row, 1 nonzero mask
        uint32_t Index;
        uint64_t Old;
    };
    struct TCheckpoint {
        int64_t Boundary;
        TState S;
    };

    void Markers();
    void Segment(uint8_t code, TBytes seg);
    void StartFrame(uint8_t code, TBytes seg);
    void StartScan(TBytes seg);
    void Tables(TBytes seg);
    void Scan();
    void Mcu();
    int64_t SkipEobRun(int64_t total) const;
    void Block(size_t comp, uint32_t row, uint32_t col, const THuffTable* dc, const THuffTable* ac);
    void NoteDc(size_t comp, uint32_t row, uint32_t col, int32_t value);
    void SetMask(size_t index, uint64_t value);
    void RestartMarker();
    void EndOfData(const char* what);

    bool Fill(int n);
    uint32_t Bits(int n);
    int Symbol(const THuffTable& h);
    int32_t Signed(int s);
    uint8_t Byte(int64_t pos) const;

    void Undo(uint64_t mark);
    void Trim();
    void NoteCheckpoint(const TCursor& before);
    const TCheckpoint* CheckpointFor(int64_t fault) const;

    int64_t fUnit;
    TBytes fData;
    int64_t fBase = 0, fEnd = 0;
    TState fS;
    std::vector<std::vector<int32_t>> fDcRow;
    std::vector<uint64_t> fMask;
    std::deque<TUndo> fJournal;
    uint64_t fJournalBase = 0;
    std::deque<TCheckpoint> fCheckpoints;
    TCursor fResume;  // where NeedMore goes back to
    bool fTrial = false;
    int64_t fScoreFrom = 0;
    double fScoreSum = 0;
    int64_t fUnitSum = 0, fUnitN = 0;
    std::vector<TUnitScore> fUnits;
    int64_t fScoreN = 0;
};

}  // namespace zr::carve::jpeg
