#include "fake/fake_os.h"

namespace fake {
void ResetUi() {}
}  // namespace fake
