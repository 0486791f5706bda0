// Small owners of the things a function obtains from the system: each releases what it holds
// when it goes out of scope, so that every way out of a function releases the same things.
// They cannot be copied (two owners would release twice) but can be moved, and cost no
// exceptions or RTTI. Releasing leaves the thread's last error as it was, so that a failure
// read after an owner let go is still the failure.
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

// Calls `close` on `h`, leaving the thread's last error as it was.
void CloseKeepingLastError(void (*close)(void*), void* h);

// A block from the seam's heap; the readers that fill or replace a block in place take the
// owner itself.
template <typename T>
class HeapPtr : NonCopyable {
 public:
  HeapPtr() : m_p(nullptr) {}
  explicit HeapPtr(T* p) : m_p(p) {}
  ~HeapPtr() { os::Free(m_p); }
  T* get() const { return m_p; }
  operator T*() const { return m_p; }
  void Reset(T* p = nullptr) {
    os::Free(m_p);
    m_p = p;
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  T* m_p;
};
typedef HeapPtr<char> HeapString;

// A system object behind a handle, closed the way Traits says; Traits::IsOpen tells a handle
// from the values that mean none.
template <typename Traits>
class Owned : NonCopyable {
 public:
  typedef typename Traits::Handle Handle;
  explicit Owned(Handle h = nullptr) : m_h(h) {}
  ~Owned() { Reset(); }
  Owned(Owned&& other) : m_h(other.Detach()) {}
  Owned& operator=(Owned&& other) {
    Reset(other.Detach());
    return *this;
  }
  Handle get() const { return m_h; }
  bool IsOpen() const { return Traits::IsOpen(m_h); }
  // For the calls that hand back a new handle through a pointer.
  Handle* Out() {
    Reset();
    return &m_h;
  }
  void Reset(Handle h = nullptr) {
    if (IsOpen()) CloseKeepingLastError(&CloseErased, static_cast<void*>(m_h));
    m_h = h;
  }
  Handle Detach() {
    Handle h = m_h;
    m_h = nullptr;
    return h;
  }

 private:
  static void CloseErased(void* h) { Traits::Close(static_cast<Handle>(h)); }
  Handle m_h;
};

// Most handles mean "none" by null alone.
template <typename H>
struct NullIsNone {
  typedef H Handle;
  static bool IsOpen(Handle h) { return h != nullptr; }
};

struct RegKeyTraits : NullIsNone<os::HKEY> {
  static void Close(Handle h) { os::RegCloseKey(h); }
};
typedef Owned<RegKeyTraits> RegKey;

struct LibraryTraits : NullIsNone<os::HMODULE> {
  static void Close(Handle h) { os::FreeLibrary(h); }
};
typedef Owned<LibraryTraits> Library;

// Kernel calls report "none" as null or as INVALID_HANDLE_VALUE, depending on the call.
struct KernelHandleTraits {
  typedef os::HANDLE Handle;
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
// MsiCloseHandle, crypt32's CertFreeCertificateContext.
template <typename Handle, typename PfnClose>
class ClosedThrough : NonCopyable {
 public:
  explicit ClosedThrough(PfnClose pfnClose) : m_pfnClose(pfnClose), m_h() {}
  ~ClosedThrough() {
    if (m_h != Handle()) m_pfnClose(m_h);
  }
  Handle get() const { return m_h; }
  Handle* Out() { return &m_h; }

 private:
  PfnClose m_pfnClose;
  Handle m_h;
};
typedef ClosedThrough<os::MSIHANDLE, os::PFN_MsiCloseHandle> EngineHandle;
typedef ClosedThrough<os::PCCERT_CONTEXT, os::PFN_CertFreeCertificateContext> CertContext;
