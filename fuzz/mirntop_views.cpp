// Every tab of the monitor drawn from arbitrary JSON into a buffer of arbitrary size: no crash, no
// exception, and no control character in any cell (text from the daemon must never turn into escape
// sequences on the user's terminal).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mirn/json_text.hpp"
#include "mirntop/app.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/buffer.hpp"

namespace {

// True when a cell symbol holds a C0 control, DEL or a C1 control (U+0080 to U+009F).
bool has_control(const std::string& symbol) {
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const auto c = static_cast<unsigned char>(symbol[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < symbol.size() && static_cast<unsigned char>(symbol[i + 1]) < 0xa0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint16_t width = data[0] % 241;
  const std::uint16_t height = data[1] % 81;
  const std::uint8_t tab = data[2];
  const std::uint8_t selection = data[3];
  const std::uint8_t flags = data[4];
  auto value = mirn::json_text::parse(std::string_view(reinterpret_cast<const char*>(data) + 5, size - 5));
  if (!value) return 0;

  mirntop::App app(mirntop::App::Interval(2));
  app.current_tab = mirntop::tab_order[tab % mirntop::tab_order.size()];
  // Each tab gets the member named like its title when there is one, otherwise the whole value, so
  // the inputs can shape every tab separately or all at once.
  for (int t = 0; t <= static_cast<int>(mirntop::Tab::Gateway); ++t) {
    const auto which = static_cast<mirntop::Tab>(t);
    const nlohmann::json* part = value->is_object() ? &*value : nullptr;
    if (part != nullptr) {
      const auto member = part->find(std::string(mirntop::title(which)));
      part = member != part->end() ? &*member : nullptr;
    }
    if ((flags >> (t % 8) & 1) != 0 || part != nullptr) app.data[which] = part != nullptr ? *part : *value;
  }
  app.status_error.reset();
  if (flags & 0x10) app.status_error = "connect: refused";
  app.gateway_available = (flags & 0x20) != 0;
  if (flags & 0x40) app.gateway_mappings = *value;
  if (flags & 0x80) app.detail_scroll = selection;
  app.show_help = selection == 0xff;
  for (std::uint64_t id = 0; id < (selection & 7); ++id) app.expanded_transports.insert(id);
  if (selection & 0x80) app.table_state(app.current_tab).select(selection & 0x7f);

  tui::Buffer buffer(tui::Rect{0, 0, width, height});
  mirntop::ui::draw(buffer, buffer.area(), app);
  for (const auto& cell : buffer.content()) {
    if (has_control(cell.symbol)) std::abort();
  }
  return 0;
}
