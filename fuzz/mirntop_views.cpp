// Every tab of the monitor drawn from arbitrary JSON into a buffer of arbitrary size: no crash, no
// exception, and no control character in any cell (text from the daemon must never turn into escape
// sequences on the user's terminal). The answers are parsed and stored as the fetch stores them, so
// everything the store derives is built from them too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/json/document.hpp"
#include "mirntop/app.hpp"
#include "mirntop/tab.hpp"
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
  const std::string_view text(reinterpret_cast<const char*>(data) + 5, size - 5);
  // One answer as the fetch keeps it: the text parsed whole, narrowed to the part in use.
  const auto answer = [text](std::string_view member) -> std::optional<mirn::json::Document> {
    auto doc = mirn::json::Document::parse(text);
    if (!doc) return std::nullopt;
    if (member.empty()) return std::move(*doc);
    const mirn::json::Value part = doc->root().member(member);
    if (!part) return std::nullopt;
    return std::move(*doc).narrowed(part);
  };
  if (!answer("")) return 0;

  mirntop::App app(mirntop::App::Interval(2));
  // Selected before the answers arrive, so that storing them moves the selection as a refresh does.
  if (selection & 0x80) app.table_state(mirntop::tab_order[tab % mirntop::tab_order.size()]).select(selection & 0x7f);
  for (std::uint64_t id = 0; id < (selection & 7); ++id) app.expanded_transports.insert(id);
  // Each answer gets the member named like its command ("show_peers") when there is one, otherwise the
  // whole value, so the inputs can shape every answer separately or all at once.
  for (int a = 0; a <= static_cast<int>(mirntop::Answer::Gateway); ++a) {
    const auto which = static_cast<mirntop::Answer>(a);
    auto part = answer(mirntop::command_of(which));
    if (!part && (flags >> (a % 8) & 1) != 0) part = answer("");
    if (part) app.put(which, std::move(*part));
  }
  app.current_tab = mirntop::tab_order[tab % mirntop::tab_order.size()];
  app.status_error.reset();
  if (flags & 0x10) app.status_error = "connect: refused";
  app.set_gateway_available((flags & 0x20) != 0);
  if (flags & 0x40) app.put_mappings(answer(""));
  if (flags & 0x80) app.detail_scroll = selection;
  app.show_help = selection == 0xff;

  tui::Buffer buffer(tui::Rect{0, 0, width, height});
  mirntop::ui::draw(buffer, buffer.area(), app);
  for (const auto& cell : buffer.content()) {
    if (has_control(cell.symbol)) std::abort();
  }
  return 0;
}
