// Where each found file was: its folder, followed up the parent references of the
// folder records, and the original path of a file from an emptied Recycle Bin.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RecordView.h"
#include "uFuncs.h"
#include "uNTFSHeader.h"

namespace zr {

// Shown in place of the folders above a break in the chain: a reused, unreadable or
// missing parent, a loop, or a chain deeper than the limit.
inline constexpr char16_t kUnknownFolder[] = u"<unknown>";

// The folders of the files of one scan. A folder record is read and judged once; a
// file's folder is then assembled from the names on the way up.
class TFolderTable {
public:
    static constexpr uint32_t kRootRecord = 5;
    static constexpr int kMaxDepth = 256;  // folders shown above a file; deeper ones are <unknown>

    // Reads a fixed-up record by number; false when it cannot be read.
    using TReader = std::function<bool(uint32_t number, TByteArray& record)>;
    // The name value of a folder whose base record has an attribute list: a large
    // folder's $FILE_NAME may lie in an extension record. None when no record holds one.
    using TListNamer = std::function<std::optional<TByteArray>(TBytes record)>;

    void Clear();
    void SetListNamer(TListNamer namer) { fListNamer = std::move(namer); }
    // The walk hands over every directory record it meets, so that most folders need no
    // read of their own; folders later in the MFT are read when a file asks for them.
    void NoteRecord(uint32_t number, const TRecordView& record);
    // "/" for the root, "/Docs/2024", "<unknown>/Sub" when the chain breaks above Sub.
    std::u16string FolderOf(uint64_t parentReference, const TReader& read);
    size_t Folders() const { return fNodes.size(); }

    // The nearest folder above a file whose name begins with "$R": a folder sent to the
    // Recycle Bin whole. Below: the names of the folders between it and the file.
    struct TRecycledFolder {
        std::u16string Name;
        uint64_t Parent = 0;
        std::vector<std::u16string> Below;
    };
    std::optional<TRecycledFolder> RecycledFolderOf(uint64_t parentReference, const TReader& read);

private:
    enum class TState : uint8_t { NotFolder, Folder };
    static constexpr int32_t kUnresolved = -2, kBroken = -1;
    struct TNode {
        TState State = TState::NotFolder;
        bool InUse = false;
        uint16_t Sequence = 0;
        int32_t Up = kUnresolved;  // the node of its parent, kBroken, or itself for the root
        uint64_t Parent = 0;
        std::u16string Name;
    };
    int32_t Node(uint32_t number, const TReader& read);
    int32_t Add(uint32_t number, const TRecordView* record);
    // The node a reference names, when the record there is still that folder.
    int32_t Follow(uint64_t reference, const TReader& read);
    void Resolve(int32_t node, const TReader& read);
    std::u16string Assemble(uint64_t parentReference, const TReader& read);
    bool IsRoot(int32_t node) const;

    std::vector<TNode> fNodes;
    std::unordered_map<uint32_t, int32_t> fIndex;
    TListNamer fListNamer;
    // Files of one folder tend to follow one another: the last answer is kept.
    uint64_t fLastReference = 0;
    std::u16string fLastFolder;
};

// What a Recycle Bin's $I record says of the file its $R partner holds.
struct TRecycleInfo {
    std::u16string OriginalPath;  // as recorded: "C:\Users\Ann\Documents\Budget 2024.xlsx"
    uint64_t Size = 0;
    uint64_t DeletedTime = 0;  // file time
};
// None for a header other than 1 or 2, or lengths the data cannot hold.
std::optional<TRecycleInfo> ParseRecycleInfo(const uint8_t* data, size_t size);

// The Recycle Bin partners of one scan: $I records by folder and suffix.
class TRecycleBin {
public:
    void Clear() { fInfo.clear(); }
    // Notes the record when it is a $I file with readable resident data; true then.
    bool NoteRecord(const TRecordView& record);
    // The $I record beside a $R file of this name and parent reference.
    const TRecycleInfo* PartnerOf(const std::u16string& name, uint64_t parentReference) const;
    static bool IsRecycled(const std::u16string& name);  // "$R..."

private:
    std::map<std::pair<uint64_t, std::u16string>, TRecycleInfo> fInfo;
};

// Name and folder parts of an original path: "C:\Users\Ann\x.txt" gives
// {"Users", "Ann"} and "x.txt"; a drive letter and empty parts are left out.
struct TPathParts {
    std::vector<std::u16string> Folders;
    std::u16string Name;
};
TPathParts SplitOriginalPath(const std::u16string& path);
// The folder of an original path as recorded, without the name: "C:\Users\Ann".
std::u16string OriginalFolder(const std::u16string& path);
// The parts of a scan's folder text ("/Docs/2024", "<unknown>/Sub").
std::vector<std::u16string> FolderParts(const std::u16string& folder);

}  // namespace zr
