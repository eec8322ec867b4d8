#include "DeviceAccess.h"
#include "DeviceOpener.h"
#include "QtModule.h"

#include <mutex>

namespace zr {

namespace {

// Loads the module, and asks whether UDisks2 answers, only when a device is refused:
// a scan of what this user may read never does.
class TModuleDeviceOpener final : public IDeviceOpener {
public:
    explicit TModuleDeviceOpener(std::string& why) : fWhy(why) {}

    int OpenReadOnly(const std::string& device, TSysError& error) override {
        std::call_once(fAsked, [this] {
            std::string why;
            fModule = CliQtModule(why);
            const char* answer = nullptr;
            if (fModule && !fModule->udisks_available(&answer)) {
                why = answer ? answer : "UDisks2 does not answer";
                fModule = nullptr;
            }
            if (!fModule) fWhy = why;
        });
        // Nobody to ask: the refusal of the open stands, and fWhy says why.
        if (!fModule) return -1;
        int code = 0;
        const char* why = nullptr;
        const int fd = fModule->udisks_open(device.c_str(), &code, &why);
        if (fd < 0) error = {code, why ? why : "UDisks2 did not open " + device};
        return fd;
    }

private:
    std::string& fWhy;
    std::once_flag fAsked;
    const ZrCliQt* fModule = nullptr;
};

}  // namespace

void UseDeviceOpener(std::string& why) {
    static TModuleDeviceOpener opener(why);
    SetDeviceOpener(&opener);
}

}  // namespace zr
