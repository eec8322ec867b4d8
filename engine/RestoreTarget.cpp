/*
 * Writes a restored file under a temporary name and gives it its real one at the end. A target is
 * used in order: Create makes the folders and the ".part" file, Write, Skip or Copy fill it, and
 * Commit closes and renames it. Destroying a target that was not named removes the temporary file.
 * Each step puts its failure into the shared report, which must outlive the target. The free
 * functions turn names from the volume into ones the target file system accepts.
 */
#include "RestoreTarget.h"

#include <algorithm>
#include <string_view>

#include "Folders.h"

namespace zr {

namespace {

constexpr size_t kCopyBlock = 32768;
constexpr size_t kMaxNameBytes = 255;
constexpr int kMaxNumberedNames = 10000;

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) return s;
    // s[n] is the first byte cut off; if it continues a character, the cut moves back to where
    // that character starts. A two-byte character cut at 1 leaves nothing.
    size_t n = max;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Windows opens these as devices, whatever extension follows ("CON.txt" is the console):
// the length of the device word a name starts with, 0 when it starts with none.
size_t DeviceNameLength(const std::u16string& name) {
    // The length leaves out blanks before the dot: "con .txt" gives 3.
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    for (auto& c : stem)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL" || stem == u"CONIN$" || stem == u"CONOUT$")
        return stem.size();
    // The digit runs from 1 to 9 and must end the stem, so "COM1.log" is a device and "COM10" is
    // not.
    const bool port = stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")) && stem[3] >= u'1' &&
                      stem[3] <= u'9';
    return port ? 4 : 0;
}

// The reason the user is given for a failed create, write or rename; a refused name can
// only come from a create or a rename.
TSaveOutcome FailureOutcome(const TSysError& error, TSaveOutcome other) {
    switch (error.Failure) {
        case TSysFailure::NoSpace: return TSaveOutcome::NoSpace;
        case TSysFailure::ReadOnly: return TSaveOutcome::ReadOnly;
        // While writing, a refused name makes no sense as a reason, so it is reported as a plain
        // write failure.
        case TSysFailure::NameRefused:
            return other == TSaveOutcome::WriteFailed ? other : TSaveOutcome::NameRefused;
        case TSysFailure::Exists:
        case TSysFailure::Other: break;
    }
    return other;
}

}  // namespace

std::string ShortenFileName(const std::string& name, size_t max) {
    if (name.size() <= max) return name;
    const size_t dot = name.rfind('.');
    const size_t ext = dot == std::string::npos ? 0 : name.size() - dot;
    // The extension is kept only if it leaves the stem more than half of max. 300 letters plus
    // ".txt" at 255 become 251 letters plus ".txt". A leading dot starts no extension, so
    // ".profile" is all stem.
    if (dot != std::string::npos && dot > 0 && ext <= 32 && ext < max / 2)
        return CutUtf8(name.substr(0, dot), max - ext) + name.substr(dot);
    return CutUtf8(name, max);
}

std::string OutputFileName(const std::u16string& name, int64_t sector, bool windowsRules) {
    // Stands in for a name that is empty, is a dot entry, or has nothing left after trimming:
    // sector 1234 gives "1234.frec".
    const std::string numbered = std::to_string(sector) + ".frec";
    if (name.empty() || name == u"." || name == u"..") return numbered;
    std::u16string safe = name;
    for (auto& c : safe)
        if (c == u'/' || c == 0 ||
            (windowsRules && (c < 0x20 || c == 0x7F || std::u16string_view(u"<>:\"\\|?*").find(c) != std::u16string_view::npos)))
            c = u'_';
    if (!windowsRules) return ShortenFileName(ToUtf8(safe), kMaxNameBytes);
    // The underscore goes behind the device word, "con.txt" becoming "con_.txt", and before
    // shortening, so that it counts towards the limit.
    if (const size_t device = DeviceNameLength(safe)) safe.insert(device, 1, u'_');
    // Windows drops trailing dots and blanks, which would give another name than the one asked for.
    std::string out = ShortenFileName(ToUtf8(safe), kMaxNameBytes);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out.empty() ? numbered : out;
}

std::string NumberedFileName(const std::string& name, int n, size_t max) {
    // The first try is the plain name; numbers start at 2.
    if (n <= 1) return ShortenFileName(name, max);
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    // The stem is cut to make room, never the number or extension: "a.txt" with n = 2 gives "a
    // (2).txt".
    const std::string suffix = " (" + std::to_string(n) + ")" + ext;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    // An extension that leaves the stem 8 bytes or fewer is dropped, or the stem would vanish. The
    // 8 bytes reserved hold the longest number in use, " (10000)".
    if (suffix.size() + 8 >= max) return CutUtf8(stem, max - 8) + " (" + std::to_string(n) + ")";
    return CutUtf8(stem, max - suffix.size()) + suffix;
}

std::string OutputFolderName(const std::u16string& name, bool windowsRules) {
    // "." and ".." would lead out of the folder they stand in.
    if (name.empty() || name == u"." || name == u"..") return std::string(std::max<size_t>(name.size(), 1), '_');
    // Sector 0 makes "0.frec" the sign that no usable character was left; a folder really called
    // that keeps its name.
    const std::string out = OutputFileName(name, 0, windowsRules);
    return out == "0.frec" && name != u"0.frec" ? "_" : out;  // nothing was left of it
}

TSaveOptions SaveOptionsFor(const std::u16string& folder, const std::u16string& originalPath, bool keepFolders) {
    TSaveOptions options;
    // The original path, when known, decides both name and folders. Otherwise Name stays empty,
    // and Create takes the name passed to it.
    if (!originalPath.empty()) {
        TPathParts parts = SplitOriginalPath(originalPath);
        options.Name = std::move(parts.Name);
        if (keepFolders) options.Folders = std::move(parts.Folders);
    } else if (keepFolders) {
        options.Folders = FolderParts(folder);
    }
    return options;
}

TRestoreTarget::TRestoreTarget(IPlatform& platform, std::string folder, const TSaveOptions& options,
                               TSaveReport& report)
    : fPlatform(platform), fFolder(std::move(folder)), fOptions(options), fReport(report) {
    const char sep = fPlatform.PathSeparator();
    // From here on fFolder ends with a separator, so names are simply appended to it.
    if (fFolder.empty() || fFolder.back() != sep) fFolder += sep;
}

// Also the clean-up for every early return: whatever Commit has not named is deleted, and the
// report's path is emptied because no file stands there.
TRestoreTarget::~TRestoreTarget() {
    if (fNamed || fTemporary.empty()) return;
    fOut.reset();  // closed first: Windows removes no open file
    fPlatform.RemoveFile(fTemporary);
    fReport.Path.clear();
}

void TRestoreTarget::Fail(TSaveOutcome outcome, const TSysError& error, std::string message) {
    fReport.Outcome = outcome;
    fReport.Message = std::move(message);
    fReport.SysErrno = error.Code;
    // The failure is on the output side, so there is no position on the volume to give.
    fReport.Position = -1;
    fReport.SystemText = error.Message;
}

void TRestoreTarget::WriteFailed() {
    // Needs fOut still open, as the reason comes from the file itself.
    const TSysError error = fOut->LastError();
    Fail(FailureOutcome(error, TSaveOutcome::WriteFailed), error, "cannot write " + fReport.Path + ": " + error.Message);
    AddToLog("Can't write output file \"" + fReport.Path + "\"");
    if (LogEnabled()) AddToLog("WriteFile() #" + std::to_string(error.Code) + " - " + error.Message);
}

// Each part is one safe name, so the folders stay below the target; a name the target
// refuses is tried again in its Windows form.
bool TRestoreTarget::MakeFolders() {
    const char sep = fPlatform.PathSeparator();
    TSysError error;
    for (const std::u16string& part : fOptions.Folders) {
        std::string name = OutputFolderName(part, fPlatform.WindowsNames());
        bool made = fPlatform.MakeFolder(fFolder + name, error);
        // The second try is made only if the Windows form differs; the same name would just be
        // refused again.
        if (!made && error.Failure == TSysFailure::NameRefused && name != OutputFolderName(part, true)) {
            name = OutputFolderName(part, true);
            made = fPlatform.MakeFolder(fFolder + name, error);
        }
        if (!made) {
            Fail(FailureOutcome(error, TSaveOutcome::CreateFailed), error,
                 "cannot create the folder " + fFolder + name + ": " + error.Message);
            fReport.SystemText.clear();
            return false;
        }
        // fFolder descends with each part, so the next folder and later the file are made inside
        // this one.
        fFolder += name + sep;
    }
    return true;
}

// ".name.ext.part", or ".name (n).ext.part" beside the leftovers of another restore.
bool TRestoreTarget::CreateTemporary(const std::string& base, TSysError& error) {
    // 255 - 6 = 249 bytes are left for the base, so the decorated name still fits the limit.
    constexpr size_t kDecoration = 6;  // the leading dot and ".part"
    for (int n = 1; n <= 100; ++n) {
        bool exists = false;
        const std::string path = fFolder + "." + NumberedFileName(base, n, kMaxNameBytes - kDecoration) + ".part";
        fOut = fPlatform.CreateNewFile(path, exists, error);
        if (fOut) {
            fTemporary = path;
            return true;
        }
        // Only a taken name is worth another number; any other error would repeat, and is left in
        // error for the caller.
        if (!exists) break;
    }
    return false;
}

bool TRestoreTarget::Create(const std::u16string& name, int64_t sector) {
    if (!MakeFolders()) return false;
    const std::u16string& wanted = fOptions.Name.empty() ? name : fOptions.Name;
    // Both forms are kept: the target's own rules are tried first, and the Windows form is the
    // fallback here and again in Commit.
    fFirstBase = OutputFileName(wanted, sector, fPlatform.WindowsNames());
    fWindowsBase = OutputFileName(wanted, sector, true);
    fBase = fFirstBase;
    TSysError error;
    if (!CreateTemporary(fBase, error) && error.Failure == TSysFailure::NameRefused && fBase != fWindowsBase) {
        fBase = fWindowsBase;
        CreateTemporary(fBase, error);
    }
    // Tests the file rather than a result, which covers both attempts; error then belongs to the
    // last one.
    if (!fOut) {
        AddToLog("Can't create output file \"" + fFolder + fBase + "\"");
        Fail(FailureOutcome(error, TSaveOutcome::CreateFailed), error,
             "cannot create " + fFolder + fBase + ": " + error.Message);
        return false;
    }
    fReport.Path = fFolder + fBase;  // what the messages name until the file has its name
    fReport.Outcome = TSaveOutcome::Ok;
    fReport.Message.clear();
    fReport.SysErrno = 0;
    fReport.Position = -1;
    return true;
}

bool TRestoreTarget::Write(const uint8_t* data, size_t count) {
    // An empty write succeeds without touching the file. Otherwise Create must have succeeded, as
    // fOut is used unchecked.
    if (count == 0 || fOut->Write(data, count)) return true;
    WriteFailed();
    return false;
}

bool TRestoreTarget::Skip(uint64_t count) {
    if (count == 0 || fOut->Skip(count)) return true;
    WriteFailed();
    return false;
}

bool TRestoreTarget::Copy(IByteSource& source, IRestoreProgress* progress,
                          const std::function<void(uint64_t offset)>& beforeStep) {
    // The callback lets a failed write be reported with this target's path and its file's last
    // error.
    return CopySource(source, *fOut, progress, beforeStep, fReport, [this] { WriteFailed(); });
}

// Returns true only when all bytes went through. Failed writes are left to writeFailed to report;
// read errors, early ends and stops are put into the report here.
bool CopySource(IByteSource& source, IOutputFile& out, IRestoreProgress* progress,
                const std::function<void(uint64_t offset)>& beforeStep, TSaveReport& report,
                const std::function<void()>& writeFailed) {
    const uint64_t size = source.Size();
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t at = 0;
    const auto failed = [&] {
        writeFailed();
        return false;
    };
    while (at < size) {
        if (beforeStep) beforeStep(at);
        const TExtent extent = source.ExtentAt(at);
        if (extent.Zeros && extent.Length > 0) {
            // Holes are skipped in the output instead of being read and written as zeros.
            if (!out.Skip(extent.Length)) return failed();
            at += extent.Length;
            continue;
        }
        // At least one byte is asked for even when the extent has no length, so that Read can give
        // the reason. An extent of 100000 bytes is taken in steps of 32768.
        const size_t want = size_t(std::clamp<uint64_t>(extent.Length, 1, kCopyBlock));
        const TReadResult read = source.Read(at, block.data(), want);
        // Written before the error is looked at, so the bytes that came with a failed read are
        // kept.
        if (read.Bytes > 0 && !out.Write(block.data(), read.Bytes)) return failed();
        at += read.Bytes;
        // No bytes and no error also ends the copy; at would not move and the loop would never
        // finish.
        if (read.Error || read.Bytes == 0) {
            // What was read so far stays.
            report.Outcome =
                read.Error.Kind == TErrorKind::ReadFailed ? TSaveOutcome::DataUnreadable : TSaveOutcome::DataDamaged;
            report.Message = read.Error ? read.Error.Message : "the data ends before its size";
            report.SysErrno = read.Error.SysErrno;
            report.Position = read.Error.Position;
            return false;
        }
        if (!progress) continue;
        progress->FileProgress(at, size);
        if (progress->StopRequested()) {
            report.Outcome = TSaveOutcome::Cancelled;
            report.Message = "the restore was stopped before the file was complete";
            return false;
        }
    }
    return true;
}

bool TRestoreTarget::Commit() {
    if (!fOut) return false;
    // A failed close counts only if the copy was whole until then; otherwise it would replace the
    // earlier, truer reason. It comes before the reset because WriteFailed asks fOut for its
    // error.
    if (!fOut->Close() && fReport.Whole()) WriteFailed();
    fOut.reset();
    if (SaveLeftNoFile(fReport.Outcome)) return false;  // the temporary file goes with the target
    // The first free name made from the one asked for; a name the target refuses is
    // tried once more in its Windows form.
    TSysError error;
    std::string path;
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        path = fFolder + NumberedFileName(fBase, n);
        // RenameNew reports a taken name as Exists, which leads to the next number: "a.txt", then
        // "a (2).txt".
        if (fPlatform.RenameNew(fTemporary, path, error)) {
            fNamed = true;
            fReport.Path = path;
            if (fBase != fFirstBase) fReport.Note = "saved as " + path.substr(fFolder.size());
            return true;
        }
        if (error.Failure == TSysFailure::Exists) continue;
        if (error.Failure != TSysFailure::NameRefused || fBase == fWindowsBase) break;
        fBase = fWindowsBase;
        // The loop's increment makes this 1, so the Windows form starts from its plain name. It
        // happens once at most, since fBase now equals fWindowsBase.
        n = 0;
    }
    AddToLog("Can't name output file \"" + path + "\"");
    // fNamed is still false, so the destructor removes the temporary file. If all 10000 names are
    // taken, the last Exists ends up here as CreateFailed.
    Fail(FailureOutcome(error, TSaveOutcome::CreateFailed), error, "cannot create " + path + ": " + error.Message);
    return false;
}

}  // namespace zr
