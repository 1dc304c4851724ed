#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

// An answer written as the edits that turn the previous answer of its command into it. Successive
// answers of a node differ in the counters, times and ratios spread through them and agree everywhere
// else, so the edits are a small part of the answer and finding them is about as fast as comparing.
//
// Edits, one after the other until the answer is whole (integers LEB128):
//   insert length, the inserted bytes, how far the base is skipped (zigzag: back when negative), base
//   bytes copied
// The base is read from its start.
namespace mirn::recording::delta {

// Writes into `edits` (replacing what it held) the edits from `base` to `next`. False (with `edits` in
// any state) when they would not be much smaller than `next` itself: the answer is better stored whole.
bool encode(std::string_view base, std::string_view next, std::string& edits);

// Rebuilds into `out` (replacing what it held) the answer of `answer_bytes` bytes that `edits` make of
// `base`; an error names what does not fit.
std::expected<void, std::string_view> apply(std::string_view base, std::string_view edits,
                                            std::size_t answer_bytes, std::string& out);

}  // namespace mirn::recording::delta
