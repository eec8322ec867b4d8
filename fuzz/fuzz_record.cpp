// The record-level parsers on one input: fix-ups, attribute walks, the record view, file
// names, run lists, LZNT1, name masks, partition tables, folder chains and Recycle Bin records. ERangeError is the engine's way to
// refuse a record and is caught as its callers do; anything else escaping is a finding.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Folders.h"
#include "BootSector.h"
#include "MemoryPlatform.h"
#include "Partitions.h"
#include "RecordView.h"
#include "awMachMask.h"
#include "lznt1.h"
#include "uAttrList.h"
#include "uFuncs.h"
#include "uMeanMFT.h"

namespace {

using zr::TByteArray;

// The star matcher is exponential in the number of stars: keep both small.
constexpr size_t kMaxMaskUnits = 32;
constexpr size_t kMaxMaskStars = 4;
constexpr size_t kMaxNameUnits = 64;

size_t gSink = 0;  // keeps results observable so nothing is optimised away

void Runs(zr::TBytes list) {
    if (const auto runs = zr::GetDataRuns(list))
        for (const auto& r : *runs) gSink += size_t(r.ClusterStart ^ r.ClusterCount);
}

void NameOps(const std::u16string& name, const TByteArray& value) {
    gSink += zr::ToUtf8(name).size();
    for (const bool windows : {false, true}) {
        gSink += zr::OutputFileName(name, 42, windows).size();
        gSink += zr::NumberedFileName(zr::OutputFileName(name, 42, windows), 2).size();
    }
    gSink += zr::ExtractExt(name).size();
    gSink += zr::FileAttrToStr(zr::LeU32(value, zr::fname::FileAttributes)).size();
    for (size_t t : {zr::fname::CreationTime, zr::fname::ChangeTime, zr::fname::AccessTime}) {
        const uint64_t time = zr::LeU64(value, t);
        gSink += zr::FileTimeToIso8601(time).size();
        if (auto c = zr::FileTimeToCalendar(time)) gSink += zr::DefaultDateText(*c).size();
    }
}

// The view of a record answers as the readers that walk the record again each time.
void ViewOps(const TByteArray& image, const zr::TRecordView& view) {
    const auto at = [](zr::TBytes b) { return b.empty() ? nullptr : b.data(); };
    for (uint32_t type : {zr::attr::StandardInformation, zr::attr::AttributeList, zr::attr::FileName, zr::attr::Data}) {
        const zr::TAttrView* a = view.Find(type);
        if ((a ? a->Bytes.data() : nullptr) != at(zr::FindAttribute(image, type))) __builtin_trap();
    }
    const zr::TBytes data = zr::FindAttribute(image, zr::attr::Data, true);
    if ((view.Data() ? view.Data()->Bytes.data() : nullptr) != at(data)) __builtin_trap();
    if (!data.empty() && data[zr::attr::Nonresident]) {
        const auto runs = zr::RunsOfAttribute(data);
        if (runs.has_value() != (view.DataRuns() != nullptr) || (runs && *runs != *view.DataRuns())) __builtin_trap();
    }
    zr::TNameChoice names;
    names.Collect(image);
    bool damaged = false, viewDamaged = false;
    const auto listed = names.Listed(damaged);
    const zr::TNameView& name = view.ListedName(viewDamaged);
    if (damaged != viewDamaged || listed.has_value() != bool(name) || (listed && *listed != name.Value()))
        __builtin_trap();
    if (name) NameOps(name.Text(), name.Value());
}

// A chain of folders made of this one record, whatever number is asked for: its parent
// reference leads back to itself or to numbers the reader answers with it again.
void FolderOps(const TByteArray& image) {
    zr::TFolderTable folders;
    int reads = 0;
    const auto read = [&](uint32_t, TByteArray& record) {
        if (++reads > 64) return false;
        record = image;
        return true;
    };
    zr::TRecordView view;
    bool parsed = true;
    try {
        view.Parse(image);
    } catch (const zr::ERangeError&) {
        parsed = false;
    }
    if (parsed) {
        ViewOps(image, view);
        folders.NoteRecord(zr::TFolderTable::kRootRecord, view);
    }
    const uint64_t parent = image.size() >= 8 ? zr::LeU64(image, 0) : 0;
    for (uint64_t ref : {parent, parent ^ (uint64_t(1) << 48), uint64_t(zr::TFolderTable::kRootRecord)}) {
        const std::u16string folder = folders.FolderOf(ref, read);
        if (folder.empty() || (folder[0] != u'/' && !folder.starts_with(zr::kUnknownFolder))) __builtin_trap();
        gSink += zr::SaveOptionsFor(folder, u"", true).Folders.size();
    }
    zr::TRecycleBin bin;
    if (parsed) bin.NoteRecord(view);
    if (const auto info = zr::ParseRecycleInfo(image.data(), image.size())) {
        const zr::TSaveOptions options = zr::SaveOptionsFor(u"/", info->OriginalPath, true);
        for (const auto& part : options.Folders) {
            const std::string safe = zr::OutputFolderName(part, part.size() % 2 == 0);
            if (safe.empty() || safe == "." || safe == ".." || safe.find('/') != std::string::npos) __builtin_trap();
        }
        gSink += zr::OutputFileName(options.Name, 1, true).size() + zr::OriginalFolder(info->OriginalPath).size();
    }
}

void RecordOps(const TByteArray& image) {
    try {
        for (uint32_t type : {zr::attr::StandardInformation, zr::attr::FileName, zr::attr::Data}) {
            const TByteArray a = zr::GetAttribute(image, type);
            const TByteArray u = zr::GetUnnamedAttribute(image, type);
            // Every reader answers from one walk: asking and getting never disagree.
            if (zr::HasAttribute(image, type) == a.empty()) __builtin_trap();
            gSink += a.size() + u.size();
            // The loader's and the restorer's way to a run list.
            if (!u.empty() && zr::LeU8(u, zr::attr::Nonresident))
                if (const auto list = zr::RunListOf(u)) Runs(*list);
        }
        // The attribute list's entries, and the record's data pieces joined as the restorer does.
        const TByteArray list = zr::GetAttribute(image, zr::attr::AttributeList);
        if (list.size() >= zr::attr::ValueOffset + 2 && !zr::LeU8(list, zr::attr::Nonresident)) {
            const size_t at = zr::LeU16(list, zr::attr::ValueOffset);
            if (at < list.size()) gSink += zr::ParseAttributeList(TByteArray(list.begin() + at, list.end())).size();
        }
        const auto pieces = zr::GetUnnamedAttributes(image, zr::attr::Data);
        gSink += zr::JoinDataPieces(pieces).Runs.size() + (zr::FirstDataPiece(pieces) != nullptr);
        if (auto fn = zr::GetFileNameAttribute(image)) NameOps(zr::FileNameOf(*fn), *fn);
        if (auto fn = zr::GetRecordFileName(image)) NameOps(zr::FileNameOf(*fn), *fn);
    } catch (const zr::ERangeError&) {
    }
    FolderOps(image);
}

void Fixup(const TByteArray& input) {
    TByteArray image = input;
    try {
        // A damaged record is still read: the scanner lists it.
        zr::TRecordDamage damage;
        if (zr::FixupFileRecord(image, &damage) != zr::kFixupNotFile) RecordOps(image);
        gSink += size_t(damage);
    } catch (const zr::ERangeError&) {
    }
}

// Mask, a newline, then the name, as UTF-8 text.
void Masks(const uint8_t* data, size_t size) {
    const std::u16string text =
        zr::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 512)));
    const size_t nl = text.find(u'\n');
    std::u16string mask = text.substr(0, std::min(nl, kMaxMaskUnits));
    size_t stars = 0;
    for (auto& c : mask)
        if (c == u'*' && ++stars > kMaxMaskStars) c = u'?';
    const std::u16string name =
        nl == std::u16string::npos ? std::u16string() : text.substr(nl + 1, kMaxNameUnits);
    const bool fileNameMode = size & 1, caseSensitive = size & 2;

    zr::tMatchMaskList list(mask);
    list.SetFileNameMode(fileNameMode);
    list.SetCaseSensitive(caseSensitive);
    gSink += list.IsMatch(name);
    gSink += list.IncludeMasks().size() + list.ExcludeMasks().size();
    gSink += zr::IsMatchMaskList(name, mask, fileNameMode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TByteArray input(data, data + size);

    RecordOps(input);
    Fixup(input);

    Runs(input);
    for (const auto& e : zr::ParseAttributeList(input)) gSink += size_t(e.Record ^ e.StartVcn);
    try {
        gSink += zr::FileNameOf(input).size();
    } catch (const zr::ERangeError&) {
    }

    static uint8_t unit[64 * 1024];
    gSink += zr::Lznt1Decompress(data, size, unit, sizeof unit);
    gSink += zr::Lznt1Decompress(data, size, unit, 4097);

    Masks(data, size);

    zr::test::MemoryVolume disk(std::make_shared<std::vector<uint8_t>>(input), nullptr, nullptr);
    gSink += zr::FindNtfsPartitions(disk).size();
    // The input as a boot sector, and as a volume whose first or last sector may be one.
    if (input.size() >= zr::boot::kSize)
        gSink += size_t(zr::BootSectorProblem(TByteArray(input.begin(), input.begin() + zr::boot::kSize)).Kind);
    gSink += zr::HasNtfsBootSector(disk, 0);
    return 0;
}
