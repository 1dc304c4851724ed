// A failed query reads the same in both programs, and the monitor shows its whole text somewhere.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "mirntop/answers.hpp"
#include "mirntop/client.hpp"
#include "mirntop/view_testing.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "tui/testing.hpp"

namespace mirntop {
namespace {

using support::FakeServer;
namespace tt = tui::testing;

TEST(ErrorTexts, BothProgramsNameAFailedQueryAlike) {
  const struct {
    const char* daemon;
    FakeServer::Handler (*handler)();
    std::string text;  // the whole text, or its start when the parser's words follow
    bool whole;
  } cases[] = {
      {"closes without answering", [] { return FakeServer::reply(""); }, "no response from daemon", true},
      {"never answers", [] { return FakeServer::silent(); }, "failed to read response: timed out", true},
      {"answers what is not JSON", [] { return FakeServer::reply("nope\n"); },
       "invalid response JSON: parse error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daemon);
    FakeServer for_mirnctl(c.handler());
    FakeServer for_mirntop(c.handler());
    // Side by side: a daemon that never answers costs each the same read time-out.
    auto printed = std::async(std::launch::async, [&] {
      return support::run_process({MIRNCTL_PATH, "-s", for_mirnctl.path(), "show", "status"});
    });
    const auto shown = answers::query_json(ControlClient(for_mirntop.path()), "show_status");
    const support::ProcessResult result = printed.get();
    ASSERT_FALSE(shown);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: " + shown.error() + "\n");
    if (c.whole) {
      EXPECT_EQ(shown.error(), c.text);
    } else {
      EXPECT_TRUE(shown.error().starts_with(c.text)) << shown.error();
    }
  }
}

// The text without blanks: where a wrapped line breaks does not matter.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

TEST(ErrorTexts, HelpShowsTheWholeErrorWrappedAndVisible) {
  App app(App::Interval(2));
  app.control_socket = "/run/mirn/control.sock";
  // Longer than the status bar, with an escape sequence the terminal must not get.
  app.status_error = "the daemon said: " + std::string(150, 'x') + "\x1b[2J end of the reason";
  const tui::Buffer closed = view_testing::render_screen(app, 100, 40);
  EXPECT_EQ(tt::text(closed).find("end of the reason"), std::string::npos) << "the bar is too short for it";

  app.show_help = true;
  const tui::Buffer buf = view_testing::render_screen(app, 100, 40);
  // The rows inside the help's border (the right one may be its scrollbar), joined.
  const std::string border = "│";
  std::string inside;
  for (const std::string& row : tt::rows(buf)) {
    // The left border and the right column are three bytes each ("│", "║", "█").
    if (row.starts_with(border) && row.size() >= 2 * border.size()) {
      inside += row.substr(border.size(), row.size() - 2 * border.size());
    }
  }
  EXPECT_NE(
      without_blanks(inside).find(without_blanks("Last error: /run/mirn/control.sock: the daemon said: " +
                                                 std::string(150, 'x') + "<U+001B>[2J end of the reason")),
      std::string::npos)
      << tt::text(buf);
  EXPECT_EQ(tt::text(buf).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace mirntop
