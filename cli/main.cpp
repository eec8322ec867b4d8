// zaruredovezu-cli: scan NTFS volumes for deleted files and restore them, for scripts.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Console.h"
#include "DeviceAccess.h"
#include "DefaultPlatform.h"
#include "Drives.h"
#include "Partitions.h"
#include "RegistryRules.h"
#include "TypeRegistry.h"
#include "awMachMask.h"
#include "Volume.h"

using namespace zr;

namespace {

// Why nobody can be asked for a device this user may not read; empty when UDisks2 is
// asked, or when asking was refused with --no-udisks.
std::string gNoOpenerWhy;

// Printed as it stands by ParseArgs for --help. The limits it describes are enforced in ParseArgs,
// and the exit statuses come from the return values of Scan, Restore and Cat, so a change to one
// of these needs its counterpart here.
const char* kUsage =
    "Usage:\n"
    "  zaruredovezu-cli scan VOLUME... [--mask MASK] [--partition N | --offset BYTES]\n"
    "                   [--deep [--kinds LIST] [--small-pictures]] [--json]\n"
    "  zaruredovezu-cli restore VOLUME --to DIR (--sector S... | --all) [--mask MASK]\n"
    "                   [--keep-folders] [--partition N | --offset BYTES]\n"
    "                   [--deep [--kinds LIST] [--small-pictures]] [--json]\n"
    "  zaruredovezu-cli cat VOLUME --sector S [--deep] [--partition N | --offset BYTES]\n"
    "  zaruredovezu-cli drives [--json]\n"
    "  zaruredovezu-cli types EXT... [--json]\n"
    "\n"
    "Finds deleted files on NTFS volumes and copies their data out; with --deep also\n"
    "files found by their content, on any volume.\n"
    "VOLUME is a block device (/dev/sdb1), a drive (C:) or an image file. The volume is\n"
    "only read; a whole-disk image stands for each NTFS partition of its table, listed as\n"
    "\"disk.img #N\". drives lists the drives of this computer; types shows the type names\n"
    "and icon sources this computer has for file extensions (.txt).\n"
    "\n"
    "Options:\n"
    "  --mask MASK      file-name masks, e.g. \"*.doc;*.xls\", or \"*.jpg|~*\" to exclude\n"
    "                   names after \"|\" (default: every name)\n"
    "  --partition N    only partition #N of a whole-disk image (as listed: disk.img #N)\n"
    "  --offset BYTES   the volume starts at this byte offset inside the file (an image\n"
    "                   whose partition table is gone)\n"
    "  --deep           after the deleted file records, search the volume's free space\n"
    "                   for files by their content (pictures, documents, ...); a volume\n"
    "                   that is not NTFS (FAT, exFAT, formatted, a whole disk without\n"
    "                   NTFS partitions) is searched whole\n"
    "  --kinds LIST     with --deep, only these kinds, e.g. \"pictures,documents\": pictures,\n"
    "                   documents, media, archives, databases (default: all)\n"
    "  --small-pictures with --deep, list thumbnails and icons too (pictures smaller than\n"
    "                   160x160, left out by default)\n"
    "  --json           one JSON object per line\n"
    "  --to DIR         folder the restored files are written into (created if missing;\n"
    "                   not on VOLUME); existing files there are never replaced\n"
    "  --sector S...    restore the files at these sectors (as listed by scan; of a\n"
    "                   whole-disk image with several NTFS partitions, with --partition)\n"
    "  --all            restore every deleted file the scan finds (after --mask)\n"
    "  --keep-folders   recreate each file's folders under DIR (a Recycle Bin file's\n"
    "                   original ones)\n"
    "  --verbose        print the engine's diagnostic lines on stderr\n"
    "  --udisks         ask UDisks2 (polkit asks for a password) to read a device this user\n"
    "                   may not open; the default when stdin is a terminal\n"
    "  --no-udisks      never ask; a device this user may not open fails\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 success, 1 a volume failed or a file was not restored whole,\n"
    "2 bad arguments or DIR on VOLUME, 130 Ctrl-C (143 SIGTERM) stopped the restore\n"
    "(or a --deep scan).\n";

// What ParseArgs made of the command line. Fields are checked against each other before they are
// returned, so the commands rely on it: restore and cat have exactly one volume, cat exactly one
// sector, and restore has either sectors or all, not both.
struct Options {
    std::string command;
    // For the types command these are file extensions, not volumes: ParseArgs puts every argument
    // that is not an option here.
    std::vector<std::string> volumes;
    std::u16string mask;  // empty: every name
    int64_t offset = 0;
    // Kept apart from offset because --offset 0 is a choice of its own: it keeps OpenTargets from
    // looking for a partition table.
    bool offsetGiven = false;
    int partition = 0;  // 0: every NTFS partition of a whole-disk image
    bool json = false;
    bool all = false;
    bool verbose = false;
    bool keepFolders = false;
    int udisks = -1;  // -1: when stdin is a terminal
    std::string to;
    std::vector<int64_t> sectors;
    bool deep = false;
    bool kindsGiven = false;
    TDeepOptions deepOptions;
};

// Must not return: ParseInt's callers, ParseKinds and the value lambda in ParseArgs go on after it
// as if the input were good.
[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "zaruredovezu-cli: %s\nTry 'zaruredovezu-cli --help'.\n", message.c_str());
    std::exit(2);
}

// Reads a whole text as one number. Base 0 accepts prefixes, so 0x10 is 16 and 010 is 8. On
// failure value keeps what it held.
bool ParseInt(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // errno catches a number too large for long long; *end catches text left over, as the x in
    // "12x".
    if (errno || *end) return false;
    value = v;
    return true;
}

// "pictures,documents": the kinds a search by content lists.
std::array<bool, 5> ParseKinds(const std::string& list) {
    // All kinds start unchosen, so the list replaces the default of every kind instead of adding
    // to it. Naming a kind twice changes nothing.
    std::array<bool, 5> kinds{};
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        // For "pictures,media" the first comma is at 8, giving substr(0, 8), and the next name
        // starts at 9. There no comma follows, and npos as the count takes the rest of the text.
        const std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
        const auto kind = KindByName(name);
        if (!kind)
            UsageError("--kinds takes a comma list of pictures, documents, media, archives and databases, not '" +
                       name + "'");
        kinds[size_t(*kind)] = true;
        if (comma == std::string::npos) return kinds;
        start = comma + 1;
    }
}

// Works in three passes: help and version anywhere on the line, then the command and its options
// in order, then the rules between options. It returns only a consistent set; anything else ends
// the process in UsageError with status 2.
Options ParseArgs(std::vector<std::string> args) {
    Options o;
    // The first argument is the program's own name; after this args[0] is the command.
    if (!args.empty()) args.erase(args.begin());
    // Looked for before anything is checked, so that --help works with a missing or unknown
    // command and beside wrong options.
    for (const auto& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("zaruredovezu-cli %s\n", ZR_VERSION);
            std::exit(0);
        }
    if (args.empty()) UsageError("missing command (scan, restore, cat, drives or types)");
    o.command = args[0];
    if (o.command != "scan" && o.command != "restore" && o.command != "cat" && o.command != "drives" &&
        o.command != "types")
        UsageError("unknown command '" + o.command + "'");
    for (size_t i = 1; i < args.size(); ++i) {
        // Stays bound to the option itself when value() moves i on to the argument after it.
        const std::string& a = args[i];
        // Takes the next argument as the option's value and steps over it, so the loop does not
        // see it again. The returned reference points into args, which is not changed from here
        // on.
        auto value = [&](const char* name) -> const std::string& {
            if (i + 1 >= args.size()) UsageError(std::string(name) + " needs a value");
            return args[++i];
        };
        if (a == "--mask") {
            o.mask = FromUtf8(value("--mask"));
        } else if (a == "--offset") {
            if (!ParseInt(value("--offset"), o.offset) || o.offset < 0) UsageError("--offset needs a byte count");
            o.offsetGiven = true;
        } else if (a == "--partition") {
            int64_t n;
            // The upper limit also makes the narrowing to int below lossless.
            if (!ParseInt(value("--partition"), n) || n < 1 || n > 1024) UsageError("--partition needs a partition number");
            o.partition = int(n);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--udisks" || a == "--no-udisks") {
            // Leaves the -1 of "not said" for 1 or 0. When both options are given, the later one
            // wins.
            o.udisks = a == "--udisks";
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--keep-folders") {
            o.keepFolders = true;
        } else if (a == "--deep") {
            o.deep = true;
        } else if (a == "--kinds") {
            o.deepOptions.Kinds = ParseKinds(value("--kinds"));
            o.kindsGiven = true;
        } else if (a == "--small-pictures") {
            o.deepOptions.SmallPictures = true;
        } else if (a == "--to") {
            o.to = value("--to");
        } else if (a == "--sector") {
            int64_t s;
            if (!ParseInt(value("--sector"), s) || s < 0) UsageError("--sector needs sector numbers");
            o.sectors.push_back(s);
            // Takes every number that follows: in "--sector 100 200 disk.img" it keeps 100 and 200
            // and stops at disk.img, which the next round takes as the volume. An image whose name
            // is a plain number must therefore stand before --sector. The option can also be
            // repeated, and adds to the same list.
            while (i + 1 < args.size() && ParseInt(args[i + 1], s) && s >= 0) {
                o.sectors.push_back(s);
                ++i;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            UsageError("unknown option '" + a + "'");
        } else {
            o.volumes.push_back(a);
        }
    }
    // Collects the options that choose or restore files of a volume. drives and types read no
    // volume, so such an option there is reported instead of silently doing nothing.
    const bool onlyJson = o.to.empty() && !o.all && o.sectors.empty() && o.mask.empty() && !o.offsetGiven &&
                          !o.partition && !o.keepFolders && !o.deep && !o.kindsGiven &&
                          !o.deepOptions.SmallPictures;
    if (o.command == "drives") {
        if (!o.volumes.empty() || !onlyJson) UsageError("drives takes no VOLUME and no option but --json");
        // Returns before the checks below, which would ask for a VOLUME.
        return o;
    }
    if (o.command == "types") {
        if (o.volumes.empty() || !onlyJson) UsageError("types takes extensions (.txt) and no option but --json");
        return o;
    }
    if (o.volumes.empty()) UsageError("no VOLUME given");
    if ((o.kindsGiven || o.deepOptions.SmallPictures) && !o.deep)
        UsageError("--kinds and --small-pictures go with --deep");
    if (o.offsetGiven && o.partition) UsageError("--partition and --offset both say where the volume starts: give one");
    if (o.command == "cat") {
        // The counts are checked here because Cat reads volumes.front() and sectors.front()
        // without looking.
        if (o.volumes.size() != 1) UsageError("cat takes exactly one VOLUME");
        if (o.sectors.size() != 1) UsageError("cat needs --sector S: one file");
        if (!o.to.empty() || o.all || o.keepFolders || o.json || !o.mask.empty())
            UsageError("cat writes one file to standard output: no --to, --all, --keep-folders, --json or --mask");
        return o;
    }
    if (o.command == "restore") {
        if (o.volumes.size() != 1) UsageError("restore takes exactly one VOLUME");
        if (o.to.empty()) UsageError("restore needs --to DIR");
        // Both sides are true when --all and sectors are given together, and both false when
        // neither is; the two cases are refused by one comparison. Restore depends on it: with
        // both, a file could be chosen twice.
        if (o.all == !o.sectors.empty()) UsageError("restore needs either --sector S... or --all");
    } else if (!o.to.empty() || o.all || !o.sectors.empty() || o.keepFolders) {
        UsageError("--to, --sector, --all and --keep-folders belong to restore");
    }
    return o;
}

// Appends s as a quoted JSON string. Characters that need no escape are copied in runs, not one by
// one: for a"b the quote at index 1 first flushes the run "a", then adds its escape, and the run
// restarts at 2, so the final append adds "b". Bytes from 0x80 up pass unchanged, which keeps
// UTF-8 text as UTF-8.
void AppendJson(std::string& out, std::string_view s) {
    out += '"';
    size_t run = 0;  // start of the pending run of characters that need no escape
    for (size_t i = 0; i < s.size(); ++i) {
        // As a plain char, a byte of a UTF-8 sequence could be negative and compare as less than
        // 0x20.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
    // The run after the last escape, or the whole text when nothing needed one.
    out.append(s.substr(run));
    out += '"';
}

std::string JsonString(std::string_view s) {
    std::string out;
    AppendJson(out, s);
    return out;
}

// Text from a volume as the plain output prints it: control characters escaped, so that
// a name cannot split a row or reach the terminal as a command (JSON escapes its own).
std::string Plain(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(s[i + 1]) >= 0x80;
        // Bytes of longer UTF-8 sequences pass here one at a time; only C2 followed by 80..9F is
        // held back, so a letter such as C2 B5 is printed as it is.
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += char(c);
            continue;
        }
        char buf[8];
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c1) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[++i])), out += buf;
        else std::snprintf(buf, sizeof buf, "\\x%02x", c), out += buf;
    }
    return out;
}

// Size in the largest unit that leaves a value of at least 1, in steps of 1024: 1023 gives "1023
// B", 1536 gives "1.5 KB". A negative size gives "-".
std::string SizeText(int64_t bytes) {
    if (bytes < 0) return "-";
    const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    size_t unit = 0;
    // Stops at the last unit, so a larger value stays in PB and the index stays inside the array.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Bytes are whole, so only the larger units show a decimal.
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

// "0:42", "1:05:00".
std::string DurationText(double seconds) {
    // Rounds to the nearest second. The upper limit, 100000 hours, is applied before the cast: a
    // very slow rate can give an estimate too large for long long, and converting that would be
    // undefined.
    const long long s = seconds < 0 ? 0 : seconds > 3.6e8 ? 360000000LL : static_cast<long long>(seconds + 0.5);
    char text[32];
    // 3900 seconds give 1, 3900 / 60 % 60 = 5 and 0, printed as "1:05:00"; below an hour the hour
    // is left out.
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Prints rows as the scanner finds them, and a progress bar when stderr is a terminal.
class CliSink final : public IResultsSink, public IRestoreProgress {
public:
    CliSink(std::string volume, bool json, bool print, bool progress)
        : fVolume(std::move(volume)), fVolumeJson(JsonString(fVolume)), fJson(json), fPrint(print), fProgress(progress) {}
    // Takes the bar off the terminal on every way out of the owner, early returns included.
    ~CliSink() override { ClearProgress(); }

    // Filled only while KeepRows is set; Restore moves the rows out once its scans are done.
    std::vector<TFoundFile> Rows;
    bool KeepRows = false;
    // The scan Ctrl-C stops, where interrupts are caught (--deep): a search by content
    // can take hours, and the rows printed so far stay whole.
    TScanControl* Control = nullptr;
    // The figures of the latest progress call. ReportDeep reads them after the search for its
    // summary line, so they are stored even when no progress is shown.
    double SearchSeconds = 0;
    int64_t SearchTotal = 0;

    // The row is built in fLine and written with one call. The bar goes first, because stdout and
    // stderr may be the same terminal and the row would otherwise start in the middle of it.
    void AddFoundFile(const TFoundFile& f) override {
        if (KeepRows) Rows.push_back(f);
        if (!fPrint) return;
        ClearProgress();
        // Emptied rather than made anew, so that its storage can serve for row after row.
        fLine.clear();
        if (fJson) JsonRow(f);
        else TextRow(f);
        std::fwrite(fLine.data(), 1, fLine.size(), stdout);
    }
    // Only remembers the value; the next status text draws it. The engine's progress calls are
    // also where the sink notices an interrupt and passes it on to the scan.
    void SetProgress(int percent) override {
        StopOnInterrupt();
        fPercent = percent;
    }
    void SetTaskbarProgress() override {}
    void SetStatusLine(const std::u16string& text) override {
        StopOnInterrupt();
        if (fProgress) Show(ToUtf8(text));
    }
    void SetFoundCounter(const std::u16string&) override {}
    // Example: 3 GB searched of 12 GB in 60 seconds is 25%, a rate of 51.2 MB/s, and 9 GB still to
    // go at that rate take 180 seconds, so the text ends in "51 MB/s, 3:00 left".
    void SetSearchProgress(int64_t searched, int64_t total, double seconds) override {
        StopOnInterrupt();
        SearchSeconds = seconds;
        SearchTotal = total;
        if (!fProgress) return;
        // The clamp holds the share within 0 to 100, and an empty range counts as done instead of
        // dividing by zero.
        fPercent = total > 0 ? int(std::clamp<int64_t>(searched, 0, total) * 100 / total) : 100;
        // Short enough for 80 columns with the bar.
        std::string text = "by content: " + SizeText(searched) + " of " + SizeText(total);
        // In the first second the rate would swing widely, and with nothing searched it would be
        // zero and the division below would have no finite result.
        if (seconds >= 1 && searched > 0) {
            const double rate = double(searched) / seconds;
            char buf[48];
            // The shift binds tighter than the comparison: the limit is 10 MB/s, under which one
            // decimal is shown.
            std::snprintf(buf, sizeof buf, rate < 10 << 20 ? ", %.1f MB/s, " : ", %.0f MB/s, ", rate / (1 << 20));
            text += buf + DurationText(double(std::max<int64_t>(total - searched, 0)) / rate) + " left";
        }
        Show(text);
    }
    // A restore: the file's share on the progress line, a few times a second.
    void FileProgress(uint64_t written, uint64_t size) override {
        if (!fProgress) return;
        const auto now = std::chrono::steady_clock::now();
        // Drawing on every call would spend time on the terminal that the copying needs. A skipped
        // report is not made up for, so the last figure shown may be short of the end; the caller
        // clears the line after each file anyway.
        if (now - fLastShown < std::chrono::milliseconds(100)) return;
        fLastShown = now;
        fPercent = size ? int(written * 100 / size) : 100;
        // The name goes through Plain since this line is written to a terminal. Shifting by 20
        // turns bytes into whole MB, rounded down.
        Show(Plain(CurrentName) + "  " + std::to_string(written >> 20) + " of " + std::to_string(size >> 20) + " MB");
    }
    // How a restore learns of Ctrl-C: the engine asks while it writes a file, and Restore then
    // sees the outcome Cancelled.
    bool StopRequested() override { return Interrupted() != 0; }
    std::string CurrentName;  // of the file being restored

    void ClearProgress() {
        // Does nothing unless a bar is on the screen, so it can be called freely and writes
        // nothing to a redirected stderr.
        if (!fShown) return;
        std::fprintf(stderr, "\r%*s\r", std::max(20, TerminalColumns() - 1), "");
        fShown = false;
    }

private:
    void StopOnInterrupt() {
        // Control is null in the sink used while files are written, where StopRequested does this
        // work. Inside this class the name hides the global StopOnInterrupt that takes a pointer.
        if (Control && Interrupted()) Control->isStop = true;
    }
    // Redraws the one progress line in place. The carriage return goes back to its start, and
    // padding to the full width covers what a longer text left behind.
    void Show(const std::string& text) {
        // One column less than the terminal has, since a full line could wrap and the next
        // carriage return would then reach only its last part. ClearProgress uses the same width.
        const int width = std::max(20, TerminalColumns() - 1);
        const int barWidth = 20;
        // At 45 percent this is 9 marks, which the resize fills up with 11 blanks.
        std::string bar(size_t(barWidth * std::clamp(fPercent, 0, 100) / 100), '#');
        bar.resize(barWidth, ' ');
        std::string line = "[" + bar + "] " + std::to_string(fPercent) + "% " + text;
        if (int(line.size()) > width) line.resize(size_t(width));
        // Rows still in the stdout buffer come out first; otherwise they could appear later, on
        // top of the bar.
        std::fflush(stdout);
        std::fprintf(stderr, "\r%-*s", width, line.c_str());
        fShown = true;
    }
    // A file found by its content has no record and no deletion time: where its bytes
    // start, the time it keeps of itself, and how whole its format proved it.
    void JsonRow(const TFoundFile& f) {
        const bool carved = f.Key.Source == TFoundSource::Carved;
        std::string& line = fLine;
        line += "{\"volume\":";
        line += fVolumeJson;
        line += ",\"source\":\"";
        line += FoundSourceText(f.Key.Source);
        line += '"';
        // The keys vary by source: record, deleted and attr belong to file records, offset and
        // time to carved files. A reader of the output has to look at source before expecting
        // them.
        if (!carved) line += ",\"record\":" + std::to_string(f.RecordNumber);
        line += ",\"sector\":" + std::to_string(f.Sector);
        if (carved) line += ",\"offset\":" + std::to_string(f.Key.Offset());
        line += ",\"name\":";
        AppendJson(line, ToUtf8(f.FileName));
        line += ",\"size\":" + std::to_string(f.Size);
        line += carved ? ",\"time\":" : ",\"deleted\":";
        if (f.HasDeletedTime) AppendJson(line, FileTimeToIso8601(f.DeletedTime));
        else line += "null";
        if (!carved) {
            line += ",\"attr\":";
            AppendJson(line, ToUtf8(f.AttrText));
        }
        line += ",\"ext\":";
        AppendJson(line, ToUtf8(f.Extension));
        line += ",\"recoverable\":";
        // A negative share means it is not known, written as null and not as a number.
        line += f.Recoverable >= 0 ? std::to_string(f.Recoverable) : "null";
        // This key, like original, reason and name_lost, is left out when there is nothing to say.
        if (!f.OverwrittenBy.empty()) {
            line += ",\"overwritten_by\":";
            AppendJson(line, ToUtf8(f.OverwrittenBy));
        }
        line += ",\"folder\":";
        AppendJson(line, ToUtf8(f.Folder));
        if (!f.OriginalPath.empty()) {
            line += ",\"original\":";
            AppendJson(line, ToUtf8(f.OriginalPath));
        }
        if (f.Damage != TRecordDamage::None) {
            line += ",\"status\":\"damaged\",\"reason\":";
            AppendJson(line, RecordDamageText(f.Damage));
        }
        if (carved) {
            line += ",\"status\":";
            AppendJson(line, CarvedStateText(f.Carved));
            if (!f.CarvedReason.empty()) {
                line += ",\"reason\":";
                AppendJson(line, f.CarvedReason);
            }
        }
        if (f.NameLost) line += ",\"name_lost\":true";
        line += "}\n";
    }
    // One row in columns of fixed least width, followed by remarks in parentheses. Whatever comes
    // from the volume as a name or path goes through Plain, so that a row stays one line.
    void TextRow(const TFoundFile& f) {
        std::string& line = fLine;
        const bool carved = f.Key.Source == TFoundSource::Carved;
        char head[64];
        if (carved) std::snprintf(head, sizeof head, "%8s %12lld  ", "-", static_cast<long long>(f.Sector));
        else std::snprintf(head, sizeof head, "%8u %12lld  ", f.RecordNumber, static_cast<long long>(f.Sector));
        line += head;
        std::string date = ToUtf8(f.DateText);
        // Pads a short or empty date to 19 characters and leaves a longer one whole; a plain
        // resize(19) would cut it. The attributes below are padded to 10 the same way.
        date.resize(std::max<size_t>(date.size(), 19), ' ');
        line += date;
        std::snprintf(head, sizeof head, " %14lld  ", static_cast<long long>(f.Size));
        line += head;
        if (f.Recoverable >= 0) std::snprintf(head, sizeof head, "%3d%%  ", f.Recoverable);
        else std::snprintf(head, sizeof head, "   ?  ");
        line += head;
        std::string attr = ToUtf8(f.AttrText);
        attr.resize(std::max<size_t>(attr.size(), 10), ' ');
        line += attr + " " + Plain(ToUtf8(f.Folder));
        // An empty folder leaves the blank of the column at the end, so a slash is added; a folder
        // that ends in a slash does not get a second one.
        if (line.back() != '/') line += '/';
        line += Plain(ToUtf8(f.FileName));
        if (!f.OriginalPath.empty()) line += "  (from the Recycle Bin: " + Plain(ToUtf8(f.OriginalPath)) + ")";
        if (!f.OverwrittenBy.empty()) line += "  (overwritten by " + Plain(ToUtf8(f.OverwrittenBy)) + ")";
        if (f.Damage != TRecordDamage::None) line += std::string("  (damaged: ") + RecordDamageText(f.Damage) + ")";
        if (f.NameLost) line += "  (name lost)";
        if (carved && f.Carved == TCarvedState::Incomplete)
            line += "  (incomplete: " + Plain(f.CarvedReason.empty() ? "cut short" : f.CarvedReason) + ")";
        line += "\n";
    }

    std::string fVolume;
    // Must stay declared after fVolume: members are initialized in the order of declaration, and
    // this one is made from fVolume after the parameter was moved away.
    std::string fVolumeJson;  // escaped once, not per row
    std::string fLine;
    bool fJson, fPrint, fProgress;
    int fPercent = 0;
    bool fShown = false;
    std::chrono::steady_clock::time_point fLastShown{};
};

// Tells why a volume failed and what can be tried next. A refused permission adds why nobody could
// be asked for it, when gNoOpenerWhy says so. The advice to use --deep is left out after a failure
// to open or read, where a search by content would meet the same obstacle.
void ReportLoadFailure(const std::string& volume, const TEngineError& error) {
    std::fprintf(stderr, "zaruredovezu-cli: %s: cannot load the volume: %s\n", volume.c_str(), error.Message.c_str());
    if (error.Kind == TErrorKind::OpenFailed && !gNoOpenerWhy.empty() &&
        (error.SysErrno == EACCES || error.SysErrno == EPERM))
        std::fprintf(stderr, "  Permission could not be asked for: %s.\n", gNoOpenerWhy.c_str());
    if (error.Kind == TErrorKind::OpenFailed) std::fputs(DeviceAccessHint(error.SysErrno).c_str(), stderr);
    // What has no file records left to read may still hold files.
    if (error.Kind == TErrorKind::NotNtfs)
        std::fprintf(stderr, "  %s is not NTFS; --deep searches it for files by their content.\n", volume.c_str());
    else if (error.Kind != TErrorKind::OpenFailed && error.Kind != TErrorKind::ReadFailed)
        std::fputs("  --deep searches it for files by their content, without its file records.\n", stderr);
}

// One volume to scan: a VOLUME, or one NTFS partition of a whole-disk image.
struct Target {
    std::string caption;  // as rows name it: "disk.img", or "disk.img #2" for a partition
    bool partition = false;
    std::unique_ptr<TVolume> volume;
    // False only after SearchWhole took the target on. Its volume then has no file records to
    // read, so callers check this before ScanRecords.
    bool loaded = true;  // as NTFS; else only --deep searches it, whole
};

// Loads a volume as the scan controller does for a drive; false (reported) on failure.
bool Load(TVolume& volume, const std::string& caption, TEngineError* failure = nullptr) {
    const TEngineError error = volume.Load();
    const TMFTClass& mft = volume.Ntfs();
    if (error) {
        // A caller that passes failure decides what to report. OpenTargets needs this: a
        // whole-disk image fails here first, and that is no error when its partitions can be read.
        if (failure) *failure = error;
        else ReportLoadFailure(caption, error);
        return false;
    }
    // The volume counts as loaded when a backup copy was used; these notes only tell the user that
    // it is damaged.
    if (mft.UsedBackupBootSector())
        std::fprintf(stderr, "zaruredovezu-cli: %s: the first sector is damaged: using the backup boot sector\n",
                     caption.c_str());
    if (mft.UsedMftMirror())
        std::fprintf(stderr, "zaruredovezu-cli: %s: the MFT's first record is damaged: using its copy in the MFT mirror\n",
                     caption.c_str());
    return true;
}

// A volume that could not be loaded as NTFS: with --deep it is searched whole by content
// (what is opened at all can be); false (reported) when it is left out.
bool SearchWhole(Target& t, const Options& o, const TEngineError& error) {
    // Without --deep there is nothing else to try, and a device that cannot be opened cannot be
    // searched either.
    if (!o.deep || error.Kind == TErrorKind::OpenFailed) {
        ReportLoadFailure(t.caption, error);
        return false;
    }
    // From here on the target is searched by content only.
    t.loaded = false;
    if (error.Kind == TErrorKind::NotNtfs)
        std::fprintf(stderr, "zaruredovezu-cli: %s: not NTFS: searching all of it for files by their content\n",
                     t.caption.c_str());
    else
        std::fprintf(stderr,
                     "zaruredovezu-cli: %s: cannot load the volume: %s; searching all of it for files by their content\n",
                     t.caption.c_str(), error.Message.c_str());
    return true;
}

bool Open(Target& t, const Options& o) {
    TEngineError error;
    // SearchWhole runs only when Load fails, and it is the one that reports the error, so each
    // failure is told once.
    return Load(*t.volume, t.caption, &error) || SearchWhole(t, o, error);
}

// "a", "a and b", "a, b and c".
std::string Enumeration(const std::vector<std::string>& items) {
    std::string list;
    // The last item is joined with " and ", those between with ", ". An empty list gives an empty
    // text.
    for (size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return list;
}

// The volumes a VOLUME stands for, as the drive window lists an image: the volume at its
// start, else each NTFS partition of its table (only #N with --partition). Each is
// loaded; what cannot be is reported and left out, but for --deep, which searches it
// whole (a whole disk without NTFS partitions as one volume).
std::vector<Target> OpenTargets(const Options& o, const std::string& volume) {
    std::vector<Target> targets;
    if (!o.partition) {
        // The offset is 0 unless --offset was given, so this tries the start of the device or
        // image.
        Target whole{volume, false, std::make_unique<TVolume>(volume, o.offset, DefaultPlatform())};
        TEngineError error;
        if (Load(*whole.volume, volume, &error)) {
            targets.push_back(std::move(whole));
            return targets;
        }
        // With --offset the user has already said where the volume starts, so no table is looked
        // for. Otherwise the failure of the whole is not reported yet: a disk image normally does
        // not start with a volume.
        const auto parts = o.offsetGiven ? std::vector<TPartition>{} : FindNtfsPartitions(volume, DefaultPlatform());
        if (parts.empty()) {
            // No partition explains the failure, so the first error stands: it is reported, or
            // with --deep the volume object already opened is searched from its start.
            if (SearchWhole(whole, o, error)) targets.push_back(std::move(whole));
            return targets;
        }
        // Once partitions are found they replace the whole, which is dropped. One that cannot be
        // opened does not stop the others.
        for (const TPartition& p : parts) {
            Target t{volume + " #" + std::to_string(p.Number), true,
                     std::make_unique<TVolume>(volume, p.Offset, DefaultPlatform())};
            if (Open(t, o)) targets.push_back(std::move(t));
        }
        return targets;
    }
    const auto parts = FindNtfsPartitions(volume, DefaultPlatform());
    for (const TPartition& p : parts) {
        // Compared by the partition's number and not by its place in the list, which holds only
        // NTFS partitions: the first one found may well be #2.
        if (p.Number != o.partition) continue;
        Target t{volume + " #" + std::to_string(p.Number), true,
                 std::make_unique<TVolume>(volume, p.Offset, DefaultPlatform())};
        if (Open(t, o)) targets.push_back(std::move(t));
        // Returns even when Open failed, with an empty list: the partition exists, so the message
        // below would be wrong, and the failure has been reported.
        return targets;
    }
    // No partition has that number; the message lists those that could have been named.
    std::vector<std::string> numbers;
    for (const TPartition& p : parts) numbers.push_back("#" + std::to_string(p.Number));
    std::fprintf(stderr, "zaruredovezu-cli: %s: no NTFS partition #%d%s%s\n", volume.c_str(), o.partition,
                 parts.empty() ? " (no partition table with an NTFS partition)" : "; its NTFS partitions: ",
                 Enumeration(numbers).c_str());
    return targets;
}

// What the scan passed over, on stderr; false when the scan could not run to its end.
bool ReportScan(const std::string& volume, const TScanSummary& summary) {
    if (summary.DamagedSkipped || summary.UnreadableSkipped)
        std::fprintf(stderr, "zaruredovezu-cli: %s: %llu damaged and %llu unreadable records skipped\n",
                     volume.c_str(), static_cast<unsigned long long>(summary.DamagedSkipped),
                     static_cast<unsigned long long>(summary.UnreadableSkipped));
    if (summary.DamagedListed)
        std::fprintf(stderr, "zaruredovezu-cli: %s: %llu files listed from damaged records (status damaged)\n",
                     volume.c_str(), static_cast<unsigned long long>(summary.DamagedListed));
    if (summary.Error)
        std::fprintf(stderr, "zaruredovezu-cli: %s: %s\n", volume.c_str(), summary.Error.Message.c_str());
    // A stopped scan gives false as well as a failed one. Callers that tell them apart ask
    // Interrupted() too.
    return summary.End == TScanEnd::Finished;
}

// The search by content in one line on stderr; false when it could not run to its end.
bool ReportDeep(const std::string& volume, const TScanSummary& summary, const CliSink& sink) {
    // A failed search has only its error to report; the counts are not printed.
    if (summary.End == TScanEnd::Failed) {
        std::fprintf(stderr, "zaruredovezu-cli: %s: the search by content failed: %s\n", volume.c_str(),
                     summary.Error.Message.c_str());
        return false;
    }
    std::string line = summary.End == TScanEnd::Stopped ? "stopped after searching " : "searched ";
    line += SizeText(summary.BytesSearched);
    if (summary.End == TScanEnd::Stopped) line += " of " + SizeText(sink.SearchTotal);
    line += " by content";
    if (sink.SearchSeconds >= 1) line += " in " + DurationText(sink.SearchSeconds);
    const uint64_t listed = summary.CarvedListed;
    line += ": " + std::to_string(listed) + (listed == 1 ? " file" : " files") + " found";
    if (summary.CarvedMasked) line += ", " + std::to_string(summary.CarvedMasked) + " more not matching --mask";
    if (summary.CarvedLeftOut)
        line += ", " + std::to_string(summary.CarvedLeftOut) +
                " left out (small pictures, copies of files listed, kinds not asked for)";
    if (summary.UnreadableBytes > 0)
        line += "; " + std::to_string(summary.UnreadableBytes) + " bytes could not be read and were passed over";
    std::fprintf(stderr, "zaruredovezu-cli: %s: %s\n", volume.c_str(), line.c_str());
    // A search can end without failing and still carry an error; it gets a line of its own, and
    // the result depends on End alone.
    if (summary.Error)
        std::fprintf(stderr, "zaruredovezu-cli: %s: %s\n", volume.c_str(), summary.Error.Message.c_str());
    return summary.End == TScanEnd::Finished;
}

// Connects a scan with its sink in both directions: the engine reports to the sink, and the sink
// sets isStop in the control. Both must outlive the scan. The callers declare the control after
// the sink, so it is destroyed first; that works because the sink's destructor does not touch
// Control.
void PrepareControl(TScanControl& control, const Options& o, const std::string& volume, CliSink& sink) {
    control.SearchMask = o.mask;
    // The caption serves as both the long and the short name, so a partition is named "disk.img
    // #2" in either.
    control.CurrentDrive = FromUtf8(volume);
    control.CurrentDriveShort = control.CurrentDrive;
    control.Sink = &sink;
    sink.Control = &control;
}

// Ctrl-C stops the search at once, inside a format's long look at crafted bytes too, not
// at its next progress report.
struct StopOnInterruptWhile {
    explicit StopOnInterruptWhile(TScanControl& control) { StopOnInterrupt(&control.isStop); }
    ~StopOnInterruptWhile() { StopOnInterrupt(nullptr); }
};

// After the record scan, on the same volume object: it then searches only the clusters
// neither live files nor the deleted files just listed hold.
TScanSummary SearchByContent(Target& t, const Options& o, TScanControl& control, CliSink& sink) {
    const StopOnInterruptWhile stop(control);
    const TScanSummary summary = t.volume->DeepScan(control, o.deepOptions);
    // Before the caller prints its summary, which would otherwise be written over the bar.
    sink.ClearProgress();
    return summary;
}

// The file found by its content at a sector, found there directly (after the record scan,
// whose files it passes over as the search does); nullopt when none starts there.
std::optional<TFoundFile> CarvedAt(Target& t, const Options& o, TScanControl& control, int64_t sector) {
    const StopOnInterruptWhile stop(control);
    TEngineError error;
    std::optional<TFoundFile> found = t.volume->CarvedAt(sector, control, o.deepOptions, error);
    // After Ctrl-C nothing is printed: an empty result then means only that the look was cut
    // short, and the caller reports the interrupt.
    if (!found && !Interrupted())
        std::fprintf(stderr, "zaruredovezu-cli: %s: no file found by its content starts at sector %lld%s%s\n",
                     Plain(t.caption).c_str(), static_cast<long long>(sector), error ? ": " : "",
                     error ? error.Message.c_str() : "");
    return found;
}

// Goes through the volumes and their targets one by one: the record scan first, then with --deep
// the search by content on the same volume object. A failure is remembered and the rest still
// runs, so the status is 1 if any part failed.
int Scan(const Options& o) {
    bool failed = false;
    const bool progress = StderrIsTerminal();
    // A search by content can take hours: Ctrl-C ends it with its summary, rows whole.
    if (o.deep) CatchInterrupts();
    for (const auto& volume : o.volumes) {
        // Checked between volumes and between targets too, so that Ctrl-C ends the whole run and
        // not just the search in progress.
        if (Interrupted()) break;
        std::vector<Target> targets = OpenTargets(o, volume);
        // OpenTargets has already said why.
        if (targets.empty()) failed = true;
        for (Target& t : targets) {
            if (Interrupted()) break;
            // Plain rows do not name their volume: a partition's rows follow its name.
            if (t.partition && !o.json) std::printf("%s:\n", Plain(t.caption).c_str());
            // A new sink for each target, because it holds the caption its rows carry and the
            // figures ReportDeep reads.
            CliSink sink(t.caption, o.json, true, progress);
            TScanControl control;
            PrepareControl(control, o, t.caption, sink);
            if (t.loaded) {
                const TScanSummary summary = t.volume->ScanRecords(control);
                sink.ClearProgress();
                // Rows in the stdout buffer come out before the notes ReportScan writes to stderr,
                // so the two appear in order.
                std::fflush(stdout);
                if (!ReportScan(t.caption, summary)) failed = true;
            }
            // Runs whether or not the record scan succeeded, and is the only step for a target not
            // loaded as NTFS.
            if (o.deep && !Interrupted()) {
                const TScanSummary summary = SearchByContent(t, o, control, sink);
                std::fflush(stdout);
                if (!ReportDeep(t.caption, summary, sink)) failed = true;
            }
        }
    }
    // Takes precedence over failed, which a stopped scan has set as well. SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    if (const int signal = Interrupted()) return 128 + signal;
    return failed ? 1 : 0;
}

// Works in two stages. First every target is scanned and the files to restore are gathered as
// jobs; then the jobs are written. An error in the first stage thus ends the command before any
// file exists. Status 2 stands for a request that cannot be carried out as given, 1 for a failure
// or a file not whole.
int Restore(const Options& o) {
    const std::string& volume = o.volumes.front();
    // Writing to the volume the files come from would overwrite what is still to be read.
    if (PathLiesOnVolume(o.to, volume)) {
        std::fprintf(stderr,
                     "zaruredovezu-cli: %s lies on %s, the volume the files are restored from: writing there would\n"
                     "  overwrite the deleted files still to be read. Restore them to another volume: a folder\n"
                     "  in /tmp, or a USB stick.\n",
                     Plain(o.to).c_str(), Plain(volume).c_str());
        return 2;
    }
    // Nothing is written before the scans end: Ctrl-C during a long search by content
    // simply ends it.
    if (o.deep) CatchInterrupts();
    std::vector<Target> targets = OpenTargets(o, volume);
    if (targets.empty()) return 1;
    // Sectors name records of one volume only.
    if (targets.size() > 1 && !o.all) {
        std::vector<std::string> captions;
        for (const Target& t : targets) captions.push_back(t.caption);
        std::fprintf(stderr,
                     "zaruredovezu-cli: %s holds several NTFS volumes (%s): say with --partition N which one the\n"
                     "  sectors are of\n",
                     Plain(volume).c_str(), Plain(Enumeration(captions)).c_str());
        return 2;
    }
    std::error_code ec;
    // Names are UTF-8 here; a narrow path on Windows would be read in the ANSI code page.
    const std::filesystem::path to(std::u8string(o.to.begin(), o.to.end()));
    std::filesystem::create_directories(to, ec);
    // Decides by the result and not by ec: a folder that was there already is fine, while a file
    // of that name is not. ec only adds the reason to the message.
    if (!std::filesystem::is_directory(to)) {
        std::fprintf(stderr, "zaruredovezu-cli: %s: not a folder that can be written to%s%s\n", Plain(o.to).c_str(),
                     ec ? ": " : "", ec ? ec.message().c_str() : "");
        return 1;
    }
    // The scan gives each file its folder and a Recycle Bin file its original path;
    // sectors it does not list are restored as they are, under their record's name.
    struct Job {
        // Points into targets, which is not changed after the loop over it begins.
        Target* target;
        // May still grow while sectors are looked up, which would move its elements. For that
        // reason chosen holds an index and not a pointer.
        std::vector<TFoundFile> rows;
        // --sector names a record's key, or a file found by its content, by its sector;
        // one the scans did not list is read as the record found there now.
        std::vector<std::pair<TFoundKey, size_t>> chosen;  // the row's index, or npos
    };
    constexpr size_t kNoRow = size_t(-1);
    std::vector<Job> jobs;
    size_t total = 0;
    for (Target& t : targets) {
        // Prints no rows and only keeps them; restored files are reported by another sink below.
        CliSink scanSink(t.caption, false, false, StderrIsTerminal());
        scanSink.KeepRows = true;
        TScanControl control;
        PrepareControl(control, o, t.caption, scanSink);
        // A sector names its file directly. With a mask in place the row could be missing from the
        // scan, and the file would be restored without its folder.
        if (!o.all) control.SearchMask.clear();
        if (t.loaded) {
            const TScanSummary summary = t.volume->ScanRecords(control);
            scanSink.ClearProgress();
            // With --all an incomplete scan would mean an incomplete restore, so it ends here.
            // With --sector the scan only adds folders and paths, so its failure is neither
            // reported nor fatal. An interrupt is left to the check below, which gives the right
            // status.
            if (o.all && !ReportScan(t.caption, summary) && !Interrupted()) return 1;
        }
        // Files chosen by sector are found at their sectors, without the search up to them.
        if (o.deep && o.all && !Interrupted()) {
            const TScanSummary summary = SearchByContent(t, o, control, scanSink);
            if (!ReportDeep(t.caption, summary, scanSink) && !Interrupted()) return 1;
        }
        if (const int signal = Interrupted()) {
            std::fprintf(stderr, "zaruredovezu-cli: interrupted before any file was restored\n");
            return 128 + signal;
        }
        // Takes the rows over from the sink; they are not copied.
        Job job{&t, std::move(scanSink.Rows), {}};
        std::map<int64_t, size_t> rowAt;
        // emplace keeps the first row of a sector if several share it.
        for (size_t i = 0; i < job.rows.size(); ++i) rowAt.emplace(job.rows[i].Key.Sector, i);
        // For each sector, three places are tried in order: the rows of the scan, with --deep a
        // file found by its content there, and last the bare sector as a file record. A sector
        // given twice is chosen twice.
        for (int64_t sector : o.sectors) {
            auto row = rowAt.find(sector);
            if (row == rowAt.end() && o.deep && !Interrupted())
                if (std::optional<TFoundFile> carved = CarvedAt(t, o, control, sector)) {
                    // The row goes at the end, so the indices already stored remain right.
                    job.rows.push_back(std::move(*carved));
                    // Entered in the map as well, so a repeated sector does not search again.
                    row = rowAt.emplace(sector, job.rows.size() - 1).first;
                }
            if (row != rowAt.end()) job.chosen.emplace_back(job.rows[row->second].Key, row->second);
            else job.chosen.emplace_back(TFoundKey{TFoundSource::Mft, 0, sector}, kNoRow);
        }
        // Asked again because CarvedAt may have been stopped, which left sectors chosen as plain
        // records that were never really looked up.
        if (const int signal = Interrupted()) {
            std::fprintf(stderr, "zaruredovezu-cli: interrupted before any file was restored\n");
            return 128 + signal;
        }
        // sectors is empty here, since ParseArgs refuses both together, so nothing is chosen
        // twice.
        if (o.all)
            for (size_t i = 0; i < job.rows.size(); ++i) job.chosen.emplace_back(job.rows[i].Key, i);
        total += job.chosen.size();
        jobs.push_back(std::move(job));
    }
    // From here Ctrl-C stops after the file being written is removed; nothing was
    // written before, so the scan may simply end.
    CatchInterrupts();
    bool allWhole = true;
    // done counts files that were tried to the end, whole those among them restored without loss.
    // total was summed over all targets before, so the message after an interrupt can say how many
    // were left.
    size_t done = 0, whole = 0;
    for (Job& job : jobs) {
        const Target& t = *job.target;
        if (Interrupted()) break;
        if (t.partition && !o.json) std::printf("%s:\n", Plain(t.caption).c_str());
        CliSink sink(t.caption, false, false, StderrIsTerminal());
        const std::string volumeJson = JsonString(t.caption);
        for (const auto& [key, index] : job.chosen) {
            if (Interrupted()) break;
            const int64_t sector = key.Sector;
            sink.CurrentName = "sector " + std::to_string(sector);
            // Null for a sector that no scan listed. A carved key always comes with a row, because
            // keys without one are made with the source Mft; the uses of row under carved rely on
            // that.
            const TFoundFile* row = index == kNoRow ? nullptr : &job.rows[index];
            const bool carved = key.Source == TFoundSource::Carved;
            TSaveOptions options;
            // A file found by its content has neither folders nor a name of its own.
            if (carved) options.Name = row->FileName;
            else if (row) options = SaveOptionsFor(row->Folder, row->OriginalPath, o.keepFolders);
            TSaveReport report;
            // A volume without file records can give back only carved files. The report is filled
            // in by hand, so this case goes through the same output as the others.
            if (!t.loaded && !carved) {
                report.Outcome = TSaveOutcome::NotLoaded;
                report.Message = "no file found by its content starts at this sector, and the volume has no file "
                                 "records to read";
            } else {
                report = t.volume->SaveFoundFile(key, o.to, &sink, options);
            }
            sink.ClearProgress();
            // Leaves before the counting, so the file that was cut off is not among those done.
            if (report.Outcome == TSaveOutcome::Cancelled) break;
            ++done;
            if (report.Whole()) ++whole;
            else allWhole = false;
            const std::string name = ToUtf8(report.Name);
            // The engine says only that a carved file was cut short; its format said where and why.
            std::string message = carved && row->Carved == TCarvedState::Incomplete &&
                                          report.Outcome == TSaveOutcome::DataIncomplete
                                      ? "found incomplete: " + row->CarvedReason
                                      : report.Message;
            // The separator appears only when there is a message for the note to follow.
            if (!report.Note.empty()) message += (message.empty() ? "" : "; ") + report.Note;
            if (o.json) {
                std::string line = "{\"volume\":" + volumeJson + ",\"source\":\"" + FoundSourceText(key.Source) +
                                   "\",\"sector\":" + std::to_string(sector);
                if (!carved) line += ",\"record\":" + std::to_string(report.RecordNumber);
                // A file that was not written has no path and gets null, not an empty text.
                line += ",\"name\":" + JsonString(name) + ",\"path\":" +
                        (report.Path.empty() ? "null" : JsonString(report.Path)) + ",\"status\":\"" +
                        SaveStatusText(report.Outcome) + "\",\"message\":" + JsonString(message) + "}\n";
                std::fwrite(line.data(), 1, line.size(), stdout);
            } else {
                const std::string record = carved ? "-" : std::to_string(report.RecordNumber);
                // The temporary strings behind these c_str() calls live until the end of the whole
                // printf statement, so their pointers hold for the call.
                std::printf("%-10s %12lld %8s  %s%s%s%s%s\n", SaveStatusText(report.Outcome),
                            static_cast<long long>(sector), record.c_str(), Plain(name).c_str(),
                            report.Path.empty() ? "" : " -> ", Plain(report.Path).c_str(),
                            message.empty() ? "" : "  (", message.empty() ? "" : (Plain(message) + ")").c_str());
            }
            // After each file, so that a script reading a pipe learns of it at once and not when
            // the buffer is full.
            std::fflush(stdout);
        }
    }
    // Checked before allWhole, which knows nothing of files never started.
    if (const int signal = Interrupted()) {
        std::fprintf(stderr,
                     "zaruredovezu-cli: interrupted: %zu of %zu files restored (%zu whole); the file being written "
                     "was removed\n",
                     done, total, whole);
        return 128 + signal;
    }
    return allWhole ? 0 : 1;
}

// Standard output as the file a restore would make: holes are written as zeros.
class StdoutFile final : public IOutputFile {
public:
    bool Write(const void* data, size_t count) override { return Put(data, count); }
    bool Skip(uint64_t count) override {
        // One block of zeros shared by all calls. A hole of 150000 bytes is written as 65536,
        // 65536 and 18928, so its size does not affect the memory used.
        static const std::vector<uint8_t> zeros(64 * 1024, 0);
        while (count > 0) {
            // The minimum is taken in 64 bits before the cast; a hole above 4 GB would lose its
            // upper part where size_t has 32.
            const size_t n = size_t(std::min<uint64_t>(count, zeros.size()));
            if (!Put(zeros.data(), n)) return false;
            count -= n;
        }
        return true;
    }
    // Bytes may still be in the buffer when the last Write returns, so a full disk or a closed
    // pipe can show up only here.
    bool Close() override { return Flush(); }
    TSysError LastError() const override { return fError; }

private:
    bool Put(const void* data, size_t count) {
        // Asked before every block, and so inside a long hole too; Ctrl-C appears to the writer as
        // a failed write. Cat then tells it from a real one with Interrupted().
        if (Interrupted()) return Fail(EINTR);
        if (std::fwrite(data, 1, count, stdout) == count) return true;
        return Fail(errno);
    }
    bool Flush() { return std::fflush(stdout) == 0 || Fail(errno); }
    // Stores the error and returns false, so that callers can end with it in one expression.
    bool Fail(int code) {
        fError = {code, std::strerror(code), TSysFailure::Other};
        return false;
    }
    TSysError fError;
};

// One file's bytes on standard output, as restore would write them: a file found by its
// content is found again at its sector, a record is read at its sector.
int Cat(const Options& o) {
    const std::string& volume = o.volumes.front();
    // Binary data could put the terminal into a strange state; refused before the volume is even
    // opened.
    if (StdoutIsTerminal()) {
        std::fprintf(stderr,
                     "zaruredovezu-cli: cat writes the file's bytes to standard output, which is a terminal here:\n"
                     "  pipe it (| file -, | feh -) or send it to a file (> FILE)\n");
        return 2;
    }
    if (o.deep) CatchInterrupts();
    // Notes from loading go to stderr, so stdout carries nothing but the file's bytes.
    std::vector<Target> targets = OpenTargets(o, volume);
    if (targets.empty()) return 1;
    if (targets.size() > 1) {
        std::fprintf(stderr, "zaruredovezu-cli: %s holds several NTFS volumes: say with --partition N which one\n",
                     Plain(volume).c_str());
        return 2;
    }
    Target& t = targets.front();
    const int64_t sector = o.sectors.front();
    // Without --deep this key is used as it is: the file record at that sector. With --deep the
    // key of the file found there replaces it.
    TFoundKey key{TFoundSource::Mft, 0, sector};
    TSaveOptions options;
    if (o.deep) {
        CliSink sink(t.caption, false, false, false);
        TScanControl control;
        PrepareControl(control, o, t.caption, sink);
        // No rows or progress are wanted: the scan below runs only to let CarvedAt know which
        // files to pass over.
        control.Sink = nullptr;
        // The file found at the sector passes over what the record scan lists, as scan --deep does.
        if (t.loaded) t.volume->ScanRecords(control);
        if (const int signal = Interrupted()) return 128 + signal;
        const std::optional<TFoundFile> found = CarvedAt(t, o, control, sector);
        // Stands before the test of found, since an interrupted look returns nothing too and would
        // otherwise end with 1 instead of 130.
        if (const int signal = Interrupted()) return 128 + signal;
        if (!found) return 1;
        key = found->Key;
        options.Name = found->FileName;
    } else if (!t.loaded) {
        return 1;  // OpenTargets said why, and that --deep can search it
    }
    // Must come before the first byte is written: on Windows a text-mode stdout turns every line
    // feed into two bytes and would spoil the file.
    BinaryStdout();
    // Without --deep this is the first time interrupts are caught; opening the volume could simply
    // be ended by them.
    CatchInterrupts();
    StdoutFile out;
    TFoundOpenReport open;
    std::unique_ptr<IFoundFile> file = t.volume->OpenFoundFile(key, open);
    // The pointer and the open report go in together, and the outcome is taken from the returned
    // report alone.
    const TSaveReport report = WriteOpenedFile(file.get(), open, out, "standard output");
    // First, because a stopped write also makes the report not whole, and the message below would
    // blame the file.
    if (const int signal = Interrupted()) return 128 + signal;
    if (!report.Whole()) {
        std::fprintf(stderr, "zaruredovezu-cli: %s: sector %lld: %s: %s\n", Plain(t.caption).c_str(),
                     static_cast<long long>(sector), SaveStatusText(report.Outcome), report.Message.c_str());
        return 1;
    }
    return 0;
}

// The drives as the drive window lists them.
int Drives(const Options& o) {
    const std::vector<TDrive> drives = ListDrives();
    for (const TDrive& d : drives) {
        if (o.json) {
            std::printf("{\"device\":%s,\"label\":%s,\"filesystem\":%s,\"mount\":%s,\"total\":%lld,\"free\":%lld,"
                        "\"system\":%s}\n",
                        JsonString(d.Device).c_str(), JsonString(d.Label).c_str(), JsonString(d.FileSystem).c_str(),
                        JsonString(d.MountPoint).c_str(), static_cast<long long>(d.Total),
                        static_cast<long long>(d.Free), d.IsSystem ? "true" : "false");
        } else {
            std::printf("%-16s %-8s %10s %10s  %s%s%s\n", d.Device.c_str(),
                        d.FileSystem.empty() ? "-" : d.FileSystem.c_str(), SizeText(d.Total).c_str(),
                        SizeText(d.Free).c_str(), Plain(d.Label).c_str(),
                        d.MountPoint.empty() ? "" : ("  on " + Plain(d.MountPoint)).c_str(),
                        d.IsSystem ? "  (system)" : "");
        }
    }
    return 0;
}

// The type name and the icon source of each extension, by the rules the results window uses.
int Types(const Options& o) {
    std::string why;
    const auto registry = TypeRegistry(why);
    if (!registry) {
        std::fprintf(stderr, "zaruredovezu-cli: no source of file types: %s\n", why.c_str());
        return 1;
    }
    for (const std::string& given : o.volumes) {
        // "txt" becomes ".txt"; a text with the dot, or an empty one, stays as given.
        const std::u16string ext = given.empty() || given[0] == '.' ? FromUtf8(given) : u"." + FromUtf8(given);
        const std::string name = ToUtf8(filetypes::rules::GetFriednlyName(*registry, u"File", ext));
        const std::u16string location = filetypes::rules::IconLocation(*registry, ext);
        const std::u16string icon = location.empty() ? std::u16string() : filetypes::rules::TransferFilePath(*registry, location);
        // Without an icon the file check is skipped, and JSON shows null together with icon_found
        // false.
        const bool found = !icon.empty() && filetypes::rules::FileExistsExt(*registry, icon);
        if (o.json) {
            std::printf("{\"ext\":%s,\"name\":%s,\"icon\":%s,\"icon_found\":%s}\n", JsonString(ToUtf8(ext)).c_str(),
                        JsonString(name).c_str(), icon.empty() ? "null" : JsonString(ToUtf8(icon)).c_str(),
                        found ? "true" : "false");
        } else {
            // Only an icon that is named but not there is marked missing; an extension without one
            // shows just "-".
            std::printf("%-10s %-40s %s%s\n", ToUtf8(ext).c_str(), name.c_str(), icon.empty() ? "-" : ToUtf8(icon).c_str(),
                        icon.empty() || found ? "" : " (missing)");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before ParseArgs, which may already print the help or an error.
    PrepareConsole();
    const Options o = ParseArgs(Utf8Arguments(argc, argv));
    // The line is a string_view and need not end in a NUL, so its length is passed along. Set
    // before any command runs, so that no line is lost.
    if (o.verbose) SetLogHandler([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    // drives and types leave before the device opener is set up: they open no volume, so nobody
    // needs to be asked.
    if (o.command == "drives") return Drives(o);
    if (o.command == "types") return Types(o);
    // Asked for outright, or by default when stdin is a terminal where somebody can answer; a
    // script is not held up by a password prompt. With --no-udisks gNoOpenerWhy stays empty, and
    // ReportLoadFailure then says nothing about asking. It must run before a command opens its
    // volume.
    if (o.udisks == 1 || (o.udisks == -1 && StdinIsTerminal())) UseDeviceOpener(gNoOpenerWhy);
    if (o.command == "cat") return Cat(o);
    // ParseArgs lets through no other command, so what is not scan here is restore.
    return o.command == "scan" ? Scan(o) : Restore(o);
}
