// What setupcfg's tests share: the command line run in-process, and files written and looked for.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"

// Runs setupcfg with `args`; its exit code, with what it printed when asked for.
inline int Cli(const std::vector<std::string>& args, std::string* out = nullptr,
               std::string* err = nullptr) {
  std::string o, e;
  int rc = RunSetupcfg(args, &o, &e);
  if (out != nullptr) *out = o;
  if (err != nullptr) *err = e;
  return rc;
}

inline void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void Save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }
