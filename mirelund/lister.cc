#include "mirelund/lister.h"

namespace qv {

int run_mirelund(FileOps&, Screen&, std::span<const std::string>) { return 1; }

}  // namespace qv
