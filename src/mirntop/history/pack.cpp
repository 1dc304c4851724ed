/*
 * Turns a block of 32 slot codes into one record that describes itself, and back. append() gathers
 * the present codes as keys that sort like their values, sizes both codings, and writes the
 * smaller, or the raw codes when neither saves anything. read() and length() learn the layout from
 * the header byte and the bitmap, so records can lie end to end and be skipped undecoded. All
 * three must agree on the order: header, bitmap, 16-bit base, value bits.
 */
#include "mirntop/history/pack.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "mirntop/history/sample.hpp"

namespace mirntop::history::pack {
namespace {

// The header byte: how presence is kept (low two bits), how the codes are (next bit), their width.
enum Presence : std::uint8_t { all_present = 0, none_present = 1, bitmap = 2, as_is = 3 };
enum Coding : std::uint8_t { from_minimum = 0, steps = 1 };
constexpr std::size_t bitmap_bytes = block_slots / 8;
using Bitmap = std::uint32_t;
// Bit i of the bitmap stands for slot i, so the type needs exactly one bit per slot.
static_assert(sizeof(Bitmap) * 8 == block_slots);

// Five bits are left for the width, enough for the widest zigzagged step of 17 bits. A bitmap
// record of 3-bit steps gets 2 | 4 | 24 = 30.
constexpr std::uint8_t header(Presence presence, Coding coding, unsigned width) {
  return static_cast<std::uint8_t>(presence | coding << 2 | width << 3);
}

// A code as an integer in the order of its value: negative floats (sign bit set) below positive ones.
constexpr std::uint16_t ordered(std::uint16_t code) {
  // Negative codes are reversed, since a larger magnitude is a smaller value: 0x8000 becomes
  // 0x7FFF and 0x0000 becomes 0x8000, so the two zeros are neighbours.
  return (code & 0x8000) ? static_cast<std::uint16_t>(0x7FFF - (code & 0x7FFF))
                         : static_cast<std::uint16_t>(code | 0x8000);
}
constexpr std::uint16_t code_of(std::uint32_t key) {
  return key >= 0x8000 ? static_cast<std::uint16_t>(key & 0x7FFF)
                       : static_cast<std::uint16_t>(0x8000 | (0x7FFF - key));
}
// Folds the sign into the lowest bit, so small steps either way stay narrow: 0, -1, 1, -2 become
// 0, 1, 2, 3.
constexpr std::uint32_t zigzag(std::int32_t step) {
  return step < 0 ? (static_cast<std::uint32_t>(-step) << 1) - 1 : static_cast<std::uint32_t>(step) << 1;
}
constexpr std::int32_t unzigzag(std::uint32_t z) {
  return (z & 1) ? -static_cast<std::int32_t>((z + 1) >> 1) : static_cast<std::int32_t>(z >> 1);
}

// Steps code one value fewer, because the first key is the base; `present` must then be at least
// 1, or the subtraction wraps.
std::size_t packed_bytes(std::size_t present, Coding coding, unsigned width) {
  const std::size_t values = coding == steps ? present - 1 : present;
  return (values * width + 7) / 8;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // `value` must fit in `width` bits, as nothing masks it here. Fewer than 8 bits are pending
  // between calls, so 64 leave ample room.
  void put(std::uint32_t value, unsigned width) {
    bits_ |= static_cast<std::uint64_t>(value) << filled_;
    filled_ += width;
    while (filled_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      filled_ -= 8;
    }
  }
  void flush() {
    if (filled_ > 0) out_.push_back(static_cast<std::uint8_t>(bits_));
    bits_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t bits_ = 0;
  unsigned filled_ = 0;
};

class BitReader {
 public:
  explicit BitReader(const std::uint8_t* in) : in_(in) {}
  std::uint32_t get(unsigned width) {
    // Bytes are fetched only when the pending bits run short, so reading stops at the last value's
    // byte, and a width of 0 touches no memory and yields 0.
    while (filled_ < width) {
      bits_ |= static_cast<std::uint64_t>(*in_++) << filled_;
      filled_ += 8;
    }
    const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << width) - 1));
    bits_ >>= width;
    filled_ -= width;
    return value;
  }

 private:
  const std::uint8_t* in_;
  std::uint64_t bits_ = 0;
  unsigned filled_ = 0;
};

void put16(std::uint16_t value, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
std::uint16_t get16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

}  // namespace

void append(ConstCodes codes, std::vector<std::uint8_t>& out) {
  Bitmap present = 0;
  std::array<std::uint16_t, block_slots> keys;
  std::size_t count = 0;
  for (std::size_t i = 0; i < block_slots; ++i) {
    if (codes[i] == sample::absent) continue;
    present |= Bitmap{1} << i;
    keys[count++] = ordered(codes[i]);
  }
  if (count == 0) {
    out.push_back(header(none_present, from_minimum, 0));
    return;
  }
  const auto [low, high] = std::minmax_element(keys.begin(), keys.begin() + count);
  const auto range_width = static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(*high - *low)));
  std::uint32_t widest_step = 0;
  for (std::size_t i = 1; i < count; ++i) {
    widest_step = std::max(widest_step, zigzag(static_cast<std::int32_t>(keys[i]) - keys[i - 1]));
  }
  const auto step_width = static_cast<unsigned>(std::bit_width(widest_step));
  // A tie goes to from_minimum. Keys rising by one from 100 to 131 need 5 bits as offsets, 20
  // bytes in all, but 2 bits as steps, 31 of them in 8 bytes, so steps win.
  const Coding coding =
      packed_bytes(count, steps, step_width) < packed_bytes(count, from_minimum, range_width) ? steps
                                                                                              : from_minimum;
  const unsigned width = coding == steps ? step_width : range_width;
  const bool mixed = count < block_slots;
  const std::size_t bytes = 1 + (mixed ? bitmap_bytes : 0) + 2 + packed_bytes(count, coding, width);
  // With 32 present codes and 16-bit offsets the record would take 1 + 2 + 64 = 67 bytes, against
  // 65 for the raw codes.
  if (bytes >= max_record_bytes) {
    out.push_back(header(as_is, from_minimum, 0));
    for (const std::uint16_t code : codes) put16(code, out);
    return;
  }
  out.push_back(header(mixed ? bitmap : all_present, coding, width));
  if (mixed) {
    for (std::size_t b = 0; b < bitmap_bytes; ++b)
      out.push_back(static_cast<std::uint8_t>(present >> (8 * b)));
  }
  // The base is stored as a key, not a code, so read() does its sums first and converts
  // afterwards.
  put16(coding == steps ? keys[0] : *low, out);
  if (width == 0) return;
  BitWriter writer(out);
  if (coding == steps) {
    for (std::size_t i = 1; i < count; ++i)
      writer.put(zigzag(static_cast<std::int32_t>(keys[i]) - keys[i - 1]), width);
  } else {
    for (std::size_t i = 0; i < count; ++i) writer.put(static_cast<std::uint32_t>(keys[i] - *low), width);
  }
  writer.flush();
}

std::size_t length(const std::uint8_t* in) {
  const auto presence = static_cast<Presence>(in[0] & 3);
  if (presence == none_present) return 1;
  if (presence == as_is) return max_record_bytes;
  const auto coding = static_cast<Coding>((in[0] >> 2) & 1);
  const unsigned width = in[0] >> 3;
  std::size_t count = block_slots;
  std::size_t bytes = 1 + 2;
  // The size of the value bits depends on how many slots are present, so the bitmap has to be
  // counted.
  if (presence == bitmap) {
    Bitmap present = 0;
    for (std::size_t b = 0; b < bitmap_bytes; ++b) present |= static_cast<Bitmap>(in[1 + b]) << (8 * b);
    count = static_cast<std::size_t>(std::popcount(present));
    bytes += bitmap_bytes;
  }
  return bytes + packed_bytes(count, coding, width);
}

std::size_t read(const std::uint8_t* in, Codes codes) {
  const auto presence = static_cast<Presence>(in[0] & 3);
  if (presence == none_present) {
    std::fill(codes.begin(), codes.end(), sample::absent);
    return 1;
  }
  if (presence == as_is) {
    for (std::size_t i = 0; i < block_slots; ++i) codes[i] = get16(in + 1 + 2 * i);
    return max_record_bytes;
  }
  const auto coding = static_cast<Coding>((in[0] >> 2) & 1);
  const unsigned width = in[0] >> 3;
  const std::uint8_t* at = in + 1;
  Bitmap present = ~Bitmap{0};
  if (presence == bitmap) {
    present = 0;
    for (std::size_t b = 0; b < bitmap_bytes; ++b) present |= static_cast<Bitmap>(at[b]) << (8 * b);
    at += bitmap_bytes;
  }
  const std::uint16_t base = get16(at);
  at += 2;
  BitReader reader(at);
  std::uint32_t key = base;
  bool first = true;
  std::size_t count = 0;
  for (std::size_t i = 0; i < block_slots; ++i) {
    if (!(present >> i & 1)) {
      codes[i] = sample::absent;
      continue;
    }
    ++count;
    if (coding == steps) {
      // The first present slot is the base itself; drawing a step for it would shift every later
      // value.
      if (!first)
        key = static_cast<std::uint32_t>(static_cast<std::int32_t>(key) + unzigzag(reader.get(width)));
    } else {
      key = base + reader.get(width);
    }
    first = false;
    codes[i] = code_of(key);
  }
  return static_cast<std::size_t>(at - in) + packed_bytes(count, coding, width);
}

}  // namespace mirntop::history::pack
