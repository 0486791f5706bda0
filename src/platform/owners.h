// Small owners of the things a function obtains from the system: each releases what it holds
// when it goes out of scope, so that every way out of a function releases the same things.
// None can be copied (two owners would release twice); every owner moves, and a holder whose
// members all move may move too. They cost no exceptions or RTTI. Releasing leaves the
// thread's last error as it was, so that a failure read after an owner let go is still the
// failure. What an owner holds is reached through get(), never by an implicit conversion, so
// that a raw pointer cannot outlive its owner unnoticed.
#pragma once

#include "platform/engine.h"
#include "platform/os.h"
#include "platform/progress_window.h"
#include "platform/system.h"
#include "platform/trust.h"

class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
  // A holder whose members all move may move; one with a destructor of its own never does.
  NonCopyable(NonCopyable&&) = default;
  NonCopyable& operator=(NonCopyable&&) = default;
};

// Calls `close` on `owner`, leaving the thread's last error as it was: one copy of the code
// that keeps the error, whatever the owner.
void CloseKeepingLastError(void (*close)(void*), void* owner);

// Something obtained from the system, released the way Traits says. Traits tells a held value
// from the values that mean none (IsOpen) and releases it (Close); kCloseIsQuiet says that Close
// takes none as well and never touches the last error, so that nothing need guard it. Traits
// may carry state, such as the entry point of the library that made the handle, and cost
// nothing when they carry none.
template <typename Traits>
class Owned : NonCopyable, private Traits {
 public:
  typedef typename Traits::Handle Handle;
  explicit Owned(Handle h = Handle()) : m_h(h) {}
  // Empty, to be released through `traits`.
  explicit Owned(const Traits& traits) : Traits(traits), m_h() {}
  ~Owned() { Reset(); }
  Owned(Owned&& other) : Traits(other), m_h(other.Detach()) {}
  Owned& operator=(Owned&& other) {
    Reset(other.Detach());
    static_cast<Traits&>(*this) = other;
    return *this;
  }
  Handle get() const { return m_h; }
  bool IsOpen() const { return Traits::IsOpen(m_h); }
  bool operator==(decltype(nullptr)) const { return m_h == Handle(); }
  bool operator!=(decltype(nullptr)) const { return m_h != Handle(); }
  // For the calls that hand back a new handle through a pointer: what was held goes first.
  Handle* Out() {
    Reset();
    return &m_h;
  }
  void Reset(Handle h = Handle()) {
    if constexpr (Traits::kCloseIsQuiet)
      Traits::Close(m_h);
    else
      Release();
    m_h = h;
  }
  // The caller takes over the release.
  [[nodiscard]] Handle Detach() {
    Handle h = m_h;
    m_h = Handle();
    return h;
  }

 private:
  // One copy per kind of owner, called from every place that lets one go.
  __attribute__((noinline)) void Release() {
    if (IsOpen()) CloseKeepingLastError(&CloseErased, this);
  }
  static void CloseErased(void* owner) {
    Owned* self = static_cast<Owned*>(owner);
    self->Traits::Close(self->m_h);
  }
  Handle m_h;
};

// Most handles mean "none" by null alone.
template <typename H>
struct NullIsNone {
  typedef H Handle;
  static constexpr bool kCloseIsQuiet = false;
  static bool IsOpen(Handle h) { return h != nullptr; }
};

// A block from the seam's heap; the readers that fill or replace a block in place take the
// owner itself.
template <typename T>
struct HeapTraits : NullIsNone<T*> {
  static constexpr bool kCloseIsQuiet = true;
  static void Close(T* p) { os::Free(p); }
};
template <typename T>
using HeapPtr = Owned<HeapTraits<T>>;
typedef HeapPtr<char> HeapString;

struct RegKeyTraits : NullIsNone<os::HKEY> {
  static void Close(Handle h) { os::RegCloseKey(h); }
};
typedef Owned<RegKeyTraits> RegKey;

struct LibraryTraits : NullIsNone<os::HMODULE> {
  static void Close(Handle h) { os::FreeLibrary(h); }
};
typedef Owned<LibraryTraits> Library;

// The entry points of a library looked up at run time, as one table per library: `table` is a
// record of `count` function pointers and nothing else, `names` their names in its order, one
// after another, each ending in NUL. Each is filled through LookupProc, null for one the
// library does not export (or when `module` is null). True when every one was found.
bool LookupProcs(os::HMODULE module, const char* names, void* table, size_t count);
// The same for a record of function pointers, whose size gives their count.
template <typename Table>
bool LookupProcs(os::HMODULE module, const char* names, Table* table) {
  static_assert(sizeof(Table) % sizeof(os::FARPROC) == 0, "a record of entry points only");
  return LookupProcs(module, names, table, sizeof(Table) / sizeof(os::FARPROC));
}

// Kernel calls report "none" as null or as INVALID_HANDLE_VALUE, depending on the call.
struct KernelHandleTraits {
  typedef os::HANDLE Handle;
  static constexpr bool kCloseIsQuiet = false;
  static bool IsOpen(Handle h) { return h != nullptr && h != os::INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { os::CloseHandle(h); }
};
typedef Owned<KernelHandleTraits> KernelHandle;

// A block the system allocated for the caller (FormatMessageA's text, a security descriptor).
template <typename T>
struct LocalMemTraits : NullIsNone<T*> {
  static void Close(T* h) { os::LocalFree(h); }
};
typedef Owned<LocalMemTraits<char>> LocalText;
typedef Owned<LocalMemTraits<void>> LocalMem;

struct ProgressWindowTraits : NullIsNone<os::HPROGRESSWINDOW> {
  static void Close(Handle h) { os::CloseProgressWindow(h); }
};
typedef Owned<ProgressWindowTraits> OwnedProgressWindow;

struct SidTraits : NullIsNone<os::PSID> {
  static void Close(Handle h) { os::FreeSid(h); }
};
typedef Owned<SidTraits> Sid;

// A SID of the NT authority with one or two sub-authorities (SYSTEM: 18; Administrators: 32,
// 544) into `sid`; false when the system cannot make it.
inline bool AllocateNtAuthoritySid(os::BYTE count, os::DWORD rid0, os::DWORD rid1, Sid* sid) {
  os::SID_IDENTIFIER_AUTHORITY ntAuthority = os::SECURITY_NT_AUTHORITY;
  return os::AllocateAndInitializeSid(&ntAuthority, count, rid0, rid1, 0, 0, 0, 0, 0, 0,
                                      sid->Out()) != os::FALSE;
}

// A handle closed through an entry point of the library that made it: the loaded engine's
// MsiCloseHandle, crypt32's CertFreeCertificateContext. The traits carry that entry point, and
// an owner is made from it.
template <typename H, typename PfnClose>
struct ClosedThroughTraits {
  typedef H Handle;
  static constexpr bool kCloseIsQuiet = false;
  ClosedThroughTraits(PfnClose pfn) : pfnClose(pfn) {}
  static bool IsOpen(Handle h) { return h != Handle(); }
  void Close(Handle h) const { pfnClose(h); }
  PfnClose pfnClose;
};
typedef Owned<ClosedThroughTraits<os::MSIHANDLE, os::PFN_MsiCloseHandle>> EngineHandle;
typedef Owned<ClosedThroughTraits<os::PCCERT_CONTEXT, os::PFN_CertFreeCertificateContext>>
    CertContext;
