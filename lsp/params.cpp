/*
 * Refuses params that are present, naming the JSON kind it found in the error.
 */
#include "params.hpp"

#include <string>

namespace vorlent::lsp {

Result<void> check_no_params(const std::optional<Value>& params) {
  if (params) return fail("invalid type: expected no params, found " + std::string(json_kind_name(*params)));
  return {};
}

}  // namespace vorlent::lsp
