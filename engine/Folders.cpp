/*
 * Rebuilds folder paths from the parent references in MFT records and pairs Recycle Bin files with
 * the records that keep their original paths. Each record looked at becomes one node, kept even
 * when it is no folder; Follow checks a reference against its node, Resolve links nodes upwards,
 * and Assemble and RecycledFolderOf walk those links. Nodes come from records noted in passing or,
 * when absent, through the caller's reader. PartnerOf finds only what the bin's NoteRecord has
 * already stored. The path helpers at the end split the text of paths.
 */
#include "Folders.h"

#include <algorithm>
#include <string_view>

namespace zr {

namespace {

// Marks a node on the chain Resolve is walking. It is negative so that it can't pass for an index
// in fNodes, and Resolve replaces it before returning.
constexpr int32_t kInProgress = -3;
constexpr size_t kRecycleHeader = 24;        // version, size, deletion time
constexpr size_t kRecycleV1Chars = 260;      // a fixed field of UTF-16 code units
constexpr uint32_t kRecycleV2MaxChars = 32767;  // the longest path Windows has

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Empty parts are dropped, so "/a//b/" gives "a" and "b". Unless windows is set, a backslash stays
// in the name, as POSIX names may hold one.
std::vector<std::u16string> SplitParts(const std::u16string& path, bool windows) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'/' || (windows && c == u'\\')) {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // part.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// The bin's own folder: the $R folders lie below it, never above.
bool IsBinFolder(const std::u16string& name) {
    static constexpr std::u16string_view kBin = u"$recycle.bin";
    if (name.size() != kBin.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? char16_t(name[i] + 32) : name[i];
        if (c != kBin[i]) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- folders

void TFolderTable::Clear() {
    fNodes.clear();
    fIndex.clear();
    fLastFolder.clear();
}

// Expects a number not yet in fIndex: emplace would keep the old index and leave the new node
// unreachable by number. A null record still gets a node, so a failed read isn't tried again.
int32_t TFolderTable::Add(uint32_t number, const TRecordView* record) {
    TNode n;
    if (record) {
        try {
            // A record with a base reference only extends another record, so it is not taken as a
            // folder itself.
            if (record->IsDirectory() && RefRecord(record->BaseReference()) == 0) {
                // Folder names follow the file-name rule: the Win32 name, else the POSIX one.
                if (fListNamer && record->Has(attr::AttributeList)) {
                    // With an attribute list the name may lie in another record, so the namer
                    // looks it up by record number.
                    if (const auto fn = fListNamer(record->Record())) {
                        n.Name = FileNameOf(*fn);
                        n.Parent = LeU64(*fn, fname::ParentReference);
                        n.State = TState::Folder;
                    }
                } else if (const TNameView& fn = record->BestName()) {
                    n.Name = fn.Text();
                    n.Parent = fn.ParentReference();
                    n.State = TState::Folder;
                }
            }
            n.Sequence = record->Sequence();
            n.InUse = record->InUse();
        } catch (const ERangeError&) {
            // State may already say Folder when a later read throws, so the whole node is reset.
            n = TNode{};  // a damaged record is no folder
        }
    }
    const int32_t index = int32_t(fNodes.size());
    fNodes.push_back(std::move(n));
    fIndex.emplace(number, index);
    return index;
}

void TFolderTable::NoteRecord(uint32_t number, const TRecordView& record) {
    if (fIndex.count(number)) return;
    Add(number, &record);
}

int32_t TFolderTable::Node(uint32_t number, const TReader& read) {
    if (const auto it = fIndex.find(number); it != fIndex.end()) return it->second;
    TByteArray record;
    TRecordView view;
    bool ok = read && read(number, record);
    try {
        if (ok) view.Parse(record);
    } catch (const ERangeError&) {
        ok = false;  // a header cut short is no folder
    }
    return Add(number, ok ? &view : nullptr);
}

int32_t TFolderTable::Follow(uint64_t reference, const TReader& read) {
    const uint64_t number = RefRecord(reference);
    if (number > UINT32_MAX) return kBroken;
    const int32_t index = Node(uint32_t(number), read);
    // Taken only after Node, which may grow fNodes and move its elements.
    const TNode& n = fNodes[size_t(index)];
    if (n.State != TState::Folder) return kBroken;
    // A freed folder's sequence is one above the reference its files kept; an old
    // reference without a sequence matches any.
    const uint16_t want = RefSequence(reference);
    // For a wanted sequence of 5, a folder at 5 matches; one at 6 matches only while its record is
    // not in use, since in use it holds a newer file.
    if (want != 0 && n.Sequence != want && (n.InUse || n.Sequence != NextSequence(want))) return kBroken;
    return index;
}

bool TFolderTable::IsRoot(int32_t node) const {
    const auto it = fIndex.find(kRootRecord);
    return it != fIndex.end() && it->second == node;
}

// Sets Up for node and its unresolved ancestors: to the parent's index, to itself for the root, or
// to kBroken where the way up is lost.
void TFolderTable::Resolve(int32_t node, const TReader& read) {
    // Every step marks a new node, so the walk ends within the records the MFT holds.
    std::vector<int32_t> chain;
    int32_t cur = node;
    int32_t top = kBroken;
    for (;;) {
        TNode& n = fNodes[size_t(cur)];
        if (n.Up == kInProgress) break;  // a loop: broken where it closes
        if (n.Up != kUnresolved) {
            top = cur;
            break;
        }
        // Top-level folders name the root as parent too, so IsRoot is needed to tell the root
        // itself from them.
        if (RefRecord(n.Parent) == kRootRecord && IsRoot(cur)) {
            n.Up = cur;  // the root names itself as its parent
            top = cur;
            break;
        }
        chain.push_back(cur);
        n.Up = kInProgress;
        const uint64_t parent = n.Parent;  // Follow may grow fNodes
        cur = Follow(parent, read);
        if (cur < 0) break;
    }
    // For A in B in A, the chain is A, B and top stays kBroken: A links to B, and B is broken. If
    // the walk met a resolved node C instead, the last link would go to C.
    for (size_t i = 0; i < chain.size(); ++i) fNodes[size_t(chain[i])].Up = i + 1 < chain.size() ? chain[i + 1] : top;
}

std::u16string TFolderTable::FolderOf(uint64_t parentReference, const TReader& read) {
    // A reference's folder never changes: its records are read once and kept.
    if (!fLastFolder.empty() && parentReference == fLastReference) return fLastFolder;
    fLastFolder = Assemble(parentReference, read);
    fLastReference = parentReference;
    return fLastFolder;
}

// Finds the nearest "$R" folder at or above the reference. For "$Recycle.Bin/S/$RAB/x/y" it gives
// Name "$RAB" and Below "x", "y"; Name and Parent are the pair PartnerOf takes.
std::optional<TFolderTable::TRecycledFolder> TFolderTable::RecycledFolderOf(uint64_t parentReference,
                                                                          const TReader& read) {
    int32_t cur = Follow(parentReference, read);
    if (cur < 0) return std::nullopt;
    Resolve(cur, read);
    TRecycledFolder found;
    // Resolve left every node on the way linked: the walk ends at the root or a break.
    for (int depth = 0; cur >= 0 && depth < kMaxDepth; ++depth) {
        const TNode& n = fNodes[size_t(cur)];
        if (n.Up == cur || IsBinFolder(n.Name)) break;
        if (TRecycleBin::IsRecycled(n.Name)) {
            found.Name = n.Name;
            found.Parent = n.Parent;
            std::reverse(found.Below.begin(), found.Below.end());
            return found;
        }
        found.Below.push_back(n.Name);
        cur = n.Up;
    }
    return std::nullopt;
}

std::u16string TFolderTable::Assemble(uint64_t parentReference, const TReader& read) {
    const int32_t start = Follow(parentReference, read);
    if (start < 0) return kUnknownFolder;
    Resolve(start, read);
    // Pointers into fNodes stay valid here because nothing after Resolve adds a node.
    std::vector<const std::u16string*> names;
    bool rooted = false;
    // The root is let through even at kMaxDepth names, so a path of exactly that depth still
    // counts as rooted. A longer one is cut and starts with kUnknownFolder.
    for (int32_t cur = start; names.size() < size_t(kMaxDepth) || fNodes[size_t(cur)].Up == cur;) {
        const TNode& n = fNodes[size_t(cur)];
        if (n.Up == cur) {
            rooted = true;
            break;
        }
        names.push_back(&n.Name);
        if (n.Up < 0) break;
        cur = n.Up;
    }
    std::u16string folder = rooted ? u"" : kUnknownFolder;
    // Names were gathered from the bottom up: "b", "a" become "/a/b". The root itself gathers none
    // and becomes "/".
    for (size_t i = names.size(); i-- > 0;) folder += u'/' + *names[i];
    return folder.empty() ? u"/" : folder;
}

// ---------------------------------------------------------------- Recycle Bin

std::optional<TRecycleInfo> ParseRecycleInfo(const uint8_t* data, size_t size) {
    if (!data || size < kRecycleHeader) return std::nullopt;
    const uint64_t version = LeU64(data, size, 0);
    TRecycleInfo info;
    info.Size = LeU64(data, size, 8);
    info.DeletedTime = LeU64(data, size, 16);
    size_t at = kRecycleHeader, chars = 0;
    if (version == 1) {
        chars = kRecycleV1Chars;
    } else if (version == 2) {
        if (size < kRecycleHeader + 4) return std::nullopt;
        const uint32_t n = LeU32(data, size, kRecycleHeader);
        if (n == 0 || n > kRecycleV2MaxChars) return std::nullopt;
        at += 4;
        chars = n;
    } else {
        return std::nullopt;
    }
    // Checked before any character is read. Version 1 needs 24 + 520 = 544 bytes; version 2 with
    // 10 characters needs 28 + 20 = 48.
    if (!InRange(size, at, 2 * chars)) return std::nullopt;
    bool ended = false;
    for (size_t i = 0; i < chars; ++i) {
        const char16_t c = char16_t(LeU16(data, size, at + 2 * i));
        if (c == 0) {
            ended = true;
            break;
        }
        info.OriginalPath += c;
    }
    // Version 1 keeps its terminator inside the fixed field; version 2 may count it or not.
    if ((version == 1 && !ended) || info.OriginalPath.empty()) return std::nullopt;
    // A time that is no calendar date rejects the data as a whole.
    if (!FileTimeToCalendar(info.DeletedTime)) return std::nullopt;
    return info;
}

bool TRecycleBin::IsRecycled(const std::u16string& name) { return name.size() > 2 && name.starts_with(u"$R"); }

bool TRecycleBin::NoteRecord(const TRecordView& record) {
    try {
        // Most records are passed over on their name, without copying anything.
        const TNameView& fn = record.BestName();
        if (!fn || fn.Length() <= 2 || !fn.StartsWith(u'$', u'I')) return false;
        const TAttrView* data = record.Data();
        if (!data || data->Nonresident) return false;
        const size_t offset = LeU16(data->Bytes, attr::ValueOffset);
        const size_t length = LeU32(data->Bytes, attr::ValueLength);
        if (!InRange(data->Bytes.size(), offset, length)) return false;
        auto info = ParseRecycleInfo(data->Bytes.data() + offset, length);
        if (!info) return false;
        // The key is the folder's full reference and the name after "$I", so "$IAB.txt" meets
        // "$RAB.txt" in the same folder only. The first record noted for a key is kept.
        fInfo.try_emplace({fn.ParentReference(), fn.Text().substr(2)}, std::move(*info));
        return true;
    } catch (const ERangeError&) {
        return false;  // a damaged record holds no partner
    }
}

const TRecycleInfo* TRecycleBin::PartnerOf(const std::u16string& name, uint64_t parentReference) const {
    if (!IsRecycled(name)) return nullptr;
    const auto it = fInfo.find({parentReference, name.substr(2)});
    return it == fInfo.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- paths

TPathParts SplitOriginalPath(const std::u16string& path) {
    // "\\?\C:\Users\a.txt" splits into "?", "C:", "Users", "a.txt"; first ends at 2, leaving
    // Folders "Users" and Name "a.txt". A bare "C:\" leaves both empty.
    std::vector<std::u16string> parts = SplitParts(path, true);
    size_t first = 0;
    // "\\?\C:\..." and "\\.\C:\..." name the same place as "C:\...".
    if (path.size() > 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && !parts.empty() &&
        (parts[0] == u"?" || parts[0] == u"."))
        ++first;
    if (first < parts.size() && parts[first].size() == 2 && parts[first][1] == u':') ++first;
    TPathParts out;
    if (first >= parts.size()) return out;
    out.Name = parts.back();
    out.Folders.assign(parts.begin() + std::ptrdiff_t(first), parts.end() - 1);
    return out;
}

std::u16string OriginalFolder(const std::u16string& path) {
    const size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return {};
    std::u16string folder = path.substr(0, cut);
    // "C:\a.txt" gives "C:\", not "C:", which on Windows means the drive's current folder;
    // likewise "/a" gives "/".
    if (folder.empty() || folder.back() == u':') folder += path[cut];
    return folder;
}

// Splits at "/" only, the separator Assemble joins with, so a backslash within a folder's name
// survives.
std::vector<std::u16string> FolderParts(const std::u16string& folder) { return SplitParts(folder, false); }

}  // namespace zr
