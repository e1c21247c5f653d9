// Windows has no effective user to switch: tests that need a folder this process cannot write
// deny it through the folder's own access list instead.
#include "support/test_roots.h"

namespace orvane::test {

AsNobody::AsNobody() = default;
AsNobody::~AsNobody() = default;
bool AsNobody::drops_rights() { return false; }

}  // namespace orvane::test
