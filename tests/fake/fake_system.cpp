#include "fake/fake_os.h"

namespace fake {
void ResetSystem() {}
}  // namespace fake
