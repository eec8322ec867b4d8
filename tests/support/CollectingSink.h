// A results sink that keeps the rows and drops the progress.
#pragma once

#include <vector>

#include "uMeanMFT.h"

namespace zr::test {

class CollectingSink : public IResultsSink {
public:
    std::vector<TFoundFile> rows;
    void AddFoundFile(const TFoundFile& f) override { rows.push_back(f); }
    void SetProgress(int) override {}
    void SetTaskbarProgress() override {}
    void SetStatusLine(const std::u16string&) override {}
    void SetFoundCounter(const std::u16string&) override {}
};

}  // namespace zr::test
