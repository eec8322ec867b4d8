// UTF-8 (the engine's and the command line's text) to and from the UTF-16 of the Win32
// calls, and the system's message text of an error code.
#pragma once

#include <string>

namespace zr {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* text, size_t length);
std::string Utf8(const std::wstring& text);
// FormatMessageW's text of a GetLastError() code, without the trailing line break.
std::string SystemMessage(unsigned long code);

}  // namespace zr
