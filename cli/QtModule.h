// What the command line needs Qt for lives in a module of its own, loaded with dlopen()
// the first time it is needed: the file types of the desktop (`types`) and UDisks2 (a
// device this user may not open). A scan maps no toolkit, and starts in a quarter of the
// memory. Both sides share this C interface only; no C++ object crosses it.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#else
#include <uchar.h>
#endif

// Raised whenever the table changes: a module of another build is refused.
#define ZR_CLI_QT_ABI 1
#define ZR_CLI_QT_ENTRY "zr_cli_qt"

// Texts are NUL-terminated UTF-16 on the types side (the registry's own), UTF-8 on the
// UDisks2 side (paths and messages). Returned texts stay valid until the next call on
// the same thread; NULL stands for "none".
struct ZrCliQt {
    int abi;

    // The desktop's class registrations (filetypes/ClassRegistry.h), question by question.
    // types_start first: it makes the GUI application the icon theme needs; 0 when the
    // desktop gives no registrations.
    int (*types_start)(void);
    int (*types_key_exists)(const char16_t* path);
    const char16_t* (*types_read_text)(const char16_t* path, const char16_t* name);
    int (*types_file_exists)(const char16_t* path);
    const char16_t* (*types_system_folder)(void);
    const char16_t* (*types_program_folder)(void);
    const char16_t* (*types_environment)(const char16_t* name);
    int (*types_is_wow64)(void);
    const char16_t* (*types_load_string)(const char16_t* library, int number);

    // Whether UDisks2 answers on the system bus; 0 with *why in words when it does not.
    int (*udisks_available)(const char** why);
    // A read-only descriptor of the device after polkit asked; -1 with an errno value in
    // *code and the reason in *why when refused. May block while the user answers.
    int (*udisks_open)(const char* device, int* code, const char** why);
};

// The module's one export: its table, or NULL when it was built for another `abi`.
typedef const struct ZrCliQt* (*ZrCliQtEntry)(int abi);

#ifdef __cplusplus
}

namespace zr {

// Finds the module beside the program, or in ../lib*/zaruredovezu/ of an installed one,
// and loads it once; null, with why in words, when it is missing or refused.
const ZrCliQt* CliQtModule(std::string& why);

}  // namespace zr
#endif
