// The UMAP built-in: a low-dimensional embedding of numeric rows.
#pragma once

#include "vorlent/value.hpp"

namespace vorlent {

// UMAP(data, config); each argument may be absent (null pointer). Never
// fails: any problem gives null.
Value umap_value(const Value* data, const Value* config);

}  // namespace vorlent
