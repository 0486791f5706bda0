// The command-line scanner and classifier on any text. The first byte picks the code page (an
// odd byte: the double-byte one), the rest is the command line. Every token the model finds,
// the scanner must find at the same place with the same ends; the classifier must name the
// model's mode; nothing is read outside the text (ASan) and nothing is left open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "fake/fake_os.h"
#include "fuzz_check.h"
#include "ref_tokens.h"

namespace {

const size_t kMaxText = 4096;

std::string Show(const ref::Text& t) {
  std::string out = "command line (" + std::to_string(t.bytes.size()) + " bytes";
  out += fake::S().dbcs ? ", double-byte code page): \"" : "): \"";
  for (char c : t.bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", u);
      out += hex;
    }
  }
  return out + "\"\n";
}

const char* ModeName(SetupMode mode) {
  switch (mode) {
    case SetupMode::Normal: return "Normal";
    case SetupMode::Usage: return "Usage";
    case SetupMode::Verify: return "Verify";
    case SetupMode::Quiet: return "Quiet";
  }
  return "?";
}

SetupMode ModelMode(const ref::Text& model) {
  switch (ref::Classify(model)) {
    case ref::kUsage: return SetupMode::Usage;
    case ref::kVerify: return SetupMode::Verify;
    case ref::kQuiet: return SetupMode::Quiet;
    case ref::kNormal: break;
  }
  return SetupMode::Normal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxText) return 0;
  FreshMachine(false);
  fake::S().dbcs = (data[0] & 1) != 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  bytes = bytes.substr(0, bytes.find('\0'));  // the text ends at its terminator
  const ref::Text model = ref::Split(bytes, fake::S().dbcs);
  const std::string context = Show(model);

  // Exactly as long as the text and its terminator: a read past it is a heap overflow.
  std::unique_ptr<char[]> text(new char[bytes.size() + 1]);
  std::memcpy(text.get(), bytes.c_str(), bytes.size() + 1);
  const char* base = text.get();

  // Each token from where the model resumes after the one before; then the end of the text.
  size_t from = 0;
  std::vector<ref::Token> tokens = ref::Tokens(model);
  for (size_t k = 0; k <= tokens.size(); ++k) {
    const char* start = nullptr;
    const char* last = nullptr;
    bool quoted = false;
    os::DWORD rc = ScanToken(base + model.At(from), &start, &last, &quoted);
    std::string where = context + "scan from byte " + std::to_string(model.At(from)) + "\n";
    if (k == tokens.size()) {
      FUZZ_CHECK(rc == os::ERROR_NO_MORE_ITEMS, where + "a token found where there is none");
      break;
    }
    const ref::Token& tok = tokens[k];
    size_t wantLast = tok.first == tok.end ? model.At(tok.first) : model.At(tok.end - 1);
    FUZZ_CHECK(rc == os::ERROR_SUCCESS, where + "token " + std::to_string(k) + " not found");
    FUZZ_CHECK(start == base + model.At(tok.first),
               where + "start at byte " + std::to_string(start - base) + ", model " +
                   std::to_string(model.At(tok.first)));
    FUZZ_CHECK(last == base + wantLast, where + "last at byte " + std::to_string(last - base) +
                                            ", model " + std::to_string(wantLast));
    FUZZ_CHECK(quoted == tok.quoted, where + "quoted " + std::to_string(quoted));
    // The outputs are optional, and leaving some out changes nothing.
    FUZZ_CHECK(ScanToken(base + model.At(from), nullptr, nullptr, nullptr) == os::ERROR_SUCCESS,
               where + "no token found without outputs");
    from = tok.end < model.Chars() ? tok.end + 1 : tok.end;
  }

  SetupMode mode = ClassifyCommandLine(base);
  SetupMode want = ModelMode(model);
  FUZZ_CHECK(mode == want,
             context + "classified " + ModeName(mode) + ", model " + ModeName(want) + "\n");
  CheckNothingLeft(context);
  EndInput();
  return 0;
}
