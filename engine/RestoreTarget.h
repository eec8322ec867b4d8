// Where a restored file goes: its folders below the target, a safe name, and a file that
// is written under a hidden temporary name and named only when whole, never replacing
// anything. It takes its bytes from any source: a record's stream, bytes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Found.h"
#include "Stream.h"
#include "VolumeIO.h"

namespace zr {

// A record's name as one file name in the target folder, at most 255 bytes of UTF-8 (a
// longer name loses the end of its stem, not its extension). An empty name, "." and ".."
// give sector + ".frec". By POSIX rules only "/" and NUL become "_"; by Windows' rules
// also control characters and <>:"\|?*, a device name (CON, NUL, COM1, ...) gets "_"
// after it (CON_.txt), and trailing dots and blanks are dropped.
std::string OutputFileName(const std::u16string& name, int64_t sector, bool windowsRules);
// "name.ext" -> "name (n).ext", the n-th choice when the first ones are taken, at most
// max bytes.
std::string NumberedFileName(const std::string& name, int n, size_t max = 255);
// A name cut to at most max bytes of UTF-8, the extension kept where it is short.
std::string ShortenFileName(const std::string& name, size_t max);
// One folder name made safe by the same rules; "." and ".." come out as "_" and "__".
std::string OutputFolderName(const std::u16string& name, bool windowsRules);

// Where a restore puts one file below the target folder.
struct TSaveOptions {
    std::vector<std::u16string> Folders;  // made below the target, outermost first
    std::u16string Name;                  // used instead of the file's own name when set
};
// What a row asks for: a Recycle Bin file's original name, and with keepFolders its
// folders (a Recycle Bin file's original ones, without the drive).
TSaveOptions SaveOptionsFor(const std::u16string& folder, const std::u16string& originalPath, bool keepFolders);

// The whole source into out, block by block of 32768 bytes (one read of the device each),
// holes skipped; after each block the progress is told and asked whether to stop. A
// failed read or a stop is put in the report; a failed write calls writeFailed.
// beforeStep, when given, hears the offset of each block or hole before it is copied.
bool CopySource(IByteSource& source, IOutputFile& out, IRestoreProgress* progress,
                const std::function<void(uint64_t offset)>& beforeStep, TSaveReport& report,
                const std::function<void()>& writeFailed);

// One file being restored into a target folder. Every failure goes into the report
// given at construction, with the reason the user is told; a file that is not
// committed is removed when the target goes, and the report then names no file.
class TRestoreTarget {
public:
    TRestoreTarget(IPlatform& platform, std::string folder, const TSaveOptions& options, TSaveReport& report);
    ~TRestoreTarget();
    TRestoreTarget(const TRestoreTarget&) = delete;
    TRestoreTarget& operator=(const TRestoreTarget&) = delete;

    // Makes the folders and the temporary file for a file to be named `name` (the
    // options' name when they give one; sector + ".frec" when empty). A name the
    // target refuses is tried again in its Windows form.
    bool Create(const std::u16string& name, int64_t sector);
    bool Write(const uint8_t* data, size_t count);
    bool Skip(uint64_t count);  // count zero bytes, as a hole
    // The whole source into the file, as CopySource copies it.
    bool Copy(IByteSource& source, IRestoreProgress* progress,
              const std::function<void(uint64_t offset)>& beforeStep = {});
    // Closes the file and, unless the report says it is to go (an error, a stop), gives
    // it the first free name made from the one asked for.
    bool Commit();

private:
    void Fail(TSaveOutcome outcome, const TSysError& error, std::string message);
    void WriteFailed();
    bool MakeFolders();
    bool CreateTemporary(const std::string& base, TSysError& error);

    IPlatform& fPlatform;
    std::string fFolder;  // ends in the separator
    TSaveOptions fOptions;
    TSaveReport& fReport;
    std::string fBase, fFirstBase, fWindowsBase;  // the file's name: as tried, first, Windows form
    std::string fTemporary;
    std::unique_ptr<IOutputFile> fOut;
    bool fNamed = false;
};

}  // namespace zr
