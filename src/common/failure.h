// A failure that ends the run, carried back to the run sequence as a value: which message says
// it and with which insert. Only the run sequence shows it, once, under the run's caption and
// owned by the progress window while that exists; the procedures below it never see a window,
// a module or a caption for their failures. The exit code travels beside it, as the procedures'
// result.
#pragma once

#include <stddef.h>

#include "platform/os.h"
#include "res/ids.h"

// How the message is made from string `id`, and its icon.
enum class FailureKind : unsigned char {
  None,             // nothing to show: the code alone ends the run
  OutOfMemory,      // "Out of Memory"
  Usage,            // the usage text, for information
  Cancelled,        // "Setup was cancelled", a warning
  MissingResource,  // the missing-resource text naming `insert`, a warning
  Error,            // string `id`
  ErrorWithInsert,  // string `id`, its "%1" filled with `insert`
  Printf,           // string `id`, its printf marks filled with `insert`, then `number`
};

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
    return Set(os::ERROR_OUTOFMEMORY, FailureKind::OutOfMemory, IDS_OUTOFMEMORY);
  }
  os::DWORD Usage(os::DWORD code) { return Set(code, FailureKind::Usage, IDS_USAGE); }
  os::DWORD Cancelled(os::DWORD code = os::ERROR_INSTALL_USEREXIT) {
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
