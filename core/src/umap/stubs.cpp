// Placeholder until the UMAP routine lands.
#include "vorlent/umap.hpp"

namespace vorlent {

Value umap_value(const Value*, const Value*) { return {}; }

}  // namespace vorlent
