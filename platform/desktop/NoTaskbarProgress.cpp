// Platforms without a task bar progress this program knows of.
#include "TaskbarProgress.h"

namespace {

class TNoTaskbarProgress final : public ITaskbarProgress {
public:
    void Update(int, bool) override {}
};

}  // namespace

std::unique_ptr<ITaskbarProgress> MakeTaskbarProgress() {
    return std::make_unique<TNoTaskbarProgress>();
}
