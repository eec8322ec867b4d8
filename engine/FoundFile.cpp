/*
 * Copies an already opened found file to an output and settles the single outcome its report
 * carries. Both save functions start the report, return early when opening gave nothing to copy,
 * move the bytes, and only then weigh what the opening had learned in ApplyOpenVerdicts. An
 * exception derived from std::exception ends as an Internal outcome in the report. TCarvedFile
 * joins separate byte ranges of a volume into one continuous file that can be read by offset.
 */
#include "FoundFile.h"

#include <algorithm>

#include "ReadAhead.h"

namespace zr {

namespace {

// Also clears SysErrno, so a caller that has a system error number must set it after this call.
void SetOutcome(TSaveReport& report, TSaveOutcome outcome, std::string message, int64_t position) {
    report.Outcome = outcome;
    report.Message = std::move(message);
    report.SysErrno = 0;
    report.Position = position;
}

}  // namespace

// The order of the steps is their precedence. Most replace only an Ok outcome, so an encrypted
// file whose clusters were also taken is reported as Encrypted. Missing pieces also replace
// DataDamaged, and a damaged record replaces any outcome. Call it only when a file was kept: a
// cancelled copy from a damaged record would otherwise become DamagedRecord.
void ApplyOpenVerdicts(const TFoundOpenReport& open, TSaveReport& report) {
    using O = TSaveOutcome;
    const int64_t at = open.Position;
    if (!open.Damaged.empty() && report.Whole()) SetOutcome(report, O::DataDamaged, open.Damaged, at);
    // Missing pieces were written as zeros, or ended the copy early.
    if (!open.Missing.empty() && (report.Whole() || report.Outcome == O::DataDamaged))
        SetOutcome(report, O::DataIncomplete, open.Missing, at);
    // What the runs gave was written, but some of those bytes are another file's or nobody's.
    if (!open.Impossible.empty() && report.Whole()) SetOutcome(report, O::DataDamaged, open.Impossible, at);
    if (report.Whole() && open.Encrypted)
        SetOutcome(report, O::Encrypted, "the file is encrypted; its data was written as stored", at);
    if (report.Whole()) {
        report.OverwrittenBy = open.OverwrittenBy;
        if (open.Overwritten) {
            const std::string owner = open.OverwrittenBy.empty() ? "another file" : ToUtf8(open.OverwrittenBy);
            SetOutcome(report, O::Overwritten,
                       open.FreeShare >= 0
                           ? "only " + std::to_string(open.FreeShare) + "% of its clusters were free; the rest now belong to " +
                                 owner + ", whose data was written in their place"
                           : "some of its clusters now belong to " + owner + ", whose data was written in their place",
                       at);
            AddToLog("Overwritten by " + owner);
        }
    }
    if (open.Cut && report.Whole())
        SetOutcome(report, O::DataIncomplete,
                   "only the start of the file was found: it goes on past what could be searched", at);
    if (open.Damage != TRecordDamage::None) {
        // Whatever else is true of the file, what its damaged record gave may be wrong.
        const std::string also = report.Message.empty() ? std::string() : "; " + report.Message;
        // The earlier message is already copied into the new text, because SetOutcome replaces it
        // and the user still needs the other reason.
        SetOutcome(report, O::DamagedRecord, RecordDamageText(open.Damage) + also, at);
    }
}

namespace {

// The report of a file about to be copied; false when opening it gave nothing to copy.
bool StartReport(const IFoundFile* file, const TFoundOpenReport& open, const std::u16string& name, TSaveReport& report) {
    report.RecordNumber = open.RecordNumber;
    report.Name = open.Name.empty() ? name : open.Name;
    if (open.Opened() && file) return true;
    SetOutcome(report, open.Opened() ? TSaveOutcome::Internal : open.Outcome, open.Message, open.Position);
    report.SysErrno = open.SysErrno;
    return false;
}

}  // namespace

TSaveReport WriteOpenedFile(IFoundFile* file, const TFoundOpenReport& open, IOutputFile& out,
                            const std::string& outName, IRestoreProgress* progress) {
    TSaveReport report;
    if (!StartReport(file, open, {}, report)) return report;
    // A new report starts as Internal, and most verdicts apply only to Ok.
    report.Outcome = TSaveOutcome::Ok;
    const auto writeFailed = [&] {
        const TSysError e = out.LastError();
        SetOutcome(report, TSaveOutcome::WriteFailed, "cannot write " + outName + ": " + e.Message, -1);
        report.SysErrno = e.Code;
        report.SystemText = e.Message;
    };
    try {
        // Data found damaged on opening is not copied; the output is still closed, and the
        // verdicts then give DataDamaged.
        if (open.Damaged.empty()) CopySource(*file, out, progress, {}, report, writeFailed);
        // A write error may show only on closing, so a failed close counts as WriteFailed. After
        // an earlier write failure the close is skipped here, which keeps the first error.
        if (report.Outcome != TSaveOutcome::WriteFailed && !out.Close()) writeFailed();
        if (!SaveLeftNoFile(report.Outcome)) ApplyOpenVerdicts(open, report);
    } catch (const std::exception& e) {
        SetOutcome(report, TSaveOutcome::Internal, e.what(), open.Position);
    }
    return report;
}

TSaveReport SaveOpenedFile(IFoundFile* file, const TFoundOpenReport& open, IPlatform& platform, const std::string& folder,
                           int64_t sector, IRestoreProgress* progress, const TSaveOptions& options,
                           const std::function<void(uint64_t)>& beforeStep) {
    TSaveReport report;
    if (!StartReport(file, open, options.Name, report)) return report;
    try {
        TRestoreTarget target(platform, folder, options, report);
        if (!target.Create(report.Name, sector)) return report;
        if (open.Damaged.empty()) target.Copy(*file, progress, beforeStep);
        if (!target.Commit()) return report;
        if (report.Whole()) AddToLog("File recovered " + report.Path);
        ApplyOpenVerdicts(open, report);
    } catch (const std::exception& e) {
        SetOutcome(report, TSaveOutcome::Internal, e.what(), open.Position);
    }
    return report;
}

// ---------------------------------------------------------------- carved file

TCarvedFile::TCarvedFile(IVolumeDevice& device, int64_t volumeOffset, std::vector<TFoundExtent> extents)
    : fDevice(device), fVolumeOffset(volumeOffset), fExtents(std::move(extents)) {
    // A negative length would wrap when made unsigned and spoil fSize. Removal comes before the
    // loop because fStarts[i] must describe fExtents[i].
    std::erase_if(fExtents, [](const TFoundExtent& e) { return e.Length <= 0 || e.Offset < 0; });
    for (const TFoundExtent& e : fExtents) {
        fStarts.push_back(fSize);
        fSize += uint64_t(e.Length);
    }
}

TCarvedFile::TCarvedFile(std::unique_ptr<IVolumeDevice> device, int64_t volumeOffset, std::vector<TFoundExtent> extents)
    : TCarvedFile(*device, volumeOffset, std::move(extents)) {
    // Moving the pointer leaves the device itself where it is, so the reference in fDevice stays
    // valid.
    fOwned = std::move(device);
}

// Turns an offset in the file into one in the volume and sets run to the bytes left in that
// extent; at or past the end it gives -1 and a run of 0.
int64_t TCarvedFile::Place(uint64_t offset, uint64_t& run) const {
    run = 0;
    if (offset >= fSize) return -1;
    // Finds the last extent starting at or before offset. Extents (4096, 1000) and (20480, 500)
    // have starts 0 and 1000, so offset 1200 falls in the second: in is 200, run is 300 and the
    // result is 20680.
    const size_t i = size_t(std::upper_bound(fStarts.begin(), fStarts.end(), offset) - fStarts.begin()) - 1;
    const uint64_t in = offset - fStarts[i];
    run = uint64_t(fExtents[i].Length) - in;
    return fExtents[i].Offset + int64_t(in);
}

// Each pass reads from one extent, so a request may cross several. Reading at or past the end
// gives no bytes and sets no error.
TReadResult TCarvedFile::Read(uint64_t offset, uint8_t* buffer, size_t count) {
    TReadResult result;
    while (result.Bytes < count && offset < fSize) {
        uint64_t run = 0;
        const int64_t at = Place(offset, run);
        const size_t n = size_t(std::min<uint64_t>(run, count - result.Bytes));
        if (n == 0 || at < 0) break;
        bool failed = false;
        // Extents count from the volume's start, so fVolumeOffset is added for the device; the
        // error positions below leave it out.
        const size_t got = ReadSpan(fDevice, fVolumeOffset + at, buffer + result.Bytes, n, failed);
        result.Bytes += got;
        offset += got;
        // Bytes read before the stop still count in the result. The failed flag tells a device
        // error from data that simply ended early.
        if (got < n) {
            const TSysError e = fDevice.LastError();
            result.Error = failed ? TEngineError{TErrorKind::ReadFailed, e.Code, at + int64_t(got),
                                                 "the volume cannot be read: " + e.Message}
                                  : TEngineError{TErrorKind::DataDamaged, 0, at + int64_t(got),
                                                 "the file reaches past the volume's end"};
            break;
        }
    }
    return result;
}

TExtent TCarvedFile::ExtentAt(uint64_t offset) {
    uint64_t run = 0;
    Place(offset, run);
    return {run, false};
}

}  // namespace zr
