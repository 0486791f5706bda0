// A whole run on the fake with fuzzed setup properties, package bytes, command line, engine
// answers, a Cancel and a failing call, then the checks every run must pass, whatever it met:
// nothing left open, at most one message and exactly one where the run ends with a failure of
// its own, no success after a message, no file written outside the Corvane folder (and none
// left in the run's download folder, which goes with the run), the
// extracted package holding the resource's bytes, "Out of Memory" only when memory ran out,
// a package given to the engine that has the pin's digest, and an exit code the run can
// explain.
//
// The input is text, one directive a line, "KEY=VALUE", "KEY*N=VALUE" (VALUE N times) or
// "KEY+=VALUE" / "KEY*N+=VALUE" (appended); "\xHH" in a value is that byte. Keys:
//   UI_LEVEL OPERATION PRODUCTNAME DATABASE PATCH BASEURL PROPERTIES PACKAGE_SHA256
//   QUIET_MESSAGES         setup properties, stored as UTF-16 with their terminator (each
//                          byte one unit)
//   raw:<property>         the property's resource bytes as given
//   MSI_RESOURCE           the embedded package's bytes
//   unlockable             a property name or MSI_RESOURCE: that resource gives no data
//   cmd                    the command line
//   install, patch         the engine's answers to its install and patch calls, "1605,3010"
//   state code version     the packages' product: its state (5 installed, 1 advertised, else
//                          unknown), ProductCode and ProductVersion; nocode, noversion: absent
//   cancel, escape         Cancel clicked, Escape pressed, at that pump of the window (the
//                          window's capability sees both as Cancel)
//   alloc, allocfrom       that allocation fails, or every one from it
//   fail                   "n" or "n:error": the n-th fallible call of any name fails
//   failcall, failfrom     "Name:k" or "Name:k:error": the k-th call of Name fails (or every
//                          one from it)
//   os                     9x, nt4, nt5 (default: Windows 7)
//   dbcs trace noengine noshfolder running terminal unseen log   flags (any value):
//                          double-byte code page, trace on, no msi.dll, no SHFolder.dll,
//                          another setup running, Terminal Server in the NT 4 product suite
//                          (which the probes beneath their capability read), a window station
//                          nobody sees, a log file (C:\logs\setup.log)
//   appdata                the common application data folder (a drive path)
//   exe                    the setup's own path (a drive path)
//   file, locked           a file (and a package with the product) at that drive path; a file
//                          held open by someone else
// Lines past the 64th are not read, and a value stops at 1 MB. The machine is the sweep's:
// Windows 7, msi.dll and SHFolder.dll, C:\dl\setup.exe with setup.msi and fix.msp beside it,
// and the product's package at C:\dl\setup.msi and at setup.msi in the Corvane folder.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "driver/setup_run.h"
#include "fake/fake_crypto.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_report.h"
#include "fake/fake_system.h"
#include "fake/capability/fake_capabilities.h"
#include "fuzz_check.h"
#include "ref_tokens.h"
#include "res/ids.h"
#include "trust/verify.h"

namespace {

const size_t kMaxInput = 64 * 1024;
const size_t kMaxLines = 64;
const size_t kMaxValue = 1 << 20;  // a package name of 1 MB, as long as any run needs
const size_t kMaxDecoded = 4 << 20;
const size_t kMaxList = 4;
const long kMaxCount = 100000;  // the largest call number a failure may name

const char kProductCode[] = "{85F093CF-3563-447C-8AFB-7697E82565C8}";
const char* const kProperties[] = {"UI_LEVEL", "OPERATION", "PRODUCTNAME",    "DATABASE",
                                   "PATCH",    "BASEURL",   "PROPERTIES",     "PACKAGE_SHA256",
                                   "QUIET_MESSAGES"};
const char kLogFile[] = "C:\\logs\\setup.log";
const char kLogKey[] = "c:\\logs\\setup.log";
// What the fake's clock and process id put before each line of the log.
const char kLogStamp[] = "2026-12-16 09:05:07.042 4660 ";

bool IsProperty(const std::string& name) {
  for (const char* p : kProperties)
    if (name == p) return true;
  return false;
}

// A decimal number, optionally negative; false for anything else or more than 10 digits.
bool ParseNumber(const std::string& text, long long* value) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() - i > 10) return false;
  long long v = 0;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
    v = v * 10 + (text[j] - '0');
  }
  *value = i == 1 ? -v : v;
  return true;
}

std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

std::string Unescape(const std::string& text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Bytes as they can be printed: "\xHH" for those that cannot, as the input writes them.
std::string Printable(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 15]);
    }
  }
  return out;
}

// A path the way the system gives its folders and the module's own: a drive, a colon and a
// backslash, no terminator inside, shorter than MAX_PATH.
bool IsDrivePath(const std::string& path) {
  return path.size() >= 3 && path.size() < os::MAX_PATH &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && path[2] == '\\' && path.find('\0') == std::string::npos;
}

struct ScriptedFault {
  std::string key;  // alloc, allocfrom, fail, failcall, failfrom
  std::string value;
};

struct Input {
  std::map<std::string, std::string> values;  // the last (or appended) value of each key
  std::vector<std::string> files, locked;
  std::vector<ScriptedFault> failures;
  std::string text;  // the decoded directives, for the report
};

Input Decode(const uint8_t* data, size_t size) {
  Input in;
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t decoded = 0;
  std::vector<std::string> lines = SplitOn(all, '\n');
  for (size_t n = 0; n < lines.size() && n < kMaxLines; ++n) {
    const std::string& line = lines[n];
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = line.substr(0, eq);
    bool append = key.back() == '+';
    if (append) key.pop_back();
    long long count = 1;
    size_t star = key.find('*');
    if (star != std::string::npos) {
      if (!ParseNumber(key.substr(star + 1), &count) || count < 0) continue;
      key = key.substr(0, star);
    }
    std::string unit = Unescape(line.substr(eq + 1));
    std::string value;
    if (!unit.empty()) {
      size_t times = static_cast<size_t>(count) < kMaxValue / unit.size() + 1
                         ? static_cast<size_t>(count)
                         : kMaxValue / unit.size() + 1;
      value.reserve(unit.size() * times);
      for (size_t i = 0; i < times; ++i) value += unit;
      if (value.size() > kMaxValue) value.resize(kMaxValue);
    }
    if (decoded + value.size() > kMaxDecoded) break;
    decoded += value.size();
    if (key == "file") {
      in.files.push_back(value);
    } else if (key == "locked") {
      in.locked.push_back(value);
    } else if (key == "alloc" || key == "allocfrom" || key == "fail" || key == "failcall" ||
               key == "failfrom") {
      if (in.failures.size() < kMaxList) in.failures.push_back(ScriptedFault{key, value});
    } else {
      std::string& slot = in.values[key];
      if (append && slot.size() + value.size() <= kMaxValue)
        slot += value;
      else if (!append)
        slot = value;
    }
    in.text += Printable(key) + (append ? "+=" : "=") +
               (value.size() > 100 ? "<" + std::to_string(value.size()) + " bytes: " +
                                         Printable(value.substr(0, 60)) + "...>"
                                   : Printable(value)) +
               "\n";
  }
  return in;
}

bool Has(const Input& in, const char* key) { return in.values.count(key) != 0; }

std::string Value(const Input& in, const char* key, const std::string& otherwise = "") {
  auto it = in.values.find(key);
  return it != in.values.end() ? it->second : otherwise;
}

long long Number(const Input& in, const char* key, long long otherwise) {
  long long v = otherwise;
  return Has(in, key) && ParseNumber(Value(in, key), &v) ? v : otherwise;
}

std::vector<os::UINT> Answers(const std::string& text) {
  std::vector<os::UINT> answers;
  if (text.empty()) return answers;
  for (const std::string& part : SplitOn(text, ',')) {
    long long v = 0;
    if (answers.size() < kMaxList && ParseNumber(part, &v))
      answers.push_back(static_cast<os::UINT>(v));
  }
  return answers;
}

// Scripts one failure; `injected` collects the errors given, for the exit-code check.
void ScriptFailure(const ScriptedFault& f, std::set<os::DWORD>* injected) {
  std::vector<std::string> parts = SplitOn(f.value, ':');
  std::string name;
  if (f.key == "failcall" || f.key == "failfrom") {
    if (parts.size() < 2) return;
    name = parts[0];
    parts.erase(parts.begin());
  }
  long long k = 0, error = f.key == "alloc" || f.key == "allocfrom" ? os::ERROR_NOT_ENOUGH_MEMORY
                                                                    : 5;  // access denied
  if (!ParseNumber(parts[0], &k) || k < 1 || k > kMaxCount) return;
  if (parts.size() > 1 && !ParseNumber(parts[1], &error)) return;
  os::DWORD e = static_cast<os::DWORD>(error);
  if (e == 0) e = 5;  // no error is no failure
  injected->insert(e);
  int n = static_cast<int>(k);
  if (f.key == "alloc") fake::FailCall("Alloc", n, e);
  if (f.key == "allocfrom") fake::FailCallsFrom("Alloc", n, e);
  if (f.key == "fail") fake::FailNthFallibleCall(n, e);
  if (f.key == "failcall") fake::FailCall(name, n, e);
  if (f.key == "failfrom") fake::FailCallsFrom(name, n, e);
}

// The key of the folder that holds a path: its key up to the last separator, stepping by
// characters as the fake's file system does (a trail byte is never a separator, and a name
// may end with a lead byte); a drive root holds itself.
std::string ParentKey(const std::string& path) {
  const std::string key = fake::FileKey(path);
  size_t last = std::string::npos;
  for (const char* p = key.c_str(); *p != '\0'; p = fake::NextChar(p))
    if (*p == '\\') last = static_cast<size_t>(p - key.c_str());
  if (last == std::string::npos) return std::string();
  return last == 2 && key[1] == ':' ? key.substr(0, 3) : key.substr(0, last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const Input in = Decode(data, size);

  // ---- The machine -----------------------------------------------------------------------
  FreshMachine(Has(in, "trace"));
  const std::string system = Value(in, "os");
  if (system == "9x") fake::SetWindows9x();
  if (system == "nt4") fake::SetWindowsNT(4);
  if (system == "nt5") fake::SetWindowsNT(5);
  if (Has(in, "terminal"))
    fake::S().registry[fake::kProductOptionsKey]["ProductSuite"] = {
        os::REG_MULTI_SZ, std::string("Terminal Server\0\0", 17)};
  fake::S().dbcs = Has(in, "dbcs");
  fake::S().windowStationVisible = !Has(in, "unseen");
  if (Has(in, "log")) {
    fake::AddFolder("C:\\logs");
    fake::S().environment["_MSI_WEB_BOOTSTRAP_LOG"] = kLogFile;
  }
  if (!Has(in, "noengine")) fake::InstallEngine();
  if (!Has(in, "noshfolder")) fake::InstallShFolder();
  fake::Caps().anotherSetupRunning = Has(in, "running");
  std::string exe = Value(in, "exe");
  if (IsDrivePath(exe)) {
    fake::S().moduleFileName = exe;
    fake::AddFile(exe, "MZ");
  }
  std::string appdata = Value(in, "appdata");
  if (IsDrivePath(appdata)) fake::Files().commonAppData = appdata;
  const std::string corvane = fake::FileKey(fake::Files().commonAppData + "\\Corvane");

  std::map<std::string, std::string> product;
  if (!Has(in, "nocode")) product["ProductCode"] = Value(in, "code", kProductCode);
  if (!Has(in, "noversion")) product["ProductVersion"] = Value(in, "version", "1.0");
  fake::AddFile("C:\\dl\\setup.msi", "msi");
  fake::AddFile("C:\\dl\\fix.msp", "msp");
  fake::AddPackage("C:\\dl\\setup.msi", product);
  fake::AddPackage(fake::Files().commonAppData + "\\Corvane\\setup.msi", product);
  for (const std::string& path : in.files) {
    if (!IsDrivePath(path)) continue;
    fake::AddFile(path, "file");
    fake::AddPackage(path, product);
  }
  for (const std::string& path : in.locked)
    if (IsDrivePath(path)) fake::Files().lockedFiles.insert(fake::FileKey(path));
  long long state = Number(in, "state", os::INSTALLSTATE_UNKNOWN);
  if (state == os::INSTALLSTATE_DEFAULT || state == os::INSTALLSTATE_ADVERTISED)
    fake::E().productStates[product.count("ProductCode") ? product["ProductCode"] : kProductCode] =
        static_cast<int>(state);

  for (const char* name : kProperties)
    if (Has(in, name)) fake::SetProperty(name, Value(in, name));
  for (const char* name : kProperties)
    if (in.values.count(std::string("raw:") + name))
      fake::SetPropertyBytes(name, in.values.at(std::string("raw:") + name));
  const bool hasResource = Has(in, "MSI_RESOURCE");
  const std::string resource = Value(in, "MSI_RESOURCE");
  if (hasResource) fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", resource);
  std::string unlockable = Value(in, "unlockable");
  if (IsProperty(unlockable))
    fake::FailEveryCallWith("LockResource",
                            "#" + std::to_string(os::RT_SETUP_PROPERTY) + "/" + unlockable,
                            os::ERROR_LOCK_FAILED);
  if (unlockable == "MSI_RESOURCE")
    fake::FailEveryCallWith("LockResource", "#" + std::to_string(os::RT_RCDATA) + "/MSI_RESOURCE",
                            os::ERROR_LOCK_FAILED);

  std::vector<os::UINT> install = Answers(Value(in, "install"));
  std::vector<os::UINT> patch = Answers(Value(in, "patch"));
  fake::E().installResults.assign(install.begin(), install.end());
  fake::E().patchResults.assign(patch.begin(), patch.end());
  long long cancel = Number(in, "cancel", 0), escape = Number(in, "escape", 0);
  if (cancel >= 1 && cancel <= 8) fake::ClickCancelAt(static_cast<int>(cancel));
  if (escape >= 1 && escape <= 8) fake::ClickCancelAt(static_cast<int>(escape));
  std::set<os::DWORD> injected;
  for (const ScriptedFault& f : in.failures) ScriptFailure(f, &injected);
  // An input's failures are guesses at calls the run may never make.
  fake::FaultsMayNotCome();

  std::map<std::string, std::string> before;
  for (const auto& file : fake::Files().files) before[file.first] = file.second.bytes;

  // ---- The run ---------------------------------------------------------------------------
  std::string cmd = Value(in, "cmd");
  cmd = cmd.substr(0, cmd.find('\0'));
  std::unique_ptr<char[]> cmdLine(new char[cmd.size() + 1]);  // a read past it is caught
  std::memcpy(cmdLine.get(), cmd.c_str(), cmd.size() + 1);
  const os::DWORD result = RunSetup(fake::kSetupModule, cmdLine.get());

  // ---- What it did -----------------------------------------------------------------------
  const fake::State& s = fake::S();
  const std::vector<fake::MessageBoxCall>& boxes = s.messageBoxes;
  // Positions in the call log of the messages (the engine upgrade's question, asked when the
  // engine's version cannot be read, is no message of a failure) and of the install calls.
  std::vector<size_t> boxCalls, installCalls;
  // A box whose call failed was never shown (and is not among `boxes`) but was meant.
  const std::vector<std::string>& failedCalls = fake::FailedCalls();
  size_t boxIndex = 0;
  int boxCall = 0;
  for (size_t i = 0; i < s.calls.size(); ++i) {
    if (s.calls[i] == "MessageBoxA") {
      std::string name = "MessageBoxA #" + std::to_string(++boxCall);
      bool shown = std::find(failedCalls.begin(), failedCalls.end(), name) == failedCalls.end();
      bool question = shown && boxIndex < boxes.size() && (boxes[boxIndex].type & os::MB_YESNO) != 0;
      if (shown) ++boxIndex;
      if (!question) boxCalls.push_back(i);
    }
    if (s.calls[i] == "MsiInstallProductA") installCalls.push_back(i);
  }
  // Where nobody can answer (a window station nobody sees; a quiet run that logs its
  // messages, as its trace says), no box is ever shown, question or not: each message is a
  // "[Message]" line of the trace instead, and counts as the box would. An untraced run loses
  // those lines: there the counts below are not known, nor, with QUIET_MESSAGES set, whether
  // the run logged its messages.
  const std::string kLoggedRun = "[Info] No box, questions answered No: QUIET_MESSAGES=log\n";
  const bool unattended =
      Has(in, "unseen") || std::find(s.debugOutput.begin(), s.debugOutput.end(), kLoggedRun) !=
                               s.debugOutput.end();
  const bool traced = Has(in, "trace");
  const bool mayLog = Has(in, "QUIET_MESSAGES") || in.values.count("raw:QUIET_MESSAGES") != 0;
  const bool countsKnown = traced || (!unattended && !mayLog);
  if (unattended) {
    FUZZ_CHECK(boxCalls.empty() && boxes.empty() && fake::CallCount("MessageBoxA") == 0,
               in.text + "a box where nobody can answer");
    const std::string questions[] = {s.strings.at(IDS_UPGRADE_MSI),
                                     s.strings.at(IDS_REBOOT_REQUIRED)};
    size_t line = 0;
    for (size_t i = 0; i < s.calls.size(); ++i) {
      if (s.calls[i] != "OutputDebugStringA" || line >= s.debugOutput.size()) continue;
      const std::string& text = s.debugOutput[line++];
      if (text.compare(0, 10, "[Message] ") != 0) continue;
      std::string message = text.substr(10, text.size() - 11);
      if (message != questions[0] && message != questions[1]) boxCalls.push_back(i);
    }
  }
  const bool engineCalled = !fake::E().installCalls.empty() || !fake::E().patchCalls.empty();
  const std::string failed = fake::FailedCallsText();
  // Its own path is the run's first need; without it the run ends before anything is shown.
  const bool ownPathLost = failed.find("GetModuleFileNameA #1") != std::string::npos;
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%X", result);
  std::string context = "---- input\n" + in.text + "---- result " + std::to_string(result) +
                        " (" + hex + "), failed calls: " + (failed.empty() ? "none" : failed) +
                        "\n";
  for (const fake::MessageBoxCall& box : boxes)
    context += "message box: " + Printable(box.text.substr(0, 200)) + "\n";
  context += std::to_string(boxCalls.size()) + " MessageBoxA calls, " +
             std::to_string(fake::E().installCalls.size()) + " install calls, " +
             std::to_string(fake::E().patchCalls.size()) + " patch calls\n";

  CheckNothingLeft(context);

  // At most one message; exactly one where the run ends with a failure of its own. Silent
  // are: another setup's guard (1618), the own path that cannot be had (before anything can
  // be shown), the verification verdict, and the engine's own results that need no message
  // (it has shown them in its own interface, or they are successes).
  const std::set<os::DWORD> engineSilent = {
      os::ERROR_INSTALL_USEREXIT,         os::ERROR_INSTALL_FAILURE,
      os::ERROR_INSTALL_SUSPEND,          os::ERROR_APPHELP_BLOCK,
      os::ERROR_SUCCESS_REBOOT_INITIATED, os::ERROR_SUCCESS_REBOOT_REQUIRED};
  const bool silentEnd = result == os::ERROR_SUCCESS ||
                         result == os::ERROR_INSTALL_ALREADY_RUNNING ||
                         ownPathLost ||
                         result == static_cast<os::DWORD>(os::TRUST_E_PROVIDER_UNKNOWN) ||
                         result == static_cast<os::DWORD>(os::TRUST_E_SUBJECT_NOT_TRUSTED) ||
                         (engineCalled && engineSilent.count(result) != 0);
  // Each engine call's failure has its own message: a quiet update whose two phases both fail
  // shows one after each.
  const bool eachPhaseShown = boxCalls.size() == 2 && installCalls.size() == 2 &&
                              boxCalls[0] > installCalls[0] && boxCalls[0] < installCalls[1] &&
                              boxCalls[1] > installCalls[1];
  FUZZ_CHECK(boxCalls.size() <= 1 || eachPhaseShown, context + "more than one message");
  if (!silentEnd && countsKnown)
    FUZZ_CHECK(boxCalls.size() == 1 || eachPhaseShown,
               context + "a failure of its own without its message");

  // A run asked for the usage text (the command-line model says which) shows it, reads no
  // property and ends with 0.
  const bool usageRun = ref::Classify(ref::Split(cmd, s.dbcs)) == ref::kUsage;
  if (usageRun && !ownPathLost) {
    FUZZ_CHECK(result == os::ERROR_SUCCESS && (boxCalls.size() == 1 || !countsKnown),
               context + "the usage text was asked for");
    FUZZ_CHECK(fake::CallCount("FindResourceA") == 0, context + "usage after a property read");
  }
  // No success after a message, but for the usage text and the engine's failure of a quiet
  // update's first phase, whose second phase then gives the run its result. A success is a
  // real one: the engine was called.
  if (result == os::ERROR_SUCCESS && !usageRun) {
    const bool afterPhaseOne = boxCalls.size() == 1 && installCalls.size() == 2 &&
                               boxCalls[0] > installCalls[0] && boxCalls[0] < installCalls[1];
    FUZZ_CHECK(boxCalls.empty() || afterPhaseOne, context + "success after a message");
    FUZZ_CHECK(engineCalled, context + "success without the engine");
  }

  // Files: nothing written, made or even opened for writing outside the Corvane folder. (An
  // open of the folder's own path, a name cut to nothing, fails on every file system.)
  // A download is written in a folder of the run's own inside it, which goes with the run.
  const std::string runFolder = corvane + "\\~setup1234.dl";
  for (const auto& file : fake::Files().files) {
    auto was = before.find(file.first);
    if (was != before.end() && was->second == file.second.bytes) continue;
    if (file.first == kLogKey) continue;  // the log the administrator named
    FUZZ_CHECK(ParentKey(file.first) == corvane,
               context + "file written outside " + corvane + ":\n" + Printable(file.second.path));
  }
  for (const std::string& path : fake::Files().createFileCalls)
    FUZZ_CHECK(ParentKey(path) == corvane || ParentKey(path) == runFolder ||
                   fake::FileKey(path) == corvane,
               context + "file opened outside " + corvane + ":\n" + Printable(path));
  for (const std::string& path : fake::Files().createDirectoryCalls)
    FUZZ_CHECK(fake::FileKey(path) == corvane || fake::FileKey(path) == runFolder,
               context + "folder made other than " + corvane + ":\n" + Printable(path));
  FUZZ_CHECK(!fake::FolderExists(runFolder), context + "the run's download folder stayed");

  // The log holds the trace's lines, pieces joined, each whole after its stamp, in order: all
  // of them when no call failed; else each of its lines is still a piece of the trace (a
  // failed allocation or write loses a line, or the start of one, that the trace keeps).
  if (traced && Has(in, "log") && fake::FileExists(kLogFile)) {
    std::string expected, trace;
    bool lineOpen = false;  // the last piece did not end its line
    for (const std::string& piece : s.debugOutput) {
      if (piece.empty()) continue;
      trace += piece;
      if (lineOpen && piece[0] != ' ') expected += "\r\n";  // a tag begins the next line
      if (!lineOpen || piece[0] != ' ') expected += kLogStamp;
      lineOpen = piece.back() != '\n';
      expected += lineOpen ? piece : piece.substr(0, piece.size() - 1) + "\r\n";
    }
    if (lineOpen) expected += "\r\n";
    const std::string log = fake::FileBytes(kLogFile);
    const size_t kStampLength = sizeof(kLogStamp) - 1;
    if (failed.empty()) {
      FUZZ_CHECK(log == expected,
                 context + "the log is not the trace:\n" + Printable(log.substr(0, 400)));
    } else {
      for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        bool whole = end != std::string::npos && log.compare(at, kStampLength, kLogStamp) == 0 &&
                     trace.find(log.substr(at + kStampLength, end - at - kStampLength)) !=
                         std::string::npos;
        FUZZ_CHECK(whole, context + "a line of the log that is no line of the trace:\n" +
                              Printable(log.substr(at, 200)));
        at = end + 2;
      }
    }
  }

  // A package the run extracted and handed to the engine holds every byte of the resource.
  std::set<std::string> created;
  for (const std::string& path : fake::Files().createFileCalls) created.insert(fake::FileKey(path));
  std::vector<std::string> given;
  for (const fake::InstallCall& call : fake::E().installCalls) given.push_back(call.package);
  for (const fake::PatchCall& call : fake::E().patchCalls) given.push_back(call.patch);
  for (const std::string& path : given) {
    if (created.count(fake::FileKey(path)) == 0) continue;
    FUZZ_CHECK(hasResource && fake::FileExists(path) && fake::FileBytes(path) == resource,
               context + "the engine was given " + Printable(path) +
                   ", which does not hold the package");
  }

  // A pinned package the engine was given as a file has the pin's digest (a pin that passed
  // is 64 hexadecimal digits, so the fake's lower-case digest is compared without case).
  if (Has(in, "PACKAGE_SHA256") && !in.values.count("raw:PACKAGE_SHA256")) {
    std::string pin = Value(in, "PACKAGE_SHA256");
    std::transform(pin.begin(), pin.end(), pin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string& path : given)
      if (fake::FileExists(path))
        FUZZ_CHECK(fake::Sha256Hex(fake::FileBytes(path)) == pin,
                   context + "the engine was given " + Printable(path) +
                       ", which does not have the pinned SHA-256");
  }

  // "Out of Memory" only where memory ran out: an allocation, or the formatter's own.
  std::vector<std::string> shownTexts;
  for (const fake::MessageBoxCall& box : boxes) shownTexts.push_back(box.text);
  for (const std::string& text : s.debugOutput)
    if (unattended && text.compare(0, 10, "[Message] ") == 0)
      shownTexts.push_back(text.substr(10, text.size() - 11));
  for (const std::string& text : shownTexts) {
    if (text != s.strings.at(IDS_OUTOFMEMORY)) continue;
    FUZZ_CHECK(failed.find("Alloc #") != std::string::npos ||
                   failed.find("FormatMessageA #") != std::string::npos,
               context + "\"Out of Memory\" though no allocation failed");
  }

  // The exit code is one the run can explain: its own codes (the exit-code list), the engine's
  // answers, and the scripted errors passed on (as themselves or as the shell's HRESULT of
  // them), E_FAIL where there is no shell folder service to ask.
  std::set<os::DWORD> defined = {static_cast<os::DWORD>(os::E_FAIL)};
  for (const SetupExitCodeInfo& row : kSetupExitCodes) defined.insert(row.code);
  defined.insert(install.begin(), install.end());
  defined.insert(patch.begin(), patch.end());
  for (os::DWORD e : injected) {
    defined.insert(e);
    defined.insert(e <= 0xFFFF ? 0x80070000u | e : e);
  }
  FUZZ_CHECK(defined.count(result) != 0, context + "an exit code the run cannot explain");
  EndInput();
  return 0;
}
