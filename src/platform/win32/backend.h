// What every backend file shares: the cast between the seam's opaque handle types and the
// platform's, and compile-time checks of the seam against the platform's own headers for the
// target being built. A constant with another value, an interface id with other bytes, a
// structure with another size or field offset, or an entry point with another calling
// convention, arity or argument sizes fails the build: that is how a fault that only the 32-bit build would show (and no test under
// Wine can run) is caught.
//
// Each backend file names its constants in a list and uses it twice:
//   #include "platform/<area>.h"
//   #define AREA_CONSTANTS(X) X(NAME) X(OTHER)
//   AREA_CONSTANTS(SEAM_CAPTURE)            // before <windows.h>: os::NAME is still reachable
//   #include <windows.h>
//   AREA_CONSTANTS(SEAM_CHECK_CONSTANT)     // NAME is now the platform's (often a macro)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#define SEAM_CAPTURE(name) constexpr auto kSeam_##name = os::name;
#define SEAM_CHECK_CONSTANT(name)                                 \
  static_assert(seam_check::SameValue(kSeam_##name, (name)), \
                "os::" #name " differs from the platform's value");

// The seam's structure has the platform's size, and each named field its offset and size.
#define SEAM_CHECK_SIZE(seamType, winType) \
  static_assert(sizeof(seamType) == sizeof(winType), #seamType " has another size");
#define SEAM_CHECK_FIELD(seamType, seamField, winType, winField)                          \
  static_assert(offsetof(seamType, seamField) == offsetof(winType, winField) &&           \
                    sizeof(seamType::seamField) == sizeof(winType::winField),             \
                #seamType "::" #seamField " has another offset or size");

// An interface id of the seam is the one the platform's headers give the interface: mingw's
// __uuidof can be evaluated at compile time (from C++17 on), so a wrong id fails the build.
#define SEAM_CHECK_IID(seamId, winInterface)                             \
  static_assert(seam_check::SameGuid(seamId, __uuidof(winInterface)), \
                #seamId " differs from the platform's id of " #winInterface);

// A function pointer type of the seam calls (or is called) the way the platform's declaration
// does.
#define SEAM_CHECK_FUNCTION(seamType, winType)                                           \
  static_assert(std::is_same<seam_check::Abi<seamType>::type,                            \
                             seam_check::Abi<winType>::type>::value,                     \
                #seamType " has another calling convention, arity or argument size");

// A path in the active code page, as it is or, when the code page cannot name one of its
// characters (a folder in another script), by its short form, which every ANSI call opens:
// false when neither names the file.
bool AnsiPathOf(const wchar_t* wide, char* ansi, unsigned long cch);

// The seam's handle types are opaque pointers of their own; the platform's are its own.
template <typename T, typename U>
T As(U value) {
  return reinterpret_cast<T>(value);
}

namespace seam_check {

// Values are compared as the 32 bits the program passes on.
template <typename A, typename B>
constexpr bool SameValue(A a, B b) {
  return static_cast<uint32_t>(a) == static_cast<uint32_t>(b);
}
// Texts character by character; null equals only null.
constexpr bool SameValue(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a == *b; ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

// Arrays element by element.
template <typename A, typename B, size_t N>
constexpr bool SameValues(const A (&a)[N], const B (&b)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (!SameValue(a[i], b[i])) return false;
  return true;
}

// Interface ids field by field.
template <typename A, typename B>
constexpr bool SameGuid(const A& a, const B& b) {
  return SameValue(a.Data1, b.Data1) && SameValue(a.Data2, b.Data2) &&
         SameValue(a.Data3, b.Data3) && SameValues(a.Data4, b.Data4);
}

template <size_t N>
struct UnsignedOf;
template <>
struct UnsignedOf<1> { typedef uint8_t type; };
template <>
struct UnsignedOf<2> { typedef uint16_t type; };
template <>
struct UnsignedOf<4> { typedef uint32_t type; };
template <>
struct UnsignedOf<8> { typedef uint64_t type; };

// What an argument or result is to the calling convention: a pointer, or an integer (enums
// included) of its size; the seam's opaque handle types and Windows' own then compare equal.
template <typename T, bool = std::is_pointer<T>::value, bool = std::is_enum<T>::value>
struct Slot {
  typedef typename UnsignedOf<sizeof(T)>::type type;
};
template <typename T, bool E>
struct Slot<T, true, E> {
  typedef const volatile void* type;
};
template <typename T>
struct Slot<T, false, true> {
  typedef typename UnsignedOf<sizeof(typename std::underlying_type<T>::type)>::type type;
};
template <>
struct Slot<void, false, false> {
  typedef void type;
};

template <typename F>
struct Abi;
// On x86_64 there is one calling convention and the attribute is no part of the type; on
// i686 stdcall and cdecl are distinct types, so the wrong one finds no match below or
// compares unequal.
template <typename R, typename... A>
struct Abi<R(OS_STDCALL*)(A...)> {
  typedef typename Slot<R>::type(OS_STDCALL* type)(typename Slot<A>::type...);
};
#if defined(_WIN32) && !defined(_WIN64)
template <typename R, typename... A>
struct Abi<R (*)(A...)> {
  typedef typename Slot<R>::type (*type)(typename Slot<A>::type...);
};
#endif

}  // namespace seam_check
