// Placeholders until the CSV reader lands.
#include "vorlent/csv.hpp"

namespace vorlent {

Result<Value> load_csv_source(const std::string&) { return fail("not built yet"); }
Result<std::vector<std::string>> csv_fields_from_source(const std::string&) { return fail("not built yet"); }
char detect_delimiter(std::string_view) noexcept { return ','; }

}  // namespace vorlent
