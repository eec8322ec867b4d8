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
    // reads that miss the window go through direct, the searching thread's own.
    TReadAhead(IVolumeDevice& device, IVolumeDevice& direct, int64_t volumeOffset);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // As ReadSpan at a byte offset of the volume, served from what was read ahead where it
    // can be. Nothing at or past end (the searched range's end) is read ahead. lead: the
    // search's own sequential read, the only one that moves the window (to it, wherever it
    // is) and lets go of what lies before it; the formats' reads between two leads never
    // change the window, so that the views they hold stay valid.
    size_t Read(int64_t at, int64_t end, uint8_t* out, size_t count, bool& failed, bool lead);
    // count bytes at at as they lie in the window, when one block read ahead holds them
    // all; empty otherwise. Valid until the next lead read.
    TBytesView View(int64_t at, int64_t end, size_t count);

private:
    static constexpr size_t kSlots = 8;
    static constexpr size_t kSlotBytes = 2 << 20;
    struct TSlot {
        std::vector<uint8_t> Data;
        int64_t At = 0;
        size_t Size = 0;  // asked for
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
