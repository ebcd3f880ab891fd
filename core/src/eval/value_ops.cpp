#include "eval/arguments.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

bool is_truthy(const Value& value) noexcept {
  switch (value.kind()) {
    case Kind::Null: return false;
    case Kind::Boolean: return value.as_bool();
    // Compared as a double so that 0, 0.0 and -0.0 are all false.
    case Kind::Number: return value.to_double() != 0.0;
    case Kind::Text: return !value.as_text().empty();
    case Kind::Array: return !value.as_array().empty();
    case Kind::Object: return !value.as_object().empty();
  }
  return false;
}

}  // namespace vorlent
