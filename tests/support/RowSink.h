// A results sink that keeps the rows the scanner finds and drops everything else.
#pragma once

#include <string>
#include <vector>

#include "uMeanMFT.h"

namespace zr::test {

class RowSink : public IResultsSink {
public:
    std::vector<TFoundFile> rows;
    void AddFoundFile(const TFoundFile& f) override { rows.push_back(f); }
    void SetProgress(int) override {}
    void SetTaskbarProgress() override {}
    void SetStatusLine(const std::u16string&) override {}
    void SetFoundCounter(const std::u16string&) override {}

    const TFoundFile* Find(const std::u16string& name) const {
        for (const auto& r : rows)
            if (r.FileName == name) return &r;
        return nullptr;
    }
};

}  // namespace zr::test
