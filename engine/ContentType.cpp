/*
 * Asks carve::TypeOfContent for the format and widens its extension to UTF-16 behind a dot.
 */
#include "ContentType.h"

#include "carve/Carve.h"

namespace zr {

std::u16string ExtensionOfContent(TBytes head) {
    const carve::TContentType t = carve::TypeOfContent(head);
    if (t.Ext.empty()) return {};
    std::u16string ext = u".";
    for (const char c : t.Ext) ext += char16_t(uint8_t(c));
    return ext;
}

}  // namespace zr
