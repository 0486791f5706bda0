// The verification mode's arguments. Input: a flags byte (bit 0: double-byte code page; bits
// 1-2: the switch, /v -v /V -V; bit 3: blanks before it; bit 4: a tab rather than a blank
// after it; bit 5: no switch, the rest is the whole command line), then the arguments. Only a
// command line the classifier takes for the verification mode is run (the others are the
// command-line fuzzer's). The verdict must be the model's: usage (160) unless exactly one
// token follows the switch, else the verdict on the file (the fresh machine signs nothing, so
// "not trusted"); the file token is terminated in place
// and nothing else changed; then a whole run with that command line ends with the same code,
// shows the usage text for 160 and nothing for a verdict, reads no property, opens no window,
// and leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/setup_run.h"
#include "fake/fake_os.h"
#include "fake/capability/fake_capabilities.h"
#include "fuzz_check.h"
#include "ref_tokens.h"
#include "res/ids.h"
#include "trust/verify.h"

namespace {

const size_t kMaxText = 4096;

std::unique_ptr<char[]> Copy(const std::string& bytes) {
  std::unique_ptr<char[]> text(new char[bytes.size() + 1]);
  std::memcpy(text.get(), bytes.c_str(), bytes.size() + 1);
  return text;
}

std::string Quote(const std::string& bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out.push_back(c);
    } else {
      static const char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 15]);
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxText) return 0;
  const unsigned flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rest = rest.substr(0, rest.find('\0'));
  std::string bytes;
  if ((flags & 0x20) == 0) {
    static const char* const kSwitches[] = {"/v", "-v", "/V", "-V"};
    bytes = std::string((flags & 8) != 0 ? " \t " : "") + kSwitches[(flags >> 1) & 3] +
            ((flags & 0x10) != 0 ? "\t" : " ") + rest;
  } else {
    bytes = rest;
  }

  const bool dbcs = (flags & 1) != 0;
  const ref::Text model = ref::Split(bytes, dbcs);
  if (ref::Classify(model) != ref::kVerify) return 0;
  std::string context = std::string("command line ") + Quote(bytes) +
                        (dbcs ? " (double-byte code page)\n" : "\n");
  FreshMachine(true);
  fake::S().dbcs = dbcs;

  // The model: the switch and exactly one token after it; that token ends where its closing
  // quote or blank was, or with the text.
  std::vector<ref::Token> tokens = ref::Tokens(model);
  const bool oneFile = tokens.size() == 2;
  // The fresh machine signs nothing: the one file is checked and is not trusted.
  const os::DWORD want = oneFile ? static_cast<os::DWORD>(os::TRUST_E_SUBJECT_NOT_TRUSTED)
                                 : os::ERROR_BAD_ARGUMENTS;
  std::string changed = bytes;
  if (oneFile && tokens[1].end < model.Chars()) changed[model.At(tokens[1].end)] = '\0';

  std::unique_ptr<char[]> text = Copy(bytes);
  os::DWORD verdict = RunVerificationMode("C:\\dl\\setup.exe", text.get());
  context += "verdict " + std::to_string(verdict) + "\n";
  FUZZ_CHECK(verdict == want, context + "the model's: " + std::to_string(want));
  FUZZ_CHECK(std::memcmp(text.get(), changed.c_str(), bytes.size() + 1) == 0,
             context + "the text after: " + Quote(std::string(text.get(), bytes.size())) +
                 ", the model's " + Quote(changed));
  CheckNothingLeft(context);

  FreshMachine(true);
  fake::S().dbcs = dbcs;
  fake::SetProperty("DATABASE", "setup.msi");
  text = Copy(bytes);
  os::DWORD result = RunSetup(fake::kSetupModule, text.get());
  const std::vector<fake::MessageBoxCall>& boxes = fake::S().messageBoxes;
  context += "whole run: " + std::to_string(result) + ", " + std::to_string(boxes.size()) +
             " message boxes\n";
  FUZZ_CHECK(result == verdict, context + "the run's code is not the verdict");
  if (verdict == os::ERROR_BAD_ARGUMENTS) {
    FUZZ_CHECK(boxes.size() == 1 && boxes[0].text == fake::S().strings[IDS_USAGE] &&
                   boxes[0].type == os::MB_ICONINFORMATION && boxes[0].owner == nullptr,
               context + "not the one usage box");
  } else {
    FUZZ_CHECK(boxes.empty(), context + "a verdict with a message: " + boxes[0].text);
  }
  FUZZ_CHECK(fake::CallCount("FindResourceA") == 0, context + "a property was read");
  FUZZ_CHECK(fake::LastDialog() == nullptr, context + "a window was opened");
  FUZZ_CHECK(!fake::S().debugOutput.empty() &&
                 fake::S().debugOutput.back() ==
                     "[Info] Setup exit code is " + std::to_string(static_cast<int>(result)) + "\n",
             context + "the trace does not end with the exit code");
  CheckNothingLeft(context);
  EndInput();
  return 0;
}
