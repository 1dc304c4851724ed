// Draw + diff of a 200x60 screen holding a bordered table of 10,000 rows (10 columns) with a selected row and
// a scrollbar, written to an in-memory backend. Counters: bytes written by the measured frame.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tui/terminal.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/scrollbar.hpp"
#include "tui/widgets/table.hpp"

namespace {

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 60;
constexpr std::size_t kRows = 10'000;

// Widths in the order of the cells in make_row and of the header in draw_table; all three must
// change together. The fixed columns take 120 cells and the two minimums 32, so 152 of the 200 are
// spoken for before borders and gaps.
const std::vector<tui::Constraint> kColumns{tui::Constraint::Min(12),   tui::Constraint::Length(67),
                                            tui::Constraint::Min(20),   tui::Constraint::Length(4),
                                            tui::Constraint::Length(8), tui::Constraint::Length(7),
                                            tui::Constraint::Length(6), tui::Constraint::Length(10),
                                            tui::Constraint::Length(9), tui::Constraint::Length(9)};

// Everything but the SRTT text follows from the index, so a row built again for the same index has
// the same content. BM_FrameBuildingRows and BM_FrameGeneratingVisibleRows rely on this to redraw
// the screen they started from.
tui::Row make_row(std::size_t i, const std::string& srtt) {
  const std::string n = std::to_string(i);
  tui::Row row{"peer-" + n,
               "npub1" + std::string(58 - std::min<std::size_t>(n.size(), 8), 'q') + n,
               "udp/10.0." + std::to_string(i % 256) + "." + std::to_string(i / 256) + ":4000",
               i % 2 ? "out" : "in",
               srtt,
               "0.001",
               "3.00",
               "1.2 Mbps",
               std::to_string(i * 37),
               std::to_string(i * 41)};
  if (i % 7 == 0) row.style = tui::Style().fg(tui::Color::Magenta);
  return row;
}

std::vector<tui::Row> make_rows() {
  std::vector<tui::Row> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) rows.push_back(make_row(i, "12.5"));
  return rows;
}

// The table is taken by value so the builder chain can consume it. The state is a reference
// because the scroll offset found while rendering has to last into the next frame.
void draw_table(tui::Frame& f, tui::Table base, std::size_t count, tui::TableState& state) {
  const tui::Rect area = f.area();
  const auto table = std::move(base)
                         .header(tui::Row{"Name", "Npub", "Transport", "Dir", "SRTT", "Loss", "LQI",
                                          "Goodput", "Pkts Tx", "Pkts Rx"}
                                     .styled(tui::Style().fg(tui::Color::Yellow).bold()))
                         .block(tui::Block::bordered().title(" Peers (10000) "))
                         .row_highlight_style(tui::Style().bg(tui::Color::DarkGray).bold())
                         .highlight_symbol("▶ ");
  f.render_stateful_widget(table, area, state);
  const auto bar = tui::Scrollbar().begin_symbol(std::nullopt).end_symbol(std::nullopt);
  tui::ScrollbarState bar_state(count);
  bar_state.position(state.selected().value_or(0));
  // The bar comes after the table because it lies within the same area; in the other order the
  // table could paint over it.
  f.render_stateful_widget(bar, area.inner(tui::Margin{1, 0}), bar_state);
}

struct Bench {
  std::vector<tui::Row> rows = make_rows();
  // Not owned: it points into the backend held by terminal, so the two are replaced together.
  tui::MemoryBackend* backend = nullptr;
  std::unique_ptr<tui::Terminal> terminal;
  tui::TableState state = tui::TableState().with_selected(5'000);

  void fresh_terminal() {
    auto b = std::make_unique<tui::MemoryBackend>(tui::Size{kWidth, kHeight});
    // The pointer has to be taken before the move, which leaves b empty.
    backend = b.get();
    terminal = std::make_unique<tui::Terminal>(std::move(b));
  }
  std::size_t frame() {
    const auto bytes = terminal->draw(
        [&](tui::Frame& f) { draw_table(f, tui::Table::borrowing(rows, kColumns), rows.size(), state); });
    // Drops the captured output so that it doesn't pile up in memory over the iterations.
    backend->clear_output();
    return bytes ? *bytes : 0;
  }
};

// Built once on first use and shared by all benchmarks here, including the selection and scroll
// offset. A benchmark that edits the rows must put them back.
Bench& fixture() {
  static Bench b;
  return b;
}

void BM_FirstFrame(benchmark::State& s) {
  Bench& b = fixture();
  std::size_t bytes = 0;
  for (auto _ : s) {
    // A new terminal has nothing on screen to compare with, so each iteration sends a full frame.
    // Creating it is part of the measured time.
    b.fresh_terminal();
    bytes = b.frame();
  }
  s.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State& s) {
  Bench& b = fixture();
  b.fresh_terminal();
  // This unmeasured frame fills the terminal, so the loop diffs against an identical screen.
  b.frame();
  std::size_t bytes = 0;
  for (auto _ : s) bytes = b.frame();
  s.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

// One visible row's SRTT text alternates between two values, so every frame changes that row.
void BM_OneRowChanged(benchmark::State& s) {
  Bench& b = fixture();
  b.fresh_terminal();
  b.frame();
  // The offset is read after a frame has been drawn, when the selected row has been scrolled into
  // view. Ten rows below the top is well inside a 60-line screen.
  const std::size_t visible = b.state.offset() + 10;
  const tui::Row original = b.rows[visible];
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : s) {
    flip = !flip;
    // Cell 4 is the SRTT column. The first pass writes 13.7 over the 12.5 already on screen, so
    // even that frame has a change to send.
    b.rows[visible].cells[4] = tui::TableCell(flip ? "13.7" : "12.5");
    bytes = b.frame();
  }
  // The rows belong to the shared fixture, so later benchmarks need the original back.
  b.rows[visible] = original;
  s.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneRowChanged)->Unit(benchmark::kMicrosecond);

// The same frame with all 10,000 rows built from strings first, as a view that rebuilds its rows would.
void BM_FrameBuildingRows(benchmark::State& s) {
  Bench& b = fixture();
  b.fresh_terminal();
  b.frame();
  for (auto _ : s) {
    std::vector<tui::Row> rows;
    rows.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) rows.push_back(make_row(i, "12.5"));
    // The table only borrows the local rows, which live until the end of the iteration; freeing
    // them is timed too.
    const auto bytes = b.terminal->draw(
        [&](tui::Frame& f) { draw_table(f, tui::Table::borrowing(rows, kColumns), rows.size(), b.state); });
    b.backend->clear_output();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FrameBuildingRows)->Unit(benchmark::kMillisecond);

// The same frame from a generated table: only the visible rows are built from strings.
void BM_FrameGeneratingVisibleRows(benchmark::State& s) {
  Bench& b = fixture();
  b.fresh_terminal();
  b.frame();
  for (auto _ : s) {
    // The function is called with a row index when a row is needed, so building text scales with
    // the screen height instead of kRows.
    const auto table = tui::Table::generated(
        kRows, [](std::size_t i) { return make_row(i, "12.5"); }, kColumns);
    const auto bytes = b.terminal->draw([&](tui::Frame& f) { draw_table(f, table, kRows, b.state); });
    b.backend->clear_output();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FrameGeneratingVisibleRows)->Unit(benchmark::kMicrosecond);

}  // namespace
