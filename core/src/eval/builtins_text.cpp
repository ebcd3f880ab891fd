// LEN, PARSE, BASE64 and RAND.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <sys/random.h>
#include <thread>

#include "eval/arguments.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"

namespace vorlent {

namespace {

// The order fixes which character each index from 0 to 61 stands for in append_random_characters.
constexpr std::string_view kRandomAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The draw masks six bits, 0 to 63, and rejects every index from the size upward. Another length
// changes how many draws are rejected, and more than 64 characters would leave the tail
// unreachable.
static_assert(kRandomAlphabet.size() == 62);

// Fills the whole buffer or returns false. getrandom may deliver fewer bytes than asked, so the
// loop adds up partial reads and retries when a signal interrupts it.
bool fill_from_entropy(void* buffer, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled == size) return true;
  // Kernels without getrandom still have the device.
  std::FILE* device = std::fopen("/dev/urandom", "rb");
  if (device == nullptr) return false;
  // Reads the full size again from the start, overwriting whatever getrandom had already
  // delivered.
  bool ok = std::fread(bytes, 1, size, device) == size;
  std::fclose(device);
  return ok;
}

// Seeds from 256 bits of entropy where possible, spread over the generator's much larger state by
// the seed sequence.
std::mt19937_64 seeded_generator() {
  std::array<std::uint32_t, 8> seed{};
  if (!fill_from_entropy(seed.data(), sizeof seed)) {
    // No entropy source at all: still give each thread its own sequence.
    auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    // Only four words are given here; the other four become zero.
    seed = {static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32), static_cast<std::uint32_t>(thread),
            static_cast<std::uint32_t>(thread >> 32)};
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937_64(sequence);
}

std::mt19937_64& thread_generator() {
  // Seeded on the first use in each thread and kept until that thread ends, so draws need no lock.
  thread_local std::mt19937_64 generator = seeded_generator();
  return generator;
}

// Each 64-bit draw yields ten 6-bit chunks; a chunk of 62 or 63 is thrown
// away, so every character keeps exactly the same chance.
void append_random_characters(std::string& out, std::size_t count) {
  std::mt19937_64& generator = thread_generator();
  while (count > 0) {
    std::uint64_t bits = generator();
    // Ten chunks use 60 of the 64 bits; the top four are dropped. The count is tested here too, so
    // a draw stops as soon as enough characters are out.
    for (int chunk = 0; chunk < 10 && count > 0; ++chunk, bits >>= 6) {
      unsigned index = static_cast<unsigned>(bits & 63u);
      if (index >= kRandomAlphabet.size()) continue;
      out.push_back(kRandomAlphabet[index]);
      --count;
    }
  }
}

// Appends after whatever the string already holds. Full groups of three bytes give four characters
// ("Man" becomes "TWFu"), and a remainder is padded with "=".
void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits of the group.
  auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63u]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One or two bytes are left, placed at the top of the group with zeros below: "M" gives "TQ=="
  // and "Ma" gives "TWE=".
  std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
  out.push_back(kAlphabet[(group >> 18) & 63u]);
  out.push_back(kAlphabet[(group >> 12) & 63u]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63u] : '=');
  out.push_back('=');
}

}  // namespace

Value len_value(std::span<const Value> args) {
  const Value* text = argument(args, 0);
  if (text == nullptr || !text->is_text()) return {};
  // Texts are valid UTF-8: every byte that does not continue a sequence
  // starts one character.
  std::uint64_t characters = 0;
  // For "é", stored as C3 A9, the first byte counts and the second, of the form 10xxxxxx, does
  // not, so the length is 1.
  for (char c : text->as_text()) characters += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  return characters;
}

Value parse_json_value(std::span<const Value> args) {
  const Value* text = argument(args, 0);
  if (text == nullptr || !text->is_text()) return {};
  Result<Value> parsed = parse_json(text->as_text());
  // Text that fails to parse gives the same default Value as an argument that is no text.
  return parsed ? std::move(*parsed) : Value();
}

Value base64_value(std::span<const Value> args) {
  if (args.empty()) return {};
  std::string encoded;
  if (args[0].is_text()) {
    append_base64(encoded, args[0].as_text());
  } else {
    append_base64(encoded, value_to_string(args[0]));
  }
  return Value(std::string_view(encoded));
}

Value random_string_value(std::span<const Value> args) {
  std::optional<std::int64_t> length = integer_argument(argument(args, 0));
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one. The limit is applied before any memory is reserved.
  if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > kResultSizeLimit) return {};
  std::string text;
  text.reserve(static_cast<std::size_t>(*length));
  append_random_characters(text, static_cast<std::size_t>(*length));
  return Value(std::string_view(text));
}

}  // namespace vorlent
