#include "fake/fake_os.h"

namespace fake {
void ResetEngine() {}
}  // namespace fake
