// Small owners of the things a function obtains from the system: each releases what it holds
// when it goes out of scope, so that every way out of a function releases the same things.
// They cannot be copied (two owners would release twice) and cost no exceptions or RTTI.
#pragma once

#include "platform/engine.h"
#include "platform/os.h"

class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

// A block from the seam's heap. It still hands out its slot (`char**`) to the readers that
// fill or replace the block in place.
template <typename T>
class HeapPtr : NonCopyable {
 public:
  HeapPtr() : m_p(nullptr) {}
  explicit HeapPtr(T* p) : m_p(p) {}
  ~HeapPtr() { os::Free(m_p); }
  T* get() const { return m_p; }
  operator T*() const { return m_p; }
  T** Slot() { return &m_p; }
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

class RegKey : NonCopyable {
 public:
  RegKey() : m_h(nullptr) {}
  ~RegKey() { Close(); }
  os::HKEY get() const { return m_h; }
  os::HKEY* Out() {
    Close();
    return &m_h;
  }
  void Close() {
    if (m_h != nullptr) os::RegCloseKey(m_h);
    m_h = nullptr;
  }

 private:
  os::HKEY m_h;
};

class Library : NonCopyable {
 public:
  explicit Library(os::HMODULE h = nullptr) : m_h(h) {}
  ~Library() { Reset(); }
  os::HMODULE get() const { return m_h; }
  void Reset(os::HMODULE h = nullptr) {
    if (m_h != nullptr) os::FreeLibrary(m_h);
    m_h = h;
  }
  os::HMODULE Detach() {
    os::HMODULE h = m_h;
    m_h = nullptr;
    return h;
  }

 private:
  os::HMODULE m_h;
};

// A kernel object handle; both null and INVALID_HANDLE_VALUE mean none.
class KernelHandle : NonCopyable {
 public:
  explicit KernelHandle(os::HANDLE h = nullptr) : m_h(h) {}
  ~KernelHandle() { Close(); }
  os::HANDLE get() const { return m_h; }
  bool IsValid() const { return m_h != nullptr && m_h != os::INVALID_HANDLE_VALUE; }
  os::HANDLE* Out() {
    Close();
    return &m_h;
  }
  void Close() {
    if (IsValid()) os::CloseHandle(m_h);
    m_h = nullptr;
  }

 private:
  os::HANDLE m_h;
};

// A handle of the loaded engine, closed through that engine's own MsiCloseHandle.
class EngineHandle : NonCopyable {
 public:
  explicit EngineHandle(os::PFN_MsiCloseHandle pfnClose) : m_pfnClose(pfnClose), m_h(0) {}
  ~EngineHandle() {
    if (m_h != 0) m_pfnClose(m_h);
  }
  os::MSIHANDLE get() const { return m_h; }
  os::MSIHANDLE* Out() { return &m_h; }

 private:
  os::PFN_MsiCloseHandle m_pfnClose;
  os::MSIHANDLE m_h;
};
