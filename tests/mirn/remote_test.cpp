// Where a node is and how it is reached: host URLs, the ssh command line and what the user reads when
// ssh or the remote end fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirn/remote/dial_protocol.hpp"
#include "mirn/remote/host_url.hpp"
#include "mirn/remote/ssh_command.hpp"
#include "mirn/remote/ssh_failure.hpp"
#include "support/process.hpp"

namespace {

using mirn::control::QueryError;
using mirn::remote::HostUrl;
using mirn::remote::HostUrlError;

TEST(HostUrl, ReadsUnixAndSshForms) {
  struct Case {
    const char* text;
    HostUrl url;
  };
  using S = HostUrl::Scheme;
  const Case cases[] = {
      {"unix:///run/mirn/control.sock", {.scheme = S::Unix, .socket = "/run/mirn/control.sock"}},
      {"unix:///tmp/with%20blank/c.sock", {.scheme = S::Unix, .socket = "/tmp/with blank/c.sock"}},
      {"ssh://node", {.scheme = S::Ssh, .host = "node"}},
      {"ssh://node/", {.scheme = S::Ssh, .host = "node"}},
      {"ssh://ops@node.example.org:2222/run/mirn/control.sock",
       {.scheme = S::Ssh,
        .user = "ops",
        .host = "node.example.org",
        .port = 2222,
        .socket = "/run/mirn/control.sock"}},
      {"ssh://me%40corp@gw_1/it's here",
       {.scheme = S::Ssh, .user = "me@corp", .host = "gw_1", .socket = "/it's here"}},
      {"ssh://a@b@host", {.scheme = S::Ssh, .user = "a@b", .host = "host"}},
      {"ssh://[::1]:22/x", {.scheme = S::Ssh, .host = "::1", .port = 22, .socket = "/x"}},
      {"ssh://10.0.0.1:65535", {.scheme = S::Ssh, .host = "10.0.0.1", .port = 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = mirn::remote::parse_host_url(c.text);
    // Leaves the test here on a failed parse, since *parsed below would have no value to read.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, c.url);
  }
}

// The kind is checked apart from the text, so a URL refused for the wrong reason fails the test as
// well.
TEST(HostUrl, RefusesWhatCouldBeMisreadWithAFixedText) {
  using K = HostUrlError::Kind;
  struct Case {
    const char* text;
    K kind;
  };
  const Case cases[] = {
      {"/run/mirn/control.sock", K::UnknownScheme},
      {"http://node", K::UnknownScheme},
      {"SSH://node", K::UnknownScheme},
      {"unix://run/control.sock", K::RelativePath},
      {"unix://", K::RelativePath},
      {"ssh://", K::EmptyHost},
      {"ssh://ops@/x", K::EmptyHost},
      {"ssh://:22", K::EmptyHost},
      {"ssh://[]", K::EmptyHost},
      {"ssh://-oProxyCommand=touch%20x", K::BadHost},
      {"ssh://ops@-oProxyCommand=x", K::BadHost},
      {"ssh://no de", K::BadHost},
      {"ssh://node;ls", K::BadHost},
      {"ssh://[::1", K::BadHost},
      {"ssh://[::1]x", K::BadHost},
      {"ssh://-l@node", K::BadUser},
      {"ssh://@node", K::BadUser},
      {"ssh://a%20b@node", K::BadUser},
      {"ssh://node:0", K::BadPort},
      {"ssh://node:65536", K::BadPort},
      {"ssh://node:", K::BadPort},
      {"ssh://node:+22", K::BadPort},
      {"ssh://node:22x", K::BadPort},
      {"ssh://node/a%2", K::BadEscape},
      {"ssh://node/a%zz", K::BadEscape},
      {"unix:///a%00b", K::BadEscape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = mirn::remote::parse_host_url(c.text);
    // Must come before error() is read, which is undefined on a result that holds a value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.kind);
    // The URLs in this table hold no control characters, so the quoted URL is the input byte for
    // byte.
    EXPECT_TRUE(parsed.error().message().starts_with("invalid host URL '" + std::string(c.text) + "': "))
        << parsed.error().message();
  }
  // The URL is quoted as the user typed it, made visible.
  EXPECT_EQ(
      mirn::remote::parse_host_url("ssh://\x1b[2J").error().message(),
      "invalid host URL 'ssh://<U+001B>[2J': the host name may hold letters, digits, '.', '-' and '_' (an "
      "IPv6 address in brackets) and must not start with '-'");
}

// Sends each word through a real shell. printf '%s' adds no line feed and reads no escapes in its
// argument, so the output equals the word only if the quoting kept it whole: a bare "with blank"
// would be two arguments and print withblank, and a bare $(touch pwned) would run.
TEST(ShellQuote, TheRemoteShellSeesExactlyTheWord) {
  const std::vector<std::string> words = {
      "plain",       "",           "with blank", "it's", "''", "$(touch pwned)", "`id`",      "a;b|c&d",
      "back\\slash", "line\nfeed", "!x",         "*",    "~",  "\"double\"",     "tab\there", "ü"};
  for (const auto& word : words) {
    SCOPED_TRACE(word);
    const auto result =
        support::run_process({"/bin/sh", "-c", "printf '%s' " + mirn::remote::shell_quote(word)});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, word);
  }
}

// The order carries meaning: ssh takes what follows the host as the remote command and hands it to
// the remote user's shell. That shell splits the text again, so every word is quoted for it and
// the whole travels as one argument.
TEST(SshCommand, OptionsThenHostThenOneQuotedRemoteCommand) {
  // The options text is split at blanks, and neither a run of blanks nor those at the ends give
  // empty words. The remote program's path is not split, so its blank has to survive through
  // quoting.
  const auto settings =
      mirn::remote::ssh_settings("/opt/ssh", " -F /tmp/cfg  -v ", "/opt/mirn tools/mirnctl");
  EXPECT_EQ(settings.options, (std::vector<std::string>{"-F", "/tmp/cfg", "-v"}));
  const HostUrl url{.scheme = HostUrl::Scheme::Ssh,
                    .user = "ops",
                    .host = "node",
                    .port = 2222,
                    .socket = "/run/it's/control.sock"};
  // A single quote inside a word closes the quoting, adds an escaped quote and opens it again, so
  // it's becomes 'it'\''s'. The user's options stand before the fixed ones, and ssh keeps the
  // first value it gets for a setting, so a user's own ConnectTimeout wins. BatchMode=yes keeps
  // ssh from prompting, and -T from asking for a terminal.
  EXPECT_EQ(mirn::remote::ssh_argv(url, settings, {.daemon = url.socket, .gateway = "/run/gw.sock"}),
            (std::vector<std::string>{
                "/opt/ssh", "-F", "/tmp/cfg", "-v", "-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10",
                "-p", "2222", "-l", "ops", "node", "--",
                "'/opt/mirn tools/mirnctl' 'dial-stdio' '--socket=/run/it'\\''s/control.sock' "
                "'--gateway-socket=/run/gw.sock'"}));
  // Unset (or empty) variables leave the defaults; the remote end finds its own sockets.
  const auto defaults = mirn::remote::ssh_settings(nullptr, nullptr, "");
  // With no port or user in the URL there is no -p or -l, which leaves both to ssh's own
  // configuration.
  EXPECT_EQ(mirn::remote::ssh_argv({.scheme = HostUrl::Scheme::Ssh, .host = "n"}, defaults, {}),
            (std::vector<std::string>{"ssh", "-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "n",
                                      "--", "'mirnctl' 'dial-stdio'"}));
}

// Status 255 is what ssh exits with for its own errors; other statuses normally come from the
// remote command. That decides between the prefixes ssh: and remote:, except that 137 is read as
// 128 + 9, an end by signal 9.
TEST(SshFailure, OneLineFromTheExitStatusAndTheLastThingSshSaid) {
  struct Case {
    int status;
    const char* errors;
    const char* shown;
  };
  // For 255 the last line with text counts, so the host key banner shrinks to its closing
  // sentence. A leading ops@node:, the final full stop and a carriage return are dropped, and a
  // line that already begins with ssh: does not get the prefix twice. For status 2 the error: line
  // is shown although a usage hint follows it.
  const Case cases[] = {
      {255, "ops@node: Permission denied (publickey).\n", "ssh: Permission denied (publickey)"},
      {255,
       "@@@@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nOffending key in /k:1\n"
       "Host key verification failed.\n",
       "ssh: Host key verification failed"},
      {255, "ssh: connect to host node port 22: Connection refused\r\n\n",
       "ssh: connect to host node port 22: Connection refused"},
      {255, "ssh: Could not resolve hostname nowhere: Name or service not known\n",
       "ssh: Could not resolve hostname nowhere: Name or service not known"},
      {255, "", "ssh: failed with status 255"},
      {127, "bash: line 1: mirnctl: command not found\n",
       "remote: mirnctl not found (install mirn-tools on node)"},
      {2, "error: unrecognized subcommand 'dial-stdio'\nTry 'mirnctl --help'.\n",
       "remote: unrecognized subcommand 'dial-stdio'"},
      {1, "Warning: Permanently added 'node' (ED25519) to the list of known hosts.\nerror: out of memory\n",
       "remote: out of memory"},
      {0, "", "remote: mirnctl dial-stdio ended with status 0 without answering"},
      {137, "", "ssh: ended by signal 9"},
      {255, "ops@node: \x1b]0;pwned\x07 denied\n", "ssh: <U+001B>]0;pwned<U+0007> denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    EXPECT_EQ(mirn::remote::describe_ssh_failure(c.status, c.errors, "node", "mirnctl"), c.shown);
  }
  // Here ssh never ran, so there is no exit status or output and the text is built from errno
  // alone.
  EXPECT_EQ(mirn::remote::describe_spawn_failure(ENOENT, "ssh"),
            "ssh: not found: 'ssh' (install openssh-client or set MIRN_SSH)");
  EXPECT_EQ(mirn::remote::describe_spawn_failure(EACCES, "/x/ssh"),
            "ssh: cannot start '/x/ssh': Permission denied (os error 13)");
}

// Routing is a plain text prefix: a gateway request gains "@gateway " and a daemon request goes
// out unchanged. A JSON object starts with '{', so the two cannot be confused when the line is
// read back.
TEST(DialProtocol, RequestsNameTheirSocketAndErrorsComeBackAsRemoteMessages) {
  using mirn::remote::Service;
  // The line feed is a literal of its own because \n inside the raw string would be a backslash
  // and an n.
  const std::string request = R"({"command":"show_gateway"})"
                              "\n";
  EXPECT_EQ(mirn::remote::dial_request(Service::Gateway, request), "@gateway " + request);
  EXPECT_EQ(mirn::remote::dial_request(Service::Daemon, request), request);
  const auto read_back = mirn::remote::parse_dial_request("@gateway {\"command\":\"x\"}");
  EXPECT_EQ(read_back.service, Service::Gateway);
  EXPECT_EQ(read_back.request, "{\"command\":\"x\"}");
  EXPECT_EQ(mirn::remote::parse_dial_request("{\"command\":\"x\"}").service, Service::Daemon);

  using K = QueryError::Kind;
  struct Case {
    K kind;
    const char* message;
    int system_error;
    const char* shown;
  };
  // With a system error the text is the socket path and the system's wording, and the given
  // message is dropped. With 0 the message is kept, except for Unreachable, which then reads as a
  // path too long for a socket address.
  const Case cases[] = {
      {K::Unreachable, "cannot connect to ...", ENOENT, "remote: /run/it's.sock: No such file or directory"},
      {K::PermissionDenied, "cannot connect to ...", EACCES,
       "remote: /run/it's.sock: Permission denied\nHint: add the remote user to the 'mirn' group there: sudo "
       "usermod -aG mirn $USER"},
      {K::Unreachable, "cannot connect to ...", 0,
       "remote: /run/it's.sock: path must be shorter than SUN_LEN"},
      {K::Timeout, "failed to read response: timed out \"\x1b[31m\"", 0,
       "remote: failed to read response: timed out \"<U+001B>[31m\""},
      {K::NoResponse, "no response from daemon", 0, "remote: no response from daemon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string line =
        mirn::remote::dial_error_line(QueryError{c.kind, c.message, c.system_error}, "/run/it's.sock");
    // One answer is one line, so the hint's line feed in the permission case must travel escaped;
    // a raw one would split the answer in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto answer = mirn::remote::read_dial_answer(line);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, c.kind);
    EXPECT_EQ(answer.error().message, c.shown);
  }
  // An error line still reads as a failed answer to a client that knows nothing of dial_error.
  EXPECT_EQ(mirn::remote::dial_error_line({QueryError::Kind::Read, "x"}, "/s"),
            R"({"dial_error":"read","message":"x","status":"error"})");
  // Any other line is the socket's answer, as it came.
  EXPECT_EQ(mirn::remote::read_dial_answer(R"({"status":"error","message":"m"})").value(),
            R"({"status":"error","message":"m"})");
  // 0xff cannot occur in UTF-8, so the default check refuses the line before it counts as an
  // answer.
  EXPECT_EQ(mirn::remote::read_dial_answer("\xff").error().kind, QueryError::Kind::Read);
  // A client whose parser checks the bytes gets them as they came; the remote end's errors still read.
  using mirn::remote::Utf8Check;
  EXPECT_EQ(mirn::remote::read_dial_answer("{\"a\":\"\xff\"}", Utf8Check::InTheParser).value(),
            "{\"a\":\"\xff\"}");
  // An escape character is valid text and is only made visible, while the message with 0xff cannot
  // be shown and falls back to a fixed text. The first element spells out its type because a
  // range-for cannot deduce one from bare braces.
  for (const auto& [message, shown] :
       {std::pair<std::string, std::string>{"slow \x1b[31m", "remote: slow <U+001B>[31m"},
        {"slow \xff", "remote: unknown error"}}) {
    const auto remote_error = mirn::remote::read_dial_answer(
        mirn::remote::dial_error_line({QueryError::Kind::Timeout, message}, "/s"), Utf8Check::InTheParser);
    ASSERT_FALSE(remote_error.has_value());
    EXPECT_EQ(remote_error.error().message, shown);
  }
}

}  // namespace
