// A failure that ends the run, carried back to the run sequence as a value: which message says
// it and with which insert. Only the run sequence shows it, once, under the run's caption and
// owned by the progress window while that exists; the procedures below it never see a window,
// a module or a caption for their failures. The exit code travels beside it, as the procedures'
// result.
#pragma once

#include <stddef.h>

#include "common/exit_codes.h"
#include "platform/os.h"
#include "res/ids.h"

// How the message is made from string `id`, and the icon of its box: X(kind, icon).
#define FAILURE_KINDS(X)                                                                      \
  X(None, 0)                          /* nothing to show: the code alone ends the run */      \
  X(OutOfMemory, os::MB_ICONERROR)    /* "Out of Memory" */                                   \
  X(Usage, os::MB_ICONINFORMATION)    /* the usage text */                                    \
  X(Cancelled, os::MB_ICONWARNING)    /* "Setup was cancelled" */                             \
  X(MissingResource, os::MB_ICONWARNING) /* the missing-resource text naming `insert` */     \
  X(Error, os::MB_ICONERROR)          /* string `id` */                                       \
  X(ErrorWithInsert, os::MB_ICONERROR) /* string `id`, its "%1" filled with `insert` */       \
  X(Printf, os::MB_ICONERROR) /* string `id`, its printf marks filled with `insert`, `number` */

enum class FailureKind : unsigned char {
#define FAILURE_KIND_NAME(kind, icon) kind,
  FAILURE_KINDS(FAILURE_KIND_NAME)
#undef FAILURE_KIND_NAME
};

// The icon of a kind's box; the table follows the kinds' list, so it cannot fall out of order.
inline os::UINT IconOf(FailureKind kind) {
  static const unsigned char kIcons[] = {
#define FAILURE_KIND_ICON(name, icon) icon,
      FAILURE_KINDS(FAILURE_KIND_ICON)
#undef FAILURE_KIND_ICON
  };
  return kIcons[static_cast<int>(kind)];
}

struct Failure {
  // The messages bound their inserts to 1023 characters and mark a cut with an ellipsis: one
  // byte more than that is kept, so that a cut shows as it would from the whole text.
  static const size_t kCbInsert = 1025;

  FailureKind kind = FailureKind::None;
  os::UINT id = 0;
  int number = 0;
  char insert[kCbInsert] = "";

  bool IsSet() const { return kind != FailureKind::None; }

  // Each records the message unless one is held already (the first failure is the run's
  // cause) and yields `code`, for `return failure->Xxx(...)`.
  os::DWORD Set(os::DWORD code, FailureKind what, os::UINT stringId, const char* text = nullptr,
                int value = 0);
  os::DWORD OutOfMemory() {
    return Set(kExitOutOfMemory, FailureKind::OutOfMemory, IDS_OUTOFMEMORY);
  }
  os::DWORD Usage(os::DWORD code) { return Set(code, FailureKind::Usage, IDS_USAGE); }
  os::DWORD Cancelled(os::DWORD code = kExitCancelled) {
    return Set(code, FailureKind::Cancelled, IDS_CANCELLED);
  }
  os::DWORD MissingResource(os::DWORD code, const char* name) {
    return Set(code, FailureKind::MissingResource, IDS_MISSING_RES, name);
  }
  os::DWORD Error(os::DWORD code, os::UINT stringId) {
    return Set(code, FailureKind::Error, stringId);
  }
  os::DWORD ErrorWithInsert(os::DWORD code, os::UINT stringId, const char* text) {
    return Set(code, FailureKind::ErrorWithInsert, stringId, text);
  }
  os::DWORD Printf(os::DWORD code, os::UINT stringId, const char* text, int value = 0) {
    return Set(code, FailureKind::Printf, stringId, text, value);
  }
  // A path that could not be made: "Out of Memory" for ERROR_OUTOFMEMORY, else the
  // invalid-path message naming `path` as far as it came.
  os::DWORD PathFailure(os::DWORD code, const char* path) {
    return code == os::ERROR_OUTOFMEMORY ? OutOfMemory()
                                         : ErrorWithInsert(code, IDS_INVALID_PATH, path);
  }
};
