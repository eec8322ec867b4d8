// A found file opened by its key, whatever found it: its bytes, where they lie, and what
// a restore of it must report. Each opened file reads through a device of its own, so
// that one reader never waits on another's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Found.h"
#include "RestoreTarget.h"
#include "Stream.h"
#include "VolumeIO.h"

namespace zr {

// Its bytes as a restore writes them: holes as zeros, clusters other files hold now as
// they are now.
class IFoundFile : public IByteSource {
public:
    // Where its bytes lie on the volume, in file order; none for bytes kept in a record.
    virtual std::vector<TFoundExtent> Extents() const = 0;
};

// What opening a found file tells before a byte of it is read.
struct TFoundOpenReport {
    // Not Ok: nothing was opened (an error, or nothing to write), Message says why.
    TSaveOutcome Outcome = TSaveOutcome::Ok;
    std::string Message;
    int32_t SysErrno = 0;
    int64_t Position = -1;
    uint32_t RecordNumber = 0;
    std::u16string Name;  // the name its record gives; empty for a file found by its content

    // What a copy of it comes to, weighed in this order once the copy is done.
    std::string Damaged;     // its layout cannot be followed: nothing of it is read
    std::string Missing;     // part of it is described in records that are gone
    std::string Impossible;  // its runs cannot be a sound volume's
    bool Encrypted = false;
    bool Cut = false;        // found by its content, and it goes on past what was found
    // Some of its clusters are in use now: the share still free (-1: the bitmap cannot
    // tell) and the file holding them, when known.
    bool Overwritten = false;
    int32_t FreeShare = -1;
    std::u16string OverwrittenBy;
    TRecordDamage Damage = TRecordDamage::None;

    bool Opened() const { return Outcome == TSaveOutcome::Ok; }
};

// The report of a restore from what the opening told and how the copy went.
void ApplyOpenVerdicts(const TFoundOpenReport& open, TSaveReport& report);
// Copies an opened file into a new file of the folder and reports: the one way every
// found file is restored. beforeStep, when given, hears each block's offset.
TSaveReport SaveOpenedFile(IFoundFile* file, const TFoundOpenReport& open, IPlatform& platform, const std::string& folder,
                           int64_t sector, IRestoreProgress* progress, const TSaveOptions& options,
                           const std::function<void(uint64_t)>& beforeStep = {});

// Copies an opened file into out (a pipe, memory), named outName in errors, and reports
// as a restore would.
TSaveReport WriteOpenedFile(IFoundFile* file, const TFoundOpenReport& open, IOutputFile& out,
                            const std::string& outName, IRestoreProgress* progress = nullptr);

// A file found by its content: its extents read in order, through the device given or
// one it owns.
class TCarvedFile final : public IFoundFile {
public:
    TCarvedFile(IVolumeDevice& device, int64_t volumeOffset, std::vector<TFoundExtent> extents);
    TCarvedFile(std::unique_ptr<IVolumeDevice> device, int64_t volumeOffset, std::vector<TFoundExtent> extents);
    uint64_t Size() const override { return fSize; }
    TReadResult Read(uint64_t offset, uint8_t* buffer, size_t count) override;
    TExtent ExtentAt(uint64_t offset) override;
    std::vector<TFoundExtent> Extents() const override { return fExtents; }

private:
    // Of a byte of the file: where it lies in the volume (-1 past its end), and how many follow it there.
    int64_t Place(uint64_t offset, uint64_t& run) const;

    std::unique_ptr<IVolumeDevice> fOwned;
    IVolumeDevice& fDevice;
    int64_t fVolumeOffset;
    std::vector<TFoundExtent> fExtents;
    std::vector<uint64_t> fStarts;  // file offset of each extent
    uint64_t fSize = 0;
};

}  // namespace zr
