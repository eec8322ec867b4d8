/*
 * Runs a reading thread that fills a ring of block slots in file order while the searching thread
 * looks at the bytes. Lead moves the window and frees slots, which lets Run take further blocks;
 * Read and View look into the window without moving it. The slot counters and positions are shared
 * under fMutex, and fChanged wakes both sides.
 */
#include "ReadAhead.h"

#include <algorithm>
#include <cstring>

namespace zr {

size_t ReadSpan(IVolumeDevice& device, int64_t at, uint8_t* buffer, size_t count, bool& failed) {
    failed = false;
    size_t done = 0;
    while (done < count) {
        // The device may give less than asked, so the loop goes on until count, an end (0) or an
        // error.
        const int64_t got = device.ReadAt(buffer + done, count - done, at + int64_t(done));
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) break;
        done += size_t(got);
    }
    return done;
}

// fThread is the last member, so the mutex and slots exist before Run starts. fEnd is 0 until the
// first Lead, so Run just waits.
TReadAhead::TReadAhead(IVolumeDevice& device, IVolumeDevice& direct, int64_t volumeOffset, size_t overlap)
    : fDevice(device), fDirect(direct), fVolumeOffset(volumeOffset), fOverlap(overlap), fThread([this] { Run(); }) {}

TReadAhead::~TReadAhead() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fQuit = true;
    }
    fChanged.notify_all();
    fThread.join();
}

void TReadAhead::Run() {
    std::unique_lock<std::mutex> lock(fMutex);
    while (!fQuit) {
        if (fHead - fTail >= kSlots || fNext >= fEnd) {
            fChanged.wait(lock);
            continue;
        }
        TSlot& s = fSlots[fHead % kSlots];
        s.At = fNext;
        // The next slot begins after Size, so the overlap is read twice. With a 512-byte overlap
        // and 4 MiB + 100 bytes left, Size is 4 MiB and Want 100 more; the next slot holds those
        // 100 again.
        s.Size = size_t(std::min<int64_t>(int64_t(kBlockBytes), fEnd - fNext));
        s.Want = size_t(std::min<int64_t>(int64_t(kBlockBytes + fOverlap), fEnd - fNext));
        s.Ready = s.Failed = false;
        s.Got = 0;
        // Counted before it is read, so that ReadySlot can find the slot and wait for it.
        ++fHead;
        fNext += int64_t(s.Size);
        fReading = true;
        lock.unlock();
        // The slot is nobody else's until Ready: its buffer is filled without the lock.
        if (s.Data.size() < kBlockBytes + fOverlap) s.Data.resize(kBlockBytes + fOverlap);
        bool failed = false;
        const size_t got = ReadSpan(fDevice, fVolumeOffset + s.At, s.Data.data(), s.Want, failed);
        lock.lock();
        fReading = false;
        s.Got = got;
        s.Failed = failed;
        s.Ready = true;
        fChanged.notify_all();
    }
}

void TReadAhead::Restart(int64_t at, int64_t end, std::unique_lock<std::mutex>& lock) {
    // Run fills a slot without the lock; resetting the counters meanwhile would give that buffer
    // out twice.
    fChanged.wait(lock, [this] { return !fReading; });
    fTail = fHead = 0;
    fNext = at;
    fEnd = end;
    fChanged.notify_all();
}

TReadAhead::TSlot* TReadAhead::ReadySlot(int64_t p, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        TSlot* slot = nullptr;
        for (uint64_t i = fTail; i < fHead && !slot; ++i) {
            TSlot& s = fSlots[i % kSlots];
            if (p >= s.At && p < s.At + int64_t(s.Size)) slot = &s;
        }
        if (slot) {
            fChanged.wait(lock, [slot] { return slot->Ready; });
            return slot;
        }
        // With the ring full nothing more would be read, as only Lead moves fTail: waiting here
        // would never end.
        if (p != fNext || p >= fEnd || fHead - fTail >= kSlots) return nullptr;
        // Just restarted, or caught up with the reader: it takes this next.
        fChanged.wait(lock, [&] { return fNext != p || fHead - fTail >= kSlots; });
    }
}

TReadAhead::TLead TReadAhead::Lead(int64_t at, int64_t end) {
    std::unique_lock<std::mutex> lock(fMutex);
    if (end != fEnd || at < WindowStart() || at >= fNext) Restart(at, end, lock);
    // What lies wholly before the search is done with: the reader may go on.
    bool released = false;
    // The slot holding at stays, so its buffer is not refilled under the caller.
    while (fTail < fHead && fSlots[fTail % kSlots].Ready &&
           fSlots[fTail % kSlots].At + int64_t(fSlots[fTail % kSlots].Size) <= at) {
        ++fTail;
        released = true;
    }
    if (released) fChanged.notify_all();
    const TSlot* slot = ReadySlot(at, lock);
    if (!slot) return {};
    const size_t in = size_t(at - slot->At);
    if (in >= slot->Got) return {};
    TLead lead;
    lead.Data = slot->Data.data() + in;
    lead.Size = slot->Got - in;
    // With Size 4194304, Got 4194816 and in 4194000, the lead has 816 bytes, 304 of them starts.
    lead.Starts = std::min(slot->Size, slot->Got) - std::min(in, std::min(slot->Size, slot->Got));
    lead.Failed = slot->Failed;
    lead.Ends = !slot->Failed && slot->Got < slot->Want;
    return lead;
}

size_t TReadAhead::Read(int64_t at, int64_t end, uint8_t* out, size_t count, bool& failed) {
    failed = false;
    size_t done = 0;
    {
        std::unique_lock<std::mutex> lock(fMutex);
        while (done < count && end == fEnd) {
            const int64_t p = at + int64_t(done);
            TSlot* slot = ReadySlot(p, lock);
            if (!slot) break;
            const size_t in = size_t(p - slot->At);
            if (in >= slot->Got) break;  // the device gave no more: read directly, for its error
            const size_t n = std::min(count - done, slot->Got - in);
            std::memcpy(out + done, slot->Data.data() + in, n);
            done += n;
        }
    }
    // The lock is released by now, so the reader can go on during this direct read.
    if (done < count) done += ReadSpan(fDirect, fVolumeOffset + at + int64_t(done), out + done, count - done, failed);
    return done;
}

TBytesView TReadAhead::View(int64_t at, int64_t end, size_t count) {
    std::unique_lock<std::mutex> lock(fMutex);
    if (end != fEnd) return {};
    const TSlot* slot = ReadySlot(at, lock);
    // Measured against Got, not Size: a view may run into the slot's overlap.
    if (!slot || at - slot->At + int64_t(count) > int64_t(slot->Got)) return {};
    return {slot->Data.data() + (at - slot->At), count};
}

}  // namespace zr
