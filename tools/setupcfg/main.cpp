// setupcfg: makes, inspects, checks and signs a setup from a released setup.exe.
#include <cstdio>

#include "cli.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

namespace {

// Windows hands main() its arguments in the ANSI code page; property values are taken as
// UTF-8, so NAME=VALUE arguments are read again from the wide command line.
void ValuesAsUtf8(std::vector<std::string>* args) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  if (static_cast<size_t>(count) == args->size() + 1) {
    for (size_t i = 0; i < args->size(); ++i) {
      const std::string& arg = (*args)[i];
      if (arg.empty() || arg[0] == '-' || arg.find('=') == std::string::npos) continue;
      int cb = WideCharToMultiByte(CP_UTF8, 0, wide[i + 1], -1, nullptr, 0, nullptr, nullptr);
      if (cb <= 0) continue;
      std::string utf8(static_cast<size_t>(cb), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide[i + 1], -1, &utf8[0], cb, nullptr, nullptr);
      utf8.resize(static_cast<size_t>(cb) - 1);
      (*args)[i] = utf8;
    }
  }
  LocalFree(wide);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
  ValuesAsUtf8(&args);
#endif
  std::string out, err;
  int rc = RunSetupcfg(args, &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return rc;
}
