// The setup property reader on any resource bytes. Input: a flags byte (bit 0: double-byte code
// page; bit 1: traced; bits 2-3: the k-th text conversion fails; bits 4-5: the k-th allocation
// fails; bit 6: the resource gives no data; bit 7: there is no such resource), a size hint
// byte (0: the reader's default), then the resource's bytes. The reader must give the text
// the bytes hold (UTF-16LE up to the first terminator or the end of the data, an odd last byte
// ignored, in the fake's code page) or the one result its failure calls for, trace what it
// read, never write past the buffer it is given (ASan), and leave nothing behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/props.h"
#include "fake/fake_os.h"
#include "fake/fake_report.h"
#include "fuzz_check.h"

namespace {

const size_t kMaxResource = 64 * 1024;
const char kName[] = "NAME";

// The text as the fake's code page gives it: units below 0x100 are one byte; U+3000..U+30FF
// two bytes (0x82 and the low byte) in the double-byte code page; anything else '?'.
std::string Expected(const std::string& bytes, bool dbcs, size_t* units) {
  std::string text;
  *units = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned u = static_cast<unsigned char>(bytes[i]) |
                 static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (u == 0) break;
    ++*units;
    if (u < 0x100) {
      text.push_back(static_cast<char>(u));
    } else if (dbcs && u >= 0x3000 && u <= 0x30FF) {
      text.push_back(static_cast<char>(0x82));
      text.push_back(static_cast<char>(u & 0xFF));
    } else {
      text.push_back('?');
    }
  }
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
    out.push_back(kDigits[static_cast<unsigned char>(bytes[i]) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(bytes[i]) & 15]);
  }
  return out + (bytes.size() > 64 ? "..." : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > kMaxResource) return 0;
  const unsigned flags = data[0];
  const bool dbcs = (flags & 1) != 0;
  const bool traced = (flags & 2) != 0;
  const int failConversion = static_cast<int>((flags >> 2) & 3);
  const int failAlloc = static_cast<int>((flags >> 4) & 3);
  const bool noData = (flags & 0x40) != 0;
  const bool absent = (flags & 0x80) != 0;
  const os::DWORD hint = data[1];
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  FreshMachine(traced);
  fake::S().dbcs = dbcs;
  if (!absent) fake::SetPropertyBytes(kName, bytes);
  if (noData)
    fake::FailEveryCallWith("LockResource",
                            "#" + std::to_string(os::RT_SETUP_PROPERTY) + "/" + kName,
                            os::ERROR_LOCK_FAILED);
  if (failConversion != 0)
    fake::FailCall("WideCharToMultiByte", failConversion, os::ERROR_INVALID_PARAMETER);
  if (failAlloc != 0) fake::FailCall("Alloc", failAlloc, os::ERROR_NOT_ENOUGH_MEMORY);
  // The flags may script a failure of a call the read never makes (a third allocation); the
  // expectation below says what each does where it comes.
  fake::FaultsMayNotCome();

  size_t units = 0;
  const std::string text = noData ? std::string() : Expected(bytes, dbcs, &units);
  const os::DWORD needed = static_cast<os::DWORD>(text.size() + 1);
  const os::DWORD firstCapacity = hint != 0 ? hint : 256;
  const std::string context = "flags " + std::to_string(flags) + ", hint " +
                              std::to_string(hint) + ", resource " + Hex(bytes) +
                              "\nexpected text " + Hex(text) + "\n";

  // The reader's way through: its first buffer, then (when the text does not fit) a second of
  // the size the text needs; each attempt measures the text, then converts it.
  os::DWORD want;
  if (failAlloc == 1) {
    want = os::ERROR_OUTOFMEMORY;
  } else if (absent) {
    want = os::ERROR_RESOURCE_NAME_NOT_FOUND;
  } else if (units == 0) {
    want = os::ERROR_SUCCESS;
  } else if (needed <= firstCapacity) {
    want = failConversion == 1 || failConversion == 2 ? os::ERROR_FUNCTION_FAILED : 0;
  } else if (failConversion == 1) {
    want = os::ERROR_FUNCTION_FAILED;
  } else if (failAlloc == 2) {
    want = os::ERROR_OUTOFMEMORY;
  } else {
    want = failConversion != 0 ? os::ERROR_FUNCTION_FAILED : 0;
  }

  HeapString slot;
  os::DWORD rc = ReadSetupProperty(fake::kSetupModule, kName, &slot, hint);
  std::string got = context + "result " + std::to_string(rc) + ", failed calls: " +
                    fake::FailedCallsText() + "\n";
  FUZZ_CHECK(rc == want, got + "expected result " + std::to_string(want));
  if (rc == os::ERROR_OUTOFMEMORY) FUZZ_CHECK(slot == nullptr, got + "the slot is not empty");
  if (rc == os::ERROR_SUCCESS) {
    FUZZ_CHECK(slot != nullptr && std::memcmp(slot.get(), text.c_str(), needed) == 0,
               got + "read " + Hex(std::string(slot.get(), slot != nullptr ? needed : 0)));
  }

  // The trace: one line for a value read or a resource not found, none for a failure; a line
  // may only be lost to a failed allocation of its own.
  std::vector<std::string> lines = fake::S().debugOutput;
  std::string wantLine;
  if (rc == os::ERROR_SUCCESS)
    wantLine = "[Resource] lpName = NAME, lpBuf = " + std::string(slot.get()) + "\n";
  if (rc == os::ERROR_RESOURCE_NAME_NOT_FOUND) wantLine = "[Resource] lpName = NAME NOT FOUND\n";
  if (traced && !wantLine.empty() && failAlloc == 0) {
    FUZZ_CHECK(lines == std::vector<std::string>{wantLine}, got + "trace wrong");
  } else if (!wantLine.empty()) {
    FUZZ_CHECK(lines.empty() || lines == std::vector<std::string>{wantLine}, got + "trace wrong");
  } else {
    FUZZ_CHECK(lines.empty(), got + "a trace line for a failed read: " + lines[0]);
  }

  slot.Reset();

  // One attempt into buffers of exactly the capacity given: too small leaves the buffer as it
  // was and asks for the size; large enough holds the text and its terminator.
  if (rc == os::ERROR_SUCCESS) {
    // The script's one-off failures are spent; a resource without data stays without.
    std::vector<fake::Fault>& faults = fake::S().faults;
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [](const fake::Fault& f) { return f.argument.empty(); }),
                 faults.end());
    const char* type = os::MAKEINTRESOURCEA(os::RT_SETUP_PROPERTY);
    for (os::DWORD capacity : {os::DWORD{0}, os::DWORD{1}, needed - 1, needed, needed + 1}) {
      std::unique_ptr<char[]> buffer(new char[capacity]);
      std::memset(buffer.get(), 0xA5, capacity);
      os::DWORD cb = capacity;
      os::DWORD attempt = LoadPropertyText(fake::kSetupModule, type, kName, buffer.get(), &cb);
      std::string what = got + "capacity " + std::to_string(capacity) + ": result " +
                         std::to_string(attempt) + ", size " + std::to_string(cb) + "\n";
      FUZZ_CHECK(cb == needed, what + "the size is not the one the text needs");
      if (capacity < needed) {
        FUZZ_CHECK(attempt == os::ERROR_MORE_DATA, what + "a text that does not fit");
        for (os::DWORD i = 0; i < capacity; ++i)
          FUZZ_CHECK(static_cast<unsigned char>(buffer[i]) == 0xA5, what + "written to");
      } else {
        FUZZ_CHECK(attempt == os::ERROR_SUCCESS, what + "a text that fits");
        FUZZ_CHECK(std::memcmp(buffer.get(), text.c_str(), needed) == 0, what + "wrong text");
      }
    }
  }
  CheckNothingLeft(context);
  EndInput();
  return 0;
}
