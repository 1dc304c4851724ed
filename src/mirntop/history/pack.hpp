#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One series of a closed block of refreshes, packed: the 16-bit codes of history/sample.hpp, absent ones
// included, in as few bytes as their motion allows and never more than the codes themselves and a byte.
//
// A record is a header byte, then (when some slots are present and some absent) a bitmap of the present
// slots, then the present codes: mapped to integers in the order of their values (so a series crossing
// zero moves by small steps), kept either as offsets from their minimum (frame of reference) or as the
// steps between successive ones (zigzag), whichever is smaller, each in the bit width its largest one
// needs. A series that does not move costs three bytes, one with nothing in it one byte. When packing
// would not save anything the codes are kept as they are.
namespace mirntop::history::pack {

// Refreshes per block.
inline constexpr std::size_t block_slots = 32;
using Codes = std::span<std::uint16_t, block_slots>;
using ConstCodes = std::span<const std::uint16_t, block_slots>;

// The most a record takes: the header and the codes as they are.
inline constexpr std::size_t max_record_bytes = 1 + 2 * block_slots;

// Appends the record of `codes` to `out`.
void append(ConstCodes codes, std::vector<std::uint8_t>& out);
// Reads the record at `in` into `codes`; returns its length in bytes.
std::size_t read(const std::uint8_t* in, Codes codes);
// The length in bytes of the record at `in`, without reading its codes.
std::size_t length(const std::uint8_t* in);

}  // namespace mirntop::history::pack
