// Reading the searched space ahead on a second thread, so that copying the device's bytes
// and looking at them overlap: a search by content costs about what reading costs.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "VolumeIO.h"

namespace zr {

struct TBytesView {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

// Reads count bytes at a byte offset of the device as far as it gives them: the bytes
// read; failed says that the device refused the next ones.
size_t ReadSpan(IVolumeDevice& device, int64_t at, uint8_t* buffer, size_t count, bool& failed);

class TReadAhead {
public:
    // device: one for the reading thread alone (a device's last error is not shared);
    // reads that miss the window go through direct, the searching thread's own. Each
    // block read ahead also holds the overlap bytes that follow it, so that the heads of
    // its last starts lie in it whole.
    TReadAhead(IVolumeDevice& device, IVolumeDevice& direct, int64_t volumeOffset, size_t overlap);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    static constexpr size_t kBlockBytes = 4 << 20;

    // The search's own step: the bytes from at on as one block read ahead holds them, in
    // place. Starts: how many of them are starts of this block (the rest are its overlap).
    // Ends: the device ends after them; Failed: it refused what follows. Nothing at or past
    // end (the searched range's end) is read ahead. The only call that moves the window (to
    // at, wherever it is) and lets go of what lies before it: the views it and View give
    // stay valid until the next one. Empty when the block holds nothing at at.
    struct TLead {
        const uint8_t* Data = nullptr;
        size_t Size = 0;
        size_t Starts = 0;
        bool Ends = false;
        bool Failed = false;
    };
    TLead Lead(int64_t at, int64_t end);
    // As ReadSpan at a byte offset of the volume, served from what was read ahead where it
    // can be, without moving the window.
    size_t Read(int64_t at, int64_t end, uint8_t* out, size_t count, bool& failed);
    // count bytes at at as they lie in the window, when one block read ahead holds them
    // all; empty otherwise.
    TBytesView View(int64_t at, int64_t end, size_t count);

private:
    static constexpr size_t kSlots = 4;
    struct TSlot {
        std::vector<uint8_t> Data;
        int64_t At = 0;
        size_t Size = 0;  // its starts: where the next slot begins
        size_t Want = 0;  // with the overlap
        size_t Got = 0;   // read, once Ready
        bool Ready = false;
        bool Failed = false;
    };

    void Run();
    // Drops what was read and starts again at at (the lock held).
    void Restart(int64_t at, int64_t end, std::unique_lock<std::mutex>& lock);
    int64_t WindowStart() const { return fTail < fHead ? fSlots[fTail % kSlots].At : fNext; }
    // The slot that holds p, once read; nullptr when none is to (the lock held).
    TSlot* ReadySlot(int64_t p, std::unique_lock<std::mutex>& lock);

    IVolumeDevice& fDevice;
    IVolumeDevice& fDirect;
    int64_t fVolumeOffset;
    size_t fOverlap;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::array<TSlot, kSlots> fSlots;
    uint64_t fTail = 0, fHead = 0;  // slots [fTail, fHead) hold, or are getting, bytes in order
    int64_t fNext = 0, fEnd = 0;    // where the reader goes on, and where it stops
    bool fReading = false;          // the reader fills slot fHead - 1 outside the lock
    bool fQuit = false;
    std::thread fThread;
};

}  // namespace zr
