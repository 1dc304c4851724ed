/*
 * Divides a length into segments by constraint and turns them into rectangles. Layout::split picks
 * the axis and leaves the arithmetic to split_segments, which gives each constraint its wished
 * size as an exact fraction. It then raises the Min and Fill segments if room is left, or takes
 * the shortfall from Percentage, then Length, then Min and Fill. Rounding to whole cells comes
 * last and works on segment boundaries, so the errors of single sizes do not add up.
 */
#include "tui/layout.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace tui {
namespace {

// Exact fractions of a cell. Sizes here stay small, so 64-bit parts with 128-bit intermediates suffice.
__extension__ typedef __int128 Wide;

// Kept in lowest terms with a positive denominator. operator== compares the parts directly and
// operator< multiplies crosswise, so both depend on this; results go through make(), which
// restores it. A zero denominator is not allowed.
struct Q {
  std::int64_t num = 0;
  std::int64_t den = 1;

  static Q make(Wide n, Wide d) {
    if (d < 0) {
      n = -n;
      d = -d;
    }
    Wide a = n < 0 ? -n : n;
    Wide b = d;
    while (b != 0) {
      const Wide t = a % b;
      a = b;
      b = t;
    }
    if (a == 0) a = 1;
    return Q{static_cast<std::int64_t>(n / a), static_cast<std::int64_t>(d / a)};
  }
  friend Q operator+(Q a, Q b) {
    return make(Wide{a.num} * b.den + Wide{b.num} * a.den, Wide{a.den} * b.den);
  }
  friend Q operator-(Q a, Q b) {
    return make(Wide{a.num} * b.den - Wide{b.num} * a.den, Wide{a.den} * b.den);
  }
  friend Q operator*(Q a, Q b) { return make(Wide{a.num} * b.num, Wide{a.den} * b.den); }
  friend Q operator/(Q a, Q b) { return make(Wide{a.num} * b.den, Wide{a.den} * b.num); }
  friend bool operator<(Q a, Q b) { return Wide{a.num} * b.den < Wide{b.num} * a.den; }
  friend bool operator>(Q a, Q b) { return b < a; }
  friend bool operator<=(Q a, Q b) { return !(b < a); }
  friend bool operator>=(Q a, Q b) { return !(a < b); }
  friend bool operator==(Q a, Q b) { return a.num == b.num && a.den == b.den; }
};

Q q(std::int64_t v) {
  return Q{v, 1};
}

// Half away from zero, for values >= 0.
std::int64_t round_half_up(Q v) {
  if (v.num <= 0) return 0;
  return (2 * v.num + v.den) / (2 * v.den);
}

// A boundary rounded first to hundredths of a cell, then to whole cells.
std::int64_t round_boundary(Q v) {
  // The two steps can differ from rounding once: 99/200 is 49.5 hundredths, which becomes 50 and
  // then 1 cell, while 0.495 rounded directly would be 0.
  const std::int64_t hundredths = round_half_up(v * q(100));
  return (hundredths + 50) / 100;
}

using Kind = Constraint::Kind;

// Fill is handled as a Min of 0; its own value has no effect on the split.
bool is_min_like(Kind k) {
  return k == Kind::Min || k == Kind::Fill;
}

// Lowers members of one class (Length or Percentage) by the "equal neighbours" rule until `deficit` is used
// up or every member is at 0.
void shave(std::vector<Q>& size, const std::vector<Constraint>& c, Kind cls, Q& deficit) {
  const std::size_t n = size.size();
  const Q zero = q(0);
  while (deficit > zero) {
    struct Run {
      std::size_t first, last;
      Q score;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < n;) {
      if (c[i].kind != cls || !(size[i] > zero)) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + 1 < n && c[j + 1].kind == cls && size[j + 1] == size[i]) ++j;
      // A smaller neighbour adds 1, another one takes 1 away, and the edge counts nothing; the sum
      // is divided by the run's length. For Lengths 10 and 20 the scores are -1 and 1, so a
      // deficit of 5 turns 20 into 15.
      std::int64_t s = 0;
      if (i > 0) s += size[i - 1] < size[i] ? 1 : -1;
      if (j + 1 < n) s += size[j + 1] < size[i] ? 1 : -1;
      runs.push_back(Run{i, j, Q::make(s, static_cast<std::int64_t>(j - i + 1))});
      i = j + 1;
    }
    if (runs.empty()) return;
    Q top = runs.front().score;
    for (const Run& r : runs) top = std::max(top, r.score);
    const Run* pick = nullptr;
    for (const Run& r : runs) {
      if (r.score == top) {
        // Among equal scores the first run gives way if the score is positive, otherwise the last.
        if (top > zero) {
          if (!pick) pick = &r;
        } else {
          pick = &r;
        }
      }
    }
    const Q level = size[pick->first];
    Q floor = zero;
    // A run sinks no further than its higher smaller neighbour, because there the runs and scores
    // change and have to be worked out again. Two Lengths of 10 form one run, and a deficit of 5
    // takes 5/2 from each.
    if (pick->first > 0 && size[pick->first - 1] < level) floor = std::max(floor, size[pick->first - 1]);
    if (pick->last + 1 < n && size[pick->last + 1] < level) floor = std::max(floor, size[pick->last + 1]);
    const Q len = q(static_cast<std::int64_t>(pick->last - pick->first + 1));
    const Q drop = std::min(level - floor, deficit / len);
    for (std::size_t k = pick->first; k <= pick->last; ++k) size[k] = level - drop;
    deficit = deficit - drop * len;
  }
}

}  // namespace

std::vector<Segment> split_segments(std::uint16_t start, std::uint16_t area, std::uint16_t spacing,
                                    const std::vector<Constraint>& c) {
  const std::size_t n = c.size();
  std::vector<Segment> out(n);
  if (n == 0) return out;
  const std::int64_t a = area;
  const std::int64_t gaps = std::int64_t{spacing} * static_cast<std::int64_t>(n - 1);
  const std::int64_t room = a - gaps;
  if (room < 0) {
    // Narrower than the gaps: empty segments, spread as far as the area goes.
    for (std::size_t k = 0; k < n; ++k) {
      // With area 3, spacing 2 and three segments the offsets are 0, 2 and 3.
      const std::int64_t pos =
          std::min<std::int64_t>(std::int64_t{spacing} * static_cast<std::int64_t>(k), a);
      out[k] = Segment{static_cast<std::uint16_t>(start + pos), 0};
    }
    return out;
  }

  std::vector<Q> size(n);
  Q total = q(0);
  for (std::size_t i = 0; i < n; ++i) {
    switch (c[i].kind) {
      case Kind::Length:
        size[i] = q(c[i].value);
        break;
      case Kind::Min:
        size[i] = q(c[i].value);
        break;
      case Kind::Fill:
        size[i] = q(0);
        break;
      case Kind::Percentage:
        size[i] = Q::make(Wide{a} * c[i].value, 100);
        break;
    }
    total = total + size[i];
  }
  const Q r = q(room);
  if (total <= r) {
    // Room to spare: the Min segments rise, lowest first, to share it.
    Q surplus = r - total;
    std::vector<std::size_t> mins;
    for (std::size_t i = 0; i < n; ++i) {
      if (is_min_like(c[i].kind)) mins.push_back(i);
    }
    if (!mins.empty() && surplus > q(0)) {
      std::vector<Q> sorted;
      for (std::size_t i : mins) sorted.push_back(size[i]);
      std::sort(sorted.begin(), sorted.end());
      Q sum = q(0);
      Q level = q(0);
      // Finds the common level to which the j + 1 lowest can rise. For 5, 10 and 30 with a surplus
      // of 9, the first alone would reach 14, past 10; two together reach 24 / 2 = 12, giving 12,
      // 12 and 30.
      for (std::size_t j = 0; j < sorted.size(); ++j) {
        sum = sum + sorted[j];
        level = (sum + surplus) / q(static_cast<std::int64_t>(j + 1));
        if (j + 1 == sorted.size() || level <= sorted[j + 1]) break;
      }
      for (std::size_t i : mins) size[i] = std::max(size[i], level);
    }
  } else {
    // What one class cannot give up stays in `deficit` for the next. Length 8 and 50 percent in an
    // area of 10 want 13, so the percentage drops from 5 to 2 and the Length keeps 8.
    Q deficit = total - r;
    shave(size, c, Kind::Percentage, deficit);
    shave(size, c, Kind::Length, deficit);
    if (deficit > q(0)) {
      // Mins give way, largest first, under a common ceiling.
      std::vector<Q> sorted;
      for (std::size_t i = 0; i < n; ++i) {
        if (is_min_like(c[i].kind)) sorted.push_back(size[i]);
      }
      std::sort(sorted.begin(), sorted.end(), [](Q x, Q y) { return y < x; });
      Q above = q(0);  // sum of the k largest
      Q ceiling = q(0);
      bool found = false;
      for (std::size_t k = 0; k < sorted.size(); ++k) {
        above = above + sorted[k];
        const Q kq = q(static_cast<std::int64_t>(k + 1));
        // Lowering the k+1 largest to a common ceiling h removes above - (k+1)h.
        const Q h = (above - deficit) / kq;
        // The ceiling holds once it is not below the next size. For 10, 6 and 2 with a deficit of
        // 6, k = 0 gives 4, below 6; k = 1 gives (16 - 6) / 2 = 5, so the sizes become 5, 5 and 2.
        const Q next = k + 1 < sorted.size() ? sorted[k + 1] : q(0);
        if (h >= next) {
          ceiling = std::max(h, q(0));
          found = true;
          break;
        }
      }
      if (!found) ceiling = q(0);
      for (std::size_t i = 0; i < n; ++i) {
        if (is_min_like(c[i].kind)) size[i] = std::min(size[i], ceiling);
      }
    }
  }

  Q pos = q(0);
  for (std::size_t k = 0; k < n; ++k) {
    // `pos` and `end` stay exact, and only their copies are rounded. Three Fills in 10 cells end
    // at 10/3, 20/3 and 10, rounded to 3, 7 and 10, so the lengths are 3, 4 and 3 and no cell is
    // lost.
    const Q end = pos + size[k];
    const std::int64_t s = std::min(round_boundary(pos), a);
    // Clamping needs s <= a, which the line above ensures; it also keeps the length from going
    // negative.
    const std::int64_t e = std::clamp(round_boundary(end), s, a);
    out[k] = Segment{static_cast<std::uint16_t>(start + s), static_cast<std::uint16_t>(e - s)};
    pos = end + q(spacing);
  }
  return out;
}

std::vector<Rect> Layout::split(Rect area) const {
  const bool vertical = direction_ == Direction::Vertical;
  const std::uint16_t start = vertical ? area.y : area.x;
  const std::uint16_t size = vertical ? area.height : area.width;
  std::vector<Rect> rects;
  rects.reserve(constraints_.size());
  // Segment starts already include the area's origin on the split axis, so they are used as they
  // are.
  for (const Segment& s : split_segments(start, size, spacing_, constraints_)) {
    if (vertical) {
      rects.push_back(Rect{area.x, s.start, area.width, s.length});
    } else {
      rects.push_back(Rect{s.start, area.y, s.length, area.height});
    }
  }
  return rects;
}

}  // namespace tui
