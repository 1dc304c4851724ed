/*
 * Packs blocks of 16-bit codes into one byte vector and reads them back, checking that each code
 * survives and each record stays within its case's size limit. The cases run from empty and
 * constant blocks to random bits. One test appends them all, then walks the records in the same
 * order, each read giving the step to the next.
 */
#include "mirntop/history/pack.hpp"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirntop/history/sample.hpp"

namespace mirntop::history::pack {
namespace {

using Block = std::array<std::uint16_t, block_slots>;
constexpr std::uint16_t absent = sample::absent;

Block filled(std::uint16_t code) {
  Block block;
  block.fill(code);
  return block;
}

// Blocks as the rings hold them, each with the most bytes its record may take.
struct Case {
  std::string name;
  Block codes;
  std::size_t most_bytes;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"nothing", filled(absent), 1});
  all.push_back({"constant", filled(sample::encode(42.5)), 3});
  all.push_back({"constant zero", filled(sample::encode(0.0)), 3});
  Block one = filled(absent);
  one[block_slots - 1] = sample::encode(-3.0);
  all.push_back({"one value at the end", one, 1 + 4 + 2});
  Block gaps = filled(sample::encode(7.0));
  for (std::size_t i = 0; i < block_slots; i += 3) gaps[i] = absent;
  all.push_back({"constant with gaps", gaps, 1 + 4 + 2});

  // The fixed seed makes a failure repeatable. The wandering, noisy and any-bits blocks draw from
  // this one generator in turn, so a new draw here changes the blocks after it.
  std::mt19937 random(7);
  Block wander;
  double value = 20.0;
  for (auto& code : wander) {
    value *= std::uniform_real_distribution(0.98, 1.02)(random);
    code = sample::encode(value);
  }
  // Four bits a slot, rounded up to whole bytes by the + 7: 3 slots would be 12 bits, so 2 bytes.
  all.push_back({"wandering", wander, 1 + 2 + (block_slots * 4 + 7) / 8});
  Block noisy;
  for (auto& code : noisy) code = sample::encode(std::uniform_real_distribution(0.0, 1000.0)(random));
  all.push_back({"noisy", noisy, max_record_bytes});
  Block signs;
  for (std::size_t i = 0; i < block_slots; ++i) signs[i] = sample::encode(i % 2 ? 0.25 : -0.25);
  all.push_back({"crossing zero", signs, max_record_bytes});
  Block extremes;
  const std::uint16_t edges[] = {sample::largest, 0x8000 | sample::largest, 0x0000, 0x8000, 0x0001, absent};
  for (std::size_t i = 0; i < block_slots; ++i) extremes[i] = edges[i % std::size(edges)];
  all.push_back({"extremes and gaps", extremes, max_record_bytes});
  Block any;
  // The cast keeps the low 16 bits of each draw, bypassing encode.
  for (auto& code : any) code = static_cast<std::uint16_t>(random());
  all.push_back({"any bits", any, max_record_bytes});
  return all;
}

TEST(HistoryPack, RoundTripsEveryBlockExactlyWithinItsBound) {
  std::vector<std::uint8_t> out{0xAB};  // records are appended after what is there
  const std::vector<Case> all = cases();
  std::vector<std::size_t> starts;
  for (const Case& c : all) {
    // Kept as an offset, since a later append may reallocate the vector and leave pointers
    // dangling.
    starts.push_back(out.size());
    append(c.codes, out);
    const std::size_t bytes = out.size() - starts.back();
    EXPECT_LE(bytes, c.most_bytes) << c.name;
    EXPECT_EQ(length(out.data() + starts.back()), bytes) << c.name;
  }
  EXPECT_EQ(out[0], 0xAB);
  // Read back one after the other, as a block's series are.
  const std::uint8_t* at = out.data() + 1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Block read_back;
    // A filler that makes a slot read leaves unwritten show up as a mismatch, absent slots
    // included.
    read_back.fill(0x1234);
    EXPECT_EQ(at, out.data() + starts[i]) << all[i].name;
    at += read(at, read_back);
    EXPECT_EQ(read_back, all[i].codes) << all[i].name;
  }
  // The last record must end exactly where the vector does.
  EXPECT_EQ(at, out.data() + out.size());
}

}  // namespace
}  // namespace mirntop::history::pack
