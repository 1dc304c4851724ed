#include "mirn/recording_delta.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace mirn::recording::delta {
namespace {

// Where a value ends, the bytes that follow it are most likely the same in both answers: the two agree
// again at a pair of delimiters when this many bytes from each are equal. Values that change lie close
// together (`"etx":1.08,"lqi":1.7`), so a few bytes, not many: one key and its punctuation.
constexpr std::size_t resync_bytes = 4;
// Delimiters tried in each, so that an entry added or gone in a short run still lines up.
constexpr std::size_t delimiters_tried = 4;
constexpr std::size_t delimiter_reach = 256;
// When no nearby delimiters line up, or a value this long differs (names and keys of entries are
// long; counters and ratios are short), these many bytes of the next answer are looked for in the base
// around, as far as `search_reach` each way: not far, for the farther the likelier a chance match.
constexpr std::size_t long_value = 16;
// ...and when no run of `long_copy` bytes was copied in this many bytes of the next answer.
constexpr std::size_t long_copy = 32;
constexpr std::size_t out_of_step_reach = 1024;
constexpr std::size_t anchor_bytes = 32;
constexpr std::size_t search_reach = std::size_t{8} << 10;

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// How many bytes from the start a and b have in common, up to n.
std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
  // Runs between changed values are short (a key or two): a word at a time, no wider.
  std::size_t i = 0;
  while (i + 8 <= n) {
    const std::uint64_t x = load64(a + i) ^ load64(b + i);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x) / 8;
      break;
    }
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

constexpr auto delimiter_table = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : std::string_view(",\"}]:")) t[c] = true;
  return t;
}();
bool is_delimiter(char c) {
  return delimiter_table[static_cast<unsigned char>(c)];
}
// Bytes of w equal to c: the high bit of each. Above a true one a false one may show; the lowest is exact.
constexpr std::uint64_t ones = 0x0101010101010101;
std::uint64_t bytes_equal(std::uint64_t w, char c) {
  const std::uint64_t x = w ^ (ones * static_cast<unsigned char>(c));
  return (x - ones) & ~x & (ones << 7);
}

// The first delimiter in text from `from` (itself included), or text's size. A word at a time: values
// are a few bytes long and a byte loop mispredicts at every one.
[[gnu::always_inline]] inline std::size_t next_delimiter(std::string_view text, std::size_t from) {
  const std::size_t end = std::min(text.size(), from + delimiter_reach);
  if constexpr (std::endian::native == std::endian::little) {
    while (from + 8 <= end) {
      const std::uint64_t w = load64(text.data() + from);
      const std::uint64_t found = bytes_equal(w, ',') | bytes_equal(w, '"') | bytes_equal(w, '}') |
                                  bytes_equal(w, ']') | bytes_equal(w, ':');
      if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      from += 8;
    }
  }
  while (from < end && !is_delimiter(text[from])) ++from;
  return from < end ? from : text.size();
}

// Up to `delimiters_tried` positions of delimiters in text from `from` (itself included).
std::size_t delimiters(std::string_view text, std::size_t from,
                       std::array<std::size_t, delimiters_tried>& out) {
  std::size_t found = 0;
  const std::size_t end = std::min(text.size(), from + delimiter_reach);
  for (std::size_t k = from; k < end && found < delimiters_tried; ++k) {
    if (is_delimiter(text[k])) out[found++] = k;
  }
  return found;
}

std::size_t zigzag(std::ptrdiff_t v) {
  return (static_cast<std::size_t>(v) << 1) ^ static_cast<std::size_t>(v >> (sizeof v * 8 - 1));
}

char* put_varint(char* out, std::size_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<char>(v);
  return out;
}

bool get_varint(std::string_view in, std::size_t& at, std::size_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= in.size()) return false;
    const auto byte = static_cast<unsigned char>(in[at++]);
    v |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

bool equal_at(std::string_view base, std::size_t p, std::string_view next, std::size_t q) {
  static_assert(resync_bytes == 4);
  if (p + resync_bytes > base.size() || q + resync_bytes > next.size()) return false;
  std::uint32_t a;
  std::uint32_t b;
  std::memcpy(&a, base.data() + p, 4);
  std::memcpy(&b, next.data() + q, 4);
  return a == b;
}

}  // namespace

namespace {

struct Encoded {
  bool ok = false;
  std::size_t size = 0;
};

// The nearest place within `search_reach` of `around` in base (ahead first) that holds the
// `anchor_bytes` of next at q, or none.
std::optional<std::size_t> find_anchor(std::string_view base, std::size_t around, std::string_view next,
                                       std::size_t q) {
  const std::boyer_moore_horspool_searcher needle(
      next.begin() + static_cast<std::ptrdiff_t>(q),
      next.begin() + static_cast<std::ptrdiff_t>(q + anchor_bytes));
  const std::string_view ahead = base.substr(around, search_reach + anchor_bytes);
  if (const auto found = std::search(ahead.begin(), ahead.end(), needle); found != ahead.end()) {
    return around + static_cast<std::size_t>(found - ahead.begin());
  }
  const std::size_t from = around > search_reach ? around - search_reach : 0;
  const std::string_view behind = base.substr(from, around - from + anchor_bytes - 1);
  const auto found =
      std::find_end(behind.begin(), behind.end(), next.begin() + static_cast<std::ptrdiff_t>(q),
                    next.begin() + static_cast<std::ptrdiff_t>(q + anchor_bytes));
  if (found == behind.end()) return std::nullopt;
  return from + static_cast<std::size_t>(found - behind.begin());
}

Encoded encode_into(std::string_view base, std::string_view next, char* const buffer, std::size_t room) {
  // Past this many inserted bytes the edits save too little to be worth a chain.
  const std::size_t most_inserted = next.size() / 2;
  // Bytes searched for anchors, bounded so that unrelated answers cost a few passes, not a square.
  std::size_t search_budget = next.size() + 64 * 2 * search_reach;
  std::size_t inserted = 0;
  std::size_t i = 0;  // in base
  std::size_t j = 0;  // in next
  std::size_t insert_from = 0;
  std::ptrdiff_t skipped = 0;
  // Where in next the last long run was copied: in step, answers of a node share long runs (names,
  // addresses, keys) every few hundred bytes; a long stretch without one is out of step.
  std::size_t last_long_copy = 0;
  char* out = buffer;
  char* const out_end = buffer + room;
  bool full = false;
  const auto emit = [&](std::size_t copied) __attribute__((always_inline)) {
    const std::size_t insert = j - insert_from;
    inserted += insert;
    if (inserted > most_inserted || out_end - out < static_cast<std::ptrdiff_t>(insert + 16 + 30)) {
      full = true;
      return;
    }
    out = put_varint(out, insert);
    // Most inserts are one value: a fixed copy of 16 (the room allows it) costs no call.
    if (insert <= 16 && next.size() - insert_from >= 16) {
      std::memcpy(out, next.data() + insert_from, 16);
    } else {
      std::memcpy(out, next.data() + insert_from, insert);
    }
    out += insert;
    out = put_varint(out, zigzag(skipped));
    out = put_varint(out, copied);
  };
  const auto done = [&](bool ok) {
    return Encoded{.ok = ok && !full, .size = static_cast<std::size_t>(out - buffer)};
  };
  // Moves the base to where next's bytes at q are found near it, if they are and the budget allows.
  const auto anchor = [&](std::size_t q) {
    if (q + anchor_bytes > next.size() || search_budget < 2 * search_reach) return false;
    search_budget -= 2 * search_reach;
    const auto p = find_anchor(base, i, next, q);
    if (!p) return false;
    skipped += static_cast<std::ptrdiff_t>(*p) - static_cast<std::ptrdiff_t>(i);
    i = *p;
    j = q;
    return true;
  };
  while (true) {
    const std::size_t same =
        common_prefix(base.data() + i, next.data() + j, std::min(base.size() - i, next.size() - j));
    if (same >= long_copy) last_long_copy = j + same;
    if (same > 0 || j == next.size()) {
      emit(same);
      i += same;
      j += same;
      insert_from = j;
      skipped = 0;
      if (full) return done(false);
      if (j == next.size()) return done(true);
    }
    if (i == base.size()) {
      j = next.size();
      emit(0);
      return done(true);
    }
    if (j - last_long_copy >= out_of_step_reach) {
      last_long_copy = j;
      if (anchor(j)) continue;
    }
    // They differ at i and j: find where they agree again, first where the value ends in each; most
    // values keep their length, so first at the same distance in the base.
    const std::size_t next_end = next_delimiter(next, j);
    if (next_end - j < long_value && i + (next_end - j) < base.size() &&
        equal_at(base, i + (next_end - j), next, next_end)) {
      skipped += static_cast<std::ptrdiff_t>(next_end - j);
      i += next_end - j;
      j = next_end;
      continue;
    }
    const std::size_t base_end = next_delimiter(base, i);
    if (equal_at(base, base_end, next, next_end)) {
      // A long value that differs is most likely another entry's (one came or went before it, and
      // each is being compared with its neighbour): where its bytes are found near, the two are in
      // step again.
      if (next_end - j >= long_value && anchor(j)) continue;
      skipped += static_cast<std::ptrdiff_t>(base_end - i);
      i = base_end;
      j = next_end;
      continue;
    }
    std::array<std::size_t, delimiters_tried> in_base{};
    std::array<std::size_t, delimiters_tried> in_next{};
    const std::size_t base_found = delimiters(base, i, in_base);
    const std::size_t next_found = delimiters(next, j, in_next);
    bool synced = false;
    for (std::size_t sum = 0; sum + 1 < base_found + next_found && !synced; ++sum) {
      for (std::size_t a = 0; a <= sum && a < base_found; ++a) {
        const std::size_t b = sum - a;
        if (b < next_found && equal_at(base, in_base[a], next, in_next[b])) {
          if (in_next[b] - j >= long_value && anchor(j)) {
            synced = true;
            break;
          }
          skipped += static_cast<std::ptrdiff_t>(in_base[a] - i);
          i = in_base[a];
          j = in_next[b];
          synced = true;
          break;
        }
      }
    }
    if (synced) continue;
    const std::size_t q = next_found > 0 ? in_next[0] : j;
    if (q + anchor_bytes > next.size()) {
      j = next.size();
      emit(0);
      return done(true);
    }
    if (!anchor(q)) {
      // Not in the base near here: new bytes, up to half the anchor past where it began.
      j = q + anchor_bytes / 2;
      if (j - insert_from > most_inserted) return done(false);
    }
  }
}

}  // namespace

bool encode(std::string_view base, std::string_view next, std::string& edits) {
  // Edits larger than this save too little to be worth a chain; the room is not cleared first.
  const std::size_t room = next.size() / 2 + next.size() / 4 + 64;
  Encoded encoded;
  edits.resize_and_overwrite(room, [&](char* buffer, std::size_t size) {
    encoded = encode_into(base, next, buffer, size);
    return encoded.size;
  });
  return encoded.ok;
}

namespace {

// Copies `size` bytes of `from` at `at` to the answer at `written`. Runs are mostly a key or a value:
// a fixed 32 bytes costs no call, where both sides have the room (the bytes past the run are written
// again by the runs after it).
[[gnu::always_inline]] inline void copy_run(char* answer, std::size_t written, std::size_t answer_bytes,
                                            std::string_view from, std::size_t at, std::size_t size) {
  if (size <= 32 && answer_bytes - written >= 32 && from.size() - at >= 32) {
    std::memcpy(answer + written, from.data() + at, 32);
  } else {
    std::memcpy(answer + written, from.data() + at, size);
  }
}

}  // namespace

std::expected<void, std::string_view> apply(std::string_view base, std::string_view edits,
                                            std::size_t answer_bytes, std::string& out) {
  std::string_view error;
  // Written through a pointer: an answer is megabytes of short runs, and the room is not cleared first.
  out.resize_and_overwrite(answer_bytes, [&](char* const buffer, std::size_t) -> std::size_t {
    std::size_t written = 0;
    std::size_t at = 0;
    std::size_t from = 0;  // in base
    while (at < edits.size()) {
      std::size_t insert = 0;
      std::size_t skip = 0;
      std::size_t copy = 0;
      if (!get_varint(edits, at, insert) || insert > edits.size() - at) {
        error = "edit cut short";
        return 0;
      }
      if (insert > answer_bytes - written) {
        error = "edits make a longer answer";
        return 0;
      }
      copy_run(buffer, written, answer_bytes, edits, at, insert);
      written += insert;
      at += insert;
      if (!get_varint(edits, at, skip) || !get_varint(edits, at, copy)) {
        error = "edit cut short";
        return 0;
      }
      // The move's size, taken apart from its sign so that no value of the edits overflows.
      const bool back = (skip & 1) != 0;
      const std::size_t distance = back ? (skip >> 1) + 1 : skip >> 1;
      if (back ? distance > from : distance > base.size() - from) {
        error = "edit reaches past the base answer";
        return 0;
      }
      from = back ? from - distance : from + distance;
      if (copy > base.size() - from) {
        error = "edit reaches past the base answer";
        return 0;
      }
      if (copy > answer_bytes - written) {
        error = "edits make a longer answer";
        return 0;
      }
      copy_run(buffer, written, answer_bytes, base, from, copy);
      written += copy;
      from += copy;
    }
    if (written != answer_bytes) error = "edits make a shorter answer";
    return written;
  });
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace mirn::recording::delta
