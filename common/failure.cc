/*
 * Joins a failure's words with the reason its errno gives.
 */
#include "common/failure.h"

#include "common/diagnostics.h"

namespace qv {

std::string Failure::text() const {
  return with_reason(what, error);
}

}  // namespace qv
