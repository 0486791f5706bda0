#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/minimum_msi.h"
#include "package_info.h"
#include "pe_image.h"
#include "sha256.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using setupcfg::Bytes;
using setupcfg::ResourceName;
using setupcfg::ResourceTree;

const char kUsage[] =
    "usage: setupcfg show  SETUP.exe\n"
    "       setupcfg set   SETUP.exe -o OUT.exe [NAME=VALUE ...] [--unset NAME ...]\n"
    "                      [--package FILE | --no-package] [--pin FILE] [--clear]\n"
    "       setupcfg check SETUP.exe\n"
    "       setupcfg sign  SETUP.exe -o OUT.exe --cert CERT.pem --key KEY.pem [--ca CA.pem]\n"
    "                      [--timestamp URL]\n";
// Far beyond any setup, and below what a 32-bit offset can address.
const uint64_t kMaxInput = 0xF0000000ull;
const char kPackageName[] = "MSI_RESOURCE";
const char kPin[] = "PACKAGE_SHA256";

struct Output {
  std::string* out;
  std::string* err;
  int Fail(const std::string& why) {
    *err += "setupcfg: " + why + "\n";
    return 1;
  }
  int Usage(const std::string& why) {
    *err += "setupcfg: " + why + "\n" + kUsage;
    return 2;
  }
};

bool ReadFile(const std::string& path, Bytes* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  // Sized once when the file says how large it is: a large package is not copied on growth.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0 && static_cast<uint64_t>(size) <= kMaxInput) bytes->reserve(static_cast<size_t>(size));
    std::rewind(f);
  }
  unsigned char buffer[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    if (bytes->size() + n > kMaxInput) {
      *error = path + ": larger than any setup can be";
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  if (ok && std::ferror(f)) {
    *error = path + ": cannot be read";
    ok = false;
  }
  std::fclose(f);
  return ok;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// A temporary file beside `path`, so that the final rename stays on one file system.
std::string TemporaryBeside(const std::string& path) {
#ifdef _WIN32
  unsigned long id = GetCurrentProcessId();
#else
  unsigned long id = static_cast<unsigned long>(getpid());
#endif
  return path + ".setupcfg-" + std::to_string(id) + ".tmp";
}

// Writes `bytes` to `path` whole: into a temporary file, renamed into place at the end; no
// trace of it is left when anything fails.
bool WriteWhole(const std::string& path, const Bytes& bytes, std::string* error) {
  std::string temp = TemporaryBeside(path);
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = ReplaceFile(temp, path);
  if (!ok) {
    std::remove(temp.c_str());
    *error = path + ": cannot be written";
  }
  return ok;
}

bool LoadImage(const std::string& path, setupcfg::PeImage* image, ResourceTree* tree,
               std::string* error) {
  Bytes bytes;
  if (!ReadFile(path, &bytes, error)) return false;
  if (!setupcfg::ReadImage(std::move(bytes), image, tree, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// A setup property's text as the setup reads it: UTF-16LE up to its terminator, here in UTF-8.
std::string PropertyText(const Bytes& bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = bytes[i] | (bytes[i + 1] << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// UTF-8 text as the property's resource bytes: UTF-16LE with the terminator. False for text
// that is not UTF-8.
bool PropertyBytes(const std::string& text, Bytes* bytes) {
  bytes->clear();
  auto put = [bytes](uint32_t u) {
    bytes->push_back(static_cast<uint8_t>(u));
    bytes->push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp == 0) return false;  // the terminator would end the value there
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
  put(0);
  return true;
}

// A property name as the setup looks it up: letters, digits and '_', kept in upper case.
bool PropertyName(const std::string& name, std::string* upper) {
  if (name.empty() || name.size() > 64) return false;
  upper->clear();
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
    *upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return true;
}

// A pin as the setup accepts it: exactly 64 hexadecimal digits, either case.
bool IsPin(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Sha256Of(const Bytes& bytes) { return setupcfg::Sha256Hex(bytes.data(), bytes.size()); }

bool IsLocal(const std::map<std::string, std::string>& props) {
  auto base = props.find("BASEURL");
  return base != props.end() && Lower(base->second) == "local";
}

const setupcfg::ResourceData* First(const ResourceTree& tree, uint16_t type, const ResourceName& name) {
  auto t = tree.find(ResourceName::Id(type));
  if (t == tree.end()) return nullptr;
  auto n = t->second.find(name);
  if (n == t->second.end() || n->second.empty()) return nullptr;
  // The neutral language when there is one, as the setup's lookup prefers it.
  auto neutral = n->second.find(0);
  return neutral != n->second.end() ? &neutral->second : &n->second.begin()->second;
}

std::map<std::string, std::string> Properties(const ResourceTree& tree) {
  std::map<std::string, std::string> props;
  auto t = tree.find(ResourceName::Id(setupcfg::kRtSetupProperty));
  if (t == tree.end()) return props;
  for (const auto& name : t->second) {
    if (!name.first.isText) continue;
    const setupcfg::ResourceData* data = First(tree, setupcfg::kRtSetupProperty, name.first);
    if (data != nullptr) props[name.first.Display()] = PropertyText(data->bytes);
  }
  return props;
}

// What the embedded package is, read from memory: nothing is written beside the setup, whose
// folder may not be writable.
PackageInfo Inspect(const Bytes& package, std::string* error) {
  PackageInfo info;
  if (!InspectPackageData(package.data(), package.size(), &info)) *error = info.error;
  return info;
}

std::string Describe(const PackageInfo& info) {
  switch (info.kind) {
    case PackageInfo::Database:
      if (!PackageInspectionAvailable())
        return "a Windows Installer package (package inspection is not part of this build)";
      return "a Windows Installer package: ProductName=" + info.productName + ", ProductCode=" +
             info.productCode + ", ProductVersion=" + info.productVersion;
    case PackageInfo::Patch:
      return "a Windows Installer patch";
    default:
      return PackageInspectionAvailable() ? "not a Windows Installer file"
                                          : "(package inspection is not part of this build)";
  }
}

// What the setup will do with its pin, or nothing when it has none.
std::string PinLine(const std::map<std::string, std::string>& props,
                    const setupcfg::ResourceData* package) {
  auto pin = props.find(kPin);
  if (pin == props.end()) return "";
  if (!IsPin(pin->second))
    return "pin: malformed (not 64 hexadecimal digits): the setup refuses every package\n";
  if (IsLocal(props)) {
    if (package == nullptr) return "pin: " + Lower(pin->second) + ", but no package is embedded\n";
    std::string actual = Sha256Of(package->bytes);
    if (actual == Lower(pin->second)) return "pin: " + actual + ", the embedded package's\n";
    return "pin: " + Lower(pin->second) + ", not the embedded package's (" + actual +
           "): the setup refuses it\n";
  }
  return "pin: " + Lower(pin->second) + ", for the package " +
         (props.count("BASEURL") ? "from BASEURL" : "beside the setup") + "\n";
}

int Show(const std::vector<std::string>& args, Output o) {
  if (args.size() != 1) return o.Usage("show takes one setup");
  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(args[0], &image, &tree, &error)) return o.Fail(error);
  for (const auto& p : Properties(tree)) *o.out += p.first + "=" + p.second + "\n";
  const setupcfg::ResourceData* package = First(tree, setupcfg::kRtRcData, ResourceName::Text(kPackageName));
  if (package == nullptr) {
    *o.out += "package: none\n";
  } else {
    PackageInfo info = Inspect(package->bytes, &error);
    if (!error.empty()) return o.Fail(error);
    *o.out += "package: " + std::to_string(package->bytes.size()) + " bytes, " + Describe(info) + "\n";
  }
  *o.out += PinLine(Properties(tree), package);
  *o.out += std::string("signature: ") + (image.HasCertificate() ? "Authenticode signature present" : "none") + "\n";
  return 0;
}

int Set(const std::vector<std::string>& args, Output o) {
  std::string input, output, packageFile, pinFile;
  bool noPackage = false, clear = false, packageGiven = false, pinGiven = false;
  std::vector<std::pair<std::string, std::string>> assignments;
  std::vector<std::string> unsets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      *into = args[++i];
      return true;
    };
    if (a == "-o") {
      if (!value(&output)) return o.Usage("-o needs a file");
    } else if (a == "--unset") {
      std::string name, upper;
      if (!value(&name) || !PropertyName(name, &upper)) return o.Usage("--unset needs a property name");
      unsets.push_back(upper);
    } else if (a == "--package") {
      if (!value(&packageFile)) return o.Usage("--package needs a file");
      packageGiven = true;
    } else if (a == "--pin") {
      if (!value(&pinFile)) return o.Usage("--pin needs a file");
      pinGiven = true;
    } else if (a == "--no-package") {
      noPackage = true;
    } else if (a == "--clear") {
      clear = true;
    } else if (!a.empty() && a[0] == '-') {
      return o.Usage("unknown option " + a);
    } else if (a.find('=') != std::string::npos) {
      std::string upper;
      if (!PropertyName(a.substr(0, a.find('=')), &upper))
        return o.Usage("not a property name: " + a.substr(0, a.find('=')));
      assignments.emplace_back(upper, a.substr(a.find('=') + 1));
    } else if (input.empty()) {
      input = a;
    } else {
      return o.Usage("more than one setup given: " + a);
    }
  }
  if (input.empty() || output.empty()) return o.Usage("set needs a setup and -o OUT");
  if (packageGiven && noPackage) return o.Usage("--package and --no-package exclude each other");
  if (packageGiven && pinGiven) return o.Usage("--package pins the package it embeds: no --pin with it");
  bool pinAssigned = std::count(unsets.begin(), unsets.end(), kPin) != 0;
  for (const auto& a : assignments) pinAssigned = pinAssigned || a.first == kPin;
  if ((packageGiven || pinGiven) && pinAssigned)
    return o.Usage(std::string(packageGiven ? "--package" : "--pin") + " writes " + kPin + ": do not set or unset it too");

  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(input, &image, &tree, &error)) return o.Fail(error);
  Bytes package;
  if (packageGiven && !ReadFile(packageFile, &package, &error)) return o.Fail(error);
  Bytes pinned;
  if (pinGiven && !ReadFile(pinFile, &pinned, &error)) return o.Fail(error);

  setupcfg::Names& props = tree[ResourceName::Id(setupcfg::kRtSetupProperty)];
  if (clear) props.clear();
  for (const std::string& name : unsets) props.erase(ResourceName::Text(name));
  // The pin of the package embedded or named, written like any other value.
  if (packageGiven || pinGiven) assignments.emplace_back(kPin, Sha256Of(packageGiven ? package : pinned));
  for (const auto& a : assignments) {
    setupcfg::ResourceData data;
    if (!PropertyBytes(a.second, &data.bytes)) return o.Fail("the value of " + a.first + " is not UTF-8 text");
    setupcfg::Languages& languages = props[ResourceName::Text(a.first)];
    languages.clear();
    languages[0] = data;
  }
  // The embedded package's pin goes with it; a pin for a package beside the setup or from a URL
  // stays.
  if (noPackage && !pinAssigned && IsLocal(Properties(tree)) && props.erase(ResourceName::Text(kPin)) != 0)
    *o.err += std::string("setupcfg: note: ") + kPin + " was the embedded package's pin and is removed with it\n";
  if (props.empty()) tree.erase(ResourceName::Id(setupcfg::kRtSetupProperty));
  if (packageGiven || noPackage) {
    setupcfg::Names& rcdata = tree[ResourceName::Id(setupcfg::kRtRcData)];
    rcdata.erase(ResourceName::Text(kPackageName));
    if (packageGiven) rcdata[ResourceName::Text(kPackageName)][0].bytes.swap(package);
    if (rcdata.empty()) tree.erase(ResourceName::Id(setupcfg::kRtRcData));
  }

  Bytes result;
  if (!setupcfg::WriteImage(image, tree, &result, &error)) return o.Fail(input + ": " + error);
  if (!WriteWhole(output, result, &error)) return o.Fail(error);
  if (image.HasCertificate())
    *o.err += "setupcfg: note: " + input + " was signed; the signature does not survive the change: sign " + output + " again\n";
  return 0;
}

// Runs a program with its arguments; its exit status, or -1 when it cannot be started.
int Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
#ifdef _WIN32
  intptr_t rc = _spawnvp(_P_WAIT, raw[0], raw.data());
  return rc == -1 ? -1 : static_cast<int>(rc);
#else
  pid_t pid;
  if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

int Sign(const std::vector<std::string>& args, Output o) {
  std::string input, output, cert, key, ca, timestamp;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* into = a == "-o" ? &output : a == "--cert" ? &cert : a == "--key" ? &key
                      : a == "--ca" ? &ca : a == "--timestamp" ? &timestamp : nullptr;
    if (into != nullptr) {
      if (i + 1 >= args.size()) return o.Usage(a + " needs a value");
      *into = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return o.Usage("unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return o.Usage("more than one setup given: " + a);
    }
  }
  if (input.empty() || output.empty() || cert.empty() || key.empty())
    return o.Usage("sign needs a setup, -o OUT, --cert and --key");
  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(input, &image, &tree, &error)) return o.Fail(error);

  std::string temp = TemporaryBeside(output);
  std::vector<std::string> command = {"osslsigncode", "sign", "-certs", cert, "-key", key};
  if (!timestamp.empty()) command.insert(command.end(), {"-ts", timestamp});
  command.insert(command.end(), {"-in", input, "-out", temp});
  std::remove(temp.c_str());
  int rc = Spawn(command);
  if (rc == -1) return o.Fail("osslsigncode cannot be run: install it (Debian package osslsigncode)");
  if (rc != 0) {
    std::remove(temp.c_str());
    return o.Fail("osslsigncode could not sign " + input);
  }
  rc = Spawn({"osslsigncode", "verify", "-CAfile", ca.empty() ? cert : ca, "-in", temp});
  if (rc != 0) {
    std::remove(temp.c_str());
    return o.Fail("the signed file does not verify against " + (ca.empty() ? cert : ca));
  }
  if (!ReplaceFile(temp, output)) {
    std::remove(temp.c_str());
    return o.Fail(output + ": cannot be written");
  }
  return 0;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int Check(const std::vector<std::string>& args, Output o) {
  if (args.size() != 1) return o.Usage("check takes one setup");
  setupcfg::PeImage image;
  ResourceTree tree;
  std::string error;
  if (!LoadImage(args[0], &image, &tree, &error)) return o.Fail(error);
  std::map<std::string, std::string> p = Properties(tree);
  std::vector<std::string> problems;
  auto has = [&p](const char* name) { return p.count(name) != 0; };

  bool patch = !has("DATABASE") && has("PATCH");
  if (!has("DATABASE") && !has("PATCH"))
    problems.push_back("neither DATABASE nor PATCH is set: the setup shows \"The required resource 'DATABASE' is missing.\" and ends with 1814");
  std::string operation = has("OPERATION") ? p["OPERATION"] : "DEFAULT";
  bool operationOk = EqualsNoCase(operation, "DEFAULT") ||
                     (patch ? EqualsNoCase(operation, "MINPATCH") || EqualsNoCase(operation, "MAJPATCH")
                            : EqualsNoCase(operation, "INSTALL") || EqualsNoCase(operation, "INSTALLUPD"));
  if (!operationOk)
    problems.push_back("OPERATION: the setup shows \"The setup was authored with an incorrect operation resource '" + operation + "' and cannot continue.\" and ends with 87");
  if (has("UI_LEVEL") && !EqualsNoCase(p["UI_LEVEL"], "Interactive") && !EqualsNoCase(p["UI_LEVEL"], "Passive") && !EqualsNoCase(p["UI_LEVEL"], "Silent"))
    problems.push_back("UI_LEVEL '" + p["UI_LEVEL"] + "' is none of Interactive, Passive and Silent: the setup runs at the full interface level");
  uint32_t minimum = 200;
  if (has("MINIMUM_MSI") && !ParseMinimumMsi(p["MINIMUM_MSI"].c_str(), &minimum)) {
    problems.push_back("MINIMUM_MSI: the setup shows \"'" + p["MINIMUM_MSI"] + "' is an invalid Msi version. Be sure that it is numeric and is at least '150'.\" and ends with 87");
    minimum = 200;
  }
  const setupcfg::ResourceData* package = First(tree, setupcfg::kRtRcData, ResourceName::Text(kPackageName));
  bool local = has("BASEURL") && EqualsNoCase(p["BASEURL"], "local");
  if (local && package == nullptr)
    problems.push_back("BASEURL is local but no package is embedded (MSI_RESOURCE): the setup cannot extract one");
  if (has("BASEURL") && !local && p["BASEURL"].find("://") == std::string::npos)
    problems.push_back("BASEURL '" + p["BASEURL"] + "' is neither local nor a URL: the download cannot start");
  std::string refused = "the setup shows \"Installation failed.  '<package>' is not trusted.\" and ends with 4";
  if (has(kPin) && !IsPin(p[kPin]))
    problems.push_back(std::string(kPin) + " '" + p[kPin] + "' is not 64 hexadecimal digits: " + refused);
  else if (has(kPin) && local && package != nullptr && Sha256Of(package->bytes) != Lower(p[kPin]))
    problems.push_back(std::string(kPin) + " is not the SHA-256 of the embedded package (" + Sha256Of(package->bytes) + "): " + refused);
  if (package != nullptr) {
    PackageInfo info = Inspect(package->bytes, &error);
    if (!error.empty()) return o.Fail(error);
    if (PackageInspectionAvailable()) {
      if (info.kind == PackageInfo::NotInstaller)
        problems.push_back("the embedded package (MSI_RESOURCE) is not a Windows Installer package or patch");
      else if (info.kind == PackageInfo::Patch && !patch && has("DATABASE"))
        problems.push_back("DATABASE names a patch: the embedded file is a Windows Installer patch; set PATCH instead");
      else if (info.kind == PackageInfo::Database && patch)
        problems.push_back("PATCH names a package: the embedded file is a Windows Installer package; set DATABASE instead");
    }
  }
  if (has("MINIMUM_MSI") && minimum > 200 && (!has("INSTMSIW") || !has("INSTMSIA")))
    problems.push_back(std::string("MINIMUM_MSI ") + std::to_string(minimum) + " may call for an engine upgrade, but " +
                       (!has("INSTMSIW") ? "INSTMSIW" : "INSTMSIA") + " is not set: the setup would end with 1814 after the user agreed to it");
  for (const std::string& problem : problems) *o.out += args[0] + ": " + problem + "\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace

int RunSetupcfg(const std::vector<std::string>& args, std::string* out, std::string* err) {
  Output o{out, err};
  if (args.empty()) return o.Usage("no command given");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "show") return Show(rest, o);
  if (args[0] == "set") return Set(rest, o);
  if (args[0] == "check") return Check(rest, o);
  if (args[0] == "sign") return Sign(rest, o);
  return o.Usage("unknown command " + args[0]);
}
