#include "fake/fake_os.h"

namespace fake {
void ResetFiles() {}
}  // namespace fake
