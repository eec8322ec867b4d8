// The real platform, with a look at every volume read before it happens.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "DefaultPlatform.h"

// Opens volumes through the default platform and wraps each opened device, so that a callback sees
// a read's size and offset before the read runs. Creating, renaming, removing and writing files
// pass straight through to the default platform and so act on the real file system. ProgramFolder
// is the exception: it answers with a fixed "/". Devices share the callback with the platform that
// opened them and hold no copy of it.
class TWatchedPlatform final : public zr::IPlatform {
public:
    // Called on the reading thread with the size and offset of each read.
    std::function<void(size_t count, int64_t offset)> BeforeRead;

    std::unique_ptr<zr::IVolumeDevice> OpenVolume(const std::string& path, int64_t offset, zr::TSysError& e) override {
        auto inner = zr::DefaultPlatform().OpenVolume(path, offset, e);
        // A failed open stays null; wrapped, it would look like success until the first read.
        if (!inner) return nullptr;
        return std::make_unique<Device>(std::move(inner), BeforeRead);
    }
    std::unique_ptr<zr::IOutputFile> CreateNewFile(const std::string& p, bool& x, zr::TSysError& e) override {
        return zr::DefaultPlatform().CreateNewFile(p, x, e);
    }
    bool RenameNew(const std::string& from, const std::string& to, zr::TSysError& e) override {
        return zr::DefaultPlatform().RenameNew(from, to, e);
    }
    bool RemoveFile(const std::string& p) override { return zr::DefaultPlatform().RemoveFile(p); }
    bool WindowsNames() const override { return zr::DefaultPlatform().WindowsNames(); }
    bool WriteWholeFile(const std::string& p, const void* d, size_t n, zr::TSysError& e) override {
        return zr::DefaultPlatform().WriteWholeFile(p, d, n, e);
    }
    std::string ProgramFolder() override { return "/"; }

private:
    class Device final : public zr::IVolumeDevice {
    public:
        Device(std::unique_ptr<zr::IVolumeDevice> inner, std::function<void(size_t, int64_t)>& watch)
            : fInner(std::move(inner)), fWatch(watch) {}
        int64_t ReadAt(void* buffer, size_t count, int64_t offset) override {
            if (fWatch) fWatch(count, offset);
            return fInner->ReadAt(buffer, count, offset);
        }
        int64_t Size() const override { return fInner->Size(); }
        zr::TSysError LastError() const override { return fInner->LastError(); }

    private:
        std::unique_ptr<zr::IVolumeDevice> fInner;
        // Refers to BeforeRead itself, so a callback set after opening still takes effect; the
        // platform must outlive its devices.
        std::function<void(size_t, int64_t)>& fWatch;
    };
};
