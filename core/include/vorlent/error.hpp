// The error value: a message with the messages that caused it, outermost
// first. It displays as its outermost message alone; only the engine's error
// report shows the causes.
#pragma once

#include <expected>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlent {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Makes `message` the new outermost message; the earlier ones become causes.
  Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }
  Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

  const std::string& message() const noexcept { return chain_.front(); }
  // The causes below the outermost message, outermost first.
  std::span<const std::string> causes() const noexcept { return std::span(chain_).subspan(1); }
  // The whole chain, outermost first.
  const std::vector<std::string>& chain() const noexcept { return chain_; }

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The error of a failed result, handed on unchanged to the caller:
// `if (!rows) return forward_error(rows);`. The result is left moved-from.
template <class T, class E>
std::unexpected<E> forward_error(std::expected<T, E>& failed) {
  return std::unexpected(std::move(failed.error()));
}

// Wraps a failed result's error in a context message; a success passes through.
template <class T>
Result<T> with_context(Result<T>&& result, std::string message) {
  if (result) return std::move(result);
  return std::unexpected(std::move(result.error()).context(std::move(message)));
}

// The system's message for an OS error number, then " (os error N)".
Error os_error(int error_number);

// The error of an allocation that the system refused.
Error out_of_memory();

// Runs `step` (returning a Result) and turns an allocation failure into
// out_of_memory(). A refused allocation unwinds as std::bad_alloc on the
// thread that asked for it (worker threads hand it to the thread that joins
// them), so that it ends the whole run: deeper down it would be taken for a
// failed source and quietly become null. Only the outermost entry points of a
// run catch it, with this.
template <class Step>
auto catch_out_of_memory(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace vorlent
