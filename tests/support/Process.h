// Runs a program and collects its standard output, on Linux and on Windows.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace zr::test {

struct TRunResult {
    int status = -1;
    std::string out;
};

// binary: the output is a file's bytes (cat), kept as they are.
inline TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool binary = false) {
#ifdef _WIN32
    // cmd.exe takes the line: each argument in double quotes, and the whole in one more pair.
    std::string line = "\"\"" + program + "\"";
    for (const auto& a : args) line += " \"" + a + "\"";
    line += " 2>NUL\"";
    const int chars = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), chars);
    FILE* p = _wpopen(wide.c_str(), L"rb");
#else
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string line = quote(program);
    for (const auto& a : args) line += " " + quote(a);
    line += " 2>/dev/null";
    (void)binary;  // no text mode here: the bytes come as they are
    FILE* p = popen(line.c_str(), "r");
#endif
    TRunResult r;
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
#ifdef _WIN32
    r.status = _pclose(p);
    // Text mode on Windows ends lines in CR LF; the rows are the same.
    if (binary) return r;
    std::string plain;
    for (char c : r.out)
        if (c != '\r') plain += c;
    r.out = plain;
#else
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
    return r;
}

}  // namespace zr::test
