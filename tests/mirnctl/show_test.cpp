// The real mirnctl binary: command line, show commands, streams and exit statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "mirnctl/cli.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/stuck_listener.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::FakeServer;
using support::ProcessOptions;
using support::ProcessResult;

// Runs the binary at MIRNCTL_PATH with the given arguments and passes the options on unchanged.
// Tests that depend on the environment must set it through options.env.
ProcessResult mirnctl(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), MIRNCTL_PATH);
  return support::run_process(args, options);
}

TEST(MirnctlCommandLine, UsageErrorsReadAlikeOnStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A suggestion line appears only for a near miss: peer suggests peers, bogus suggests nothing.
  // The final hint names the deepest level reached, so both "help show sttaus" and "show help
  // bloon" point to mirnctl show --help. A short option is reported by its long name, as -s is by
  // --socket, and an escape byte is printed as <U+001B>.
  const Case cases[] = {
      {{"bogus"}, "error: unrecognized subcommand 'bogus'\nTry 'mirnctl --help'.\n"},
      {{"shwo", "status"}, "error: unrecognized subcommand 'shwo'\ndid you mean 'show'?\nTry 'mirnctl --help'.\n"},
      {{"show", "peer"},
       "error: unrecognized subcommand 'peer'\ndid you mean 'peers'?\nTry 'mirnctl show --help'.\n"},
      {{"show", "bogus"}, "error: unrecognized subcommand 'bogus'\nTry 'mirnctl show --help'.\n"},
      {{"help", "bogus"}, "error: unrecognized subcommand 'bogus'\nTry 'mirnctl --help'.\n"},
      {{"help", "show", "sttaus"},
       "error: unrecognized subcommand 'sttaus'\ndid you mean 'status'?\nTry 'mirnctl show --help'.\n"},
      {{"show", "help", "bloon"},
       "error: unrecognized subcommand 'bloon'\ndid you mean 'bloom'?\nTry 'mirnctl show --help'.\n"},
      {{"hosts", "chek"},
       "error: unrecognized subcommand 'chek'\ndid you mean 'check'?\nTry 'mirnctl hosts --help'.\n"},
      {{"--bogus", "show", "status"}, "error: unrecognized option '--bogus'\nTry 'mirnctl --help'.\n"},
      {{"--sockt", "x", "show", "status"},
       "error: unrecognized option '--sockt'\ndid you mean '--socket'?\nTry 'mirnctl --help'.\n"},
      {{"keygen", "--forse"},
       "error: unrecognized option '--forse'\ndid you mean '--force'?\nTry 'mirnctl keygen --help'.\n"},
      {{"show", "status", "extra"}, "error: unexpected argument 'extra'\nTry 'mirnctl show status --help'.\n"},
      {{"disconnect", "a", "b"}, "error: unexpected argument 'b'\nTry 'mirnctl disconnect --help'.\n"},
      {{"connect", "npub1x", "1.2.3.4:2121"}, "error: TRANSPORT is required\nTry 'mirnctl connect --help'.\n"},
      {{"disconnect"}, "error: PEER is required\nTry 'mirnctl disconnect --help'.\n"},
      {{"keygen", "--dir"}, "error: option '--dir' needs a value (DIR)\nTry 'mirnctl keygen --help'.\n"},
      {{"show", "status", "-s"},
       "error: option '--socket' needs a value (SOCKET)\nTry 'mirnctl show status --help'.\n"},
      {{"bogus\x1b[2J"}, "error: unrecognized subcommand 'bogus<U+001B>[2J'\nTry 'mirnctl --help'.\n"},
  };
  for (const auto& c : cases) {
    const auto result = mirnctl(c.args);
    // Prints the arguments with any failure below, since the cases share the same expectations.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(MirnctlCommandLine, MissingSubcommandShowsTheHelpOfItsLevelWithStatusTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "Usage: mirnctl [OPTIONS]"},
      {{"show"}, "Usage: mirnctl show"},
      {{"hosts"}, "Usage: mirnctl hosts"},
  };
  for (const auto& [args, usage] : cases) {
    const auto result = mirnctl(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The error line and a blank line come before the help, all of it on standard error, so
    // standard output stays empty for scripts that read it.
    EXPECT_TRUE(result.err.starts_with("error: a subcommand is required\n\n")) << result.err;
    EXPECT_NE(result.err.find(usage), std::string::npos) << result.err;
  }
  const auto show = mirnctl({"show"}).err;
  // Walking the command table means a show command added there must also appear in the help, with
  // its description.
  for (const auto& command : mirnctl::show_commands) {
    EXPECT_NE(show.find(command.name), std::string::npos);
    EXPECT_NE(show.find(command.help), std::string::npos);
  }
}

// Texts that would go to the daemon must be UTF-8: refused before anything is sent.
TEST(MirnctlCommandLine, ArgumentsThatAreNotUtf8AreRefusedAndNothingIsSent) {
  // This server would answer successfully; it is here so that the check at the end can prove that
  // no request arrived.
  FakeServer server(FakeServer::reply("{\"data\":null}\n"));
  // Five characters plus 58 make 63, the same shape as the npub that keygen prints, so the peer
  // argument is not what the ADDRESS and TRANSPORT cases trip over.
  const std::string npub = "npub1" + std::string(58, 'q');
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Bytes that form no valid character are shown one by one as <0xNN>, while a valid control
  // character is shown by code point, as <U+001B>. The bytes ED A0 80 would encode a surrogate,
  // which UTF-8 forbids, so all three are listed. The literal is split after \x1b because the
  // following d would otherwise be read as another hex digit.
  const Case cases[] = {
      {{"connect", "\xff\xfe", "1.2.3.4:2121", "udp"},
       "error: PEER is not valid UTF-8: '<0xFF><0xFE>'\nTry 'mirnctl connect --help'.\n"},
      {{"connect", npub, "1.2.3.4:2121\xc3", "udp"},
       "error: ADDRESS is not valid UTF-8: '1.2.3.4:2121<0xC3>'\nTry 'mirnctl connect --help'.\n"},
      {{"connect", npub, "1.2.3.4:2121", "u\x1b" "dp\xed\xa0\x80"},
       "error: TRANSPORT is not valid UTF-8: 'u<U+001B>dp<0xED><0xA0><0x80>'\nTry 'mirnctl connect --help'.\n"},
      {{"disconnect", "gw\xe9"}, "error: PEER is not valid UTF-8: 'gw<0xE9>'\nTry 'mirnctl disconnect --help'.\n"},
  };
  for (const auto& c : cases) {
    // The case is const, so the socket option is inserted into a copy; the trace still prints the
    // arguments without it.
    auto args = c.args;
    args.insert(args.begin(), {"-s", server.path()});
    const auto result = mirnctl(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Checked once after the loop, so it covers every case.
  EXPECT_TRUE(server.requests().empty());
}

// --socket is global: it is taken before the subcommand and after the ones that talk to the daemon;
// under keygen, -s stays --stdout.
TEST(MirnctlCommandLine, SocketIsTakenBeforeOrAfterTheCommand) {
  FakeServer server(FakeServer::reply("{\"data\":\"here\"}\n"));
  const std::string npub = "npub1" + std::string(58, 'q');
  const std::string path = server.path();
  // The cases cover both spellings of the option at each position: before show, between show and
  // the view, after the view, and before or after the operands of connect and disconnect.
  const std::vector<std::string> cases[] = {
      {"show", "status", "--socket", path},
      {"show", "-s", path, "status"},
      {"show", "status", "-s", path},
      {"-s", "/nonexistent", "show", "status", "-s", path},  // the last one named counts
      {"connect", npub, "1.2.3.4:2121", "udp", "-s", path},
      {"disconnect", "--socket", path, npub},
  };
  for (const auto& args : cases) {
    const auto result = mirnctl(args);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\"here\"\n");
  }
  // One request per case: each command asks once and does not ask again.
  EXPECT_EQ(server.requests().size(), std::size(cases));

  support::TempDir tmp;
  // If -s were read as --socket here, it would take -d as its value. The run must instead print
  // both keys and leave the directory given with -d empty.
  const auto keygen = mirnctl({"keygen", "-s", "-d", tmp.path()});
  EXPECT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_TRUE(std::regex_match(keygen.out, std::regex("nsec1[a-z0-9]{58}\nnpub1[a-z0-9]{58}\n"))) << keygen.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(MirnctlCommandLine, HelpOnRequestGoesToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // Help can be asked for by flag or by the word help, and the word may come before show or after
  // it; each route must reach the page of the command named.
  const Case cases[] = {
      {{"--help"},
       {"Control a running MIRN daemon", "-s,--socket SOCKET", "Control socket path override", "show", "keygen",
        "connect", "disconnect", "help", "Show node information", "Generate a new MIRN identity keypair",
        "Connect to a peer", "Disconnect a peer"}},
      {{"-h"}, {"Usage: mirnctl [OPTIONS]"}},
      {{"help"}, {"Usage: mirnctl [OPTIONS]"}},
      {{"help", "show", "status"}, {"Usage: mirnctl show status", "Node status overview"}},
      {{"show", "help", "peers"}, {"Usage: mirnctl show peers", "Authenticated peers"}},
      {{"show", "routing", "--help"}, {"Routing table summary"}},
      {{"keygen", "-h"},
       {"-d,--dir DIR", "/etc/mirn", "Output directory for mirn.key and mirn.pub", "-f,--force",
        "Overwrite existing key files", "-s,--stdout", "Print nsec and npub to stdout instead of writing files"}},
      {{"connect", "--help"},
       {"PEER", "ADDRESS", "TRANSPORT", "Peer identifier: npub (bech32) or hostname from /etc/mirn/hosts",
        "Transport address (e.g., \"192.168.1.1:2121\")", "Transport type: udp, tcp, tor, ethernet"}},
      {{"help", "disconnect"}, {"PEER", "Peer identifier: npub (bech32) or hostname from /etc/mirn/hosts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = mirnctl(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Texts are searched for one at a time, so column widths and order on the page may change
    // without breaking the test.
    for (const auto& text : c.expected) EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

TEST(MirnctlCommandLine, VersionFlags) {
  const auto short_version = mirnctl({"-V"});
  EXPECT_EQ(short_version.status, 0);
  // regex_match must cover the whole output, so text before or after this one line fails. The
  // version number is part of the pattern and has to be changed together with the program's; the
  // revision may be any ten hex digits.
  EXPECT_TRUE(std::regex_match(short_version.out, std::regex(R"(mirnctl 0\.3\.0-dev \(rev [0-9a-f]{10}\)\n)")))
      << short_version.out;
  const auto long_version = mirnctl({"--version"});
  EXPECT_EQ(long_version.status, 0);
  // The long form is the short one plus a target line. The target is written out here, so a build
  // that reports another target fails this check.
  EXPECT_EQ(long_version.out, short_version.out + "target: x86_64-unknown-linux-gnu\n");
}

TEST(MirnctlShow, EverySubcommandSendsItsDaemonCommandAndPrintsThePayload) {
  // The request without its newline is nested in the reply, so the printed payload shows the
  // command name that was sent.
  FakeServer server(FakeServer::reply_to([](const std::string& request) {
    return "{\"status\":\"ok\",\"data\":{\"echo\":" + request.substr(0, request.size() - 1) + "}}\n";
  }));
  for (const auto& command : mirnctl::show_commands) {
    const auto result = mirnctl({"-s", server.path(), "show", command.name});
    EXPECT_EQ(result.status, 0) << command.name << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, std::string("{\n  \"echo\": {\n    \"command\": \"") + command.daemon_name + "\"\n  }\n}\n");
  }
  const auto requests = server.requests();
  // Must hold before the indexing below. Requests arrive in table order, one for each run.
  ASSERT_EQ(requests.size(), mirnctl::show_commands.size());
  EXPECT_EQ(requests[0], "{\"command\":\"show_status\"}\n");
  // The JSON text is 25 bytes and the newline that ends the request makes 26.
  EXPECT_EQ(requests[0].size(), 26u);
  // Ties show_routing to the eleventh place in the table: reordering the show commands changes
  // this index.
  EXPECT_EQ(requests[10], "{\"command\":\"show_routing\"}\n");
}

TEST(MirnctlShow, PrettyPrintsWithSortedKeysAndExactNumbers) {
  // The keys arrive unsorted at two levels. The value x is 2^64-1, which fits neither a signed
  // 64-bit integer nor, exactly, a double, so a reader that goes through either would change its
  // digits.
  FakeServer server(FakeServer::reply(
      R"({"data":{"peers":[{"z":1,"a":{"y":-232151.058309,"x":18446744073709551615}}],"empty":{},"none":[],)"
      R"("name":"caf\u00e9 \"q\" \u001b[0m","ok":true}})"
      "\n"));
  const auto result = mirnctl({"--socket", server.path(), "show", "peers"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "{\n"
            "  \"empty\": {},\n"
            "  \"name\": \"caf\xc3\xa9 \\\"q\\\" \\u001b[0m\",\n"
            "  \"none\": [],\n"
            "  \"ok\": true,\n"
            "  \"peers\": [\n"
            "    {\n"
            "      \"a\": {\n"
            "        \"x\": 18446744073709551615,\n"
            "        \"y\": -232151.058309\n"
            "      },\n"
            "      \"z\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(MirnctlShow, CompactPrintsThePayloadOnOneLine) {
  FakeServer server(FakeServer::reply(
      "{\"data\":{\"peers\":[{\"z\":1,\"a\":{\"y\":0.0003,\"x\":18446744073709551615}}],\"empty\":{},"
      "\"name\":\"caf\\u00e9 \\\"q\\\" \\u001b[0m \\u202e\",\"big\":1e21}}\n"));
  // Sorting and escaping match the indented form, and only the layout differs. Numbers keep their
  // value but not always their spelling: 1e21 is printed as 1e+21, while 0.0003 stays decimal.
  // U+202E, which reverses the text direction, stays escaped although it is no control code.
  const std::string expected =
      "{\"big\":1e+21,\"empty\":{},\"name\":\"caf\xc3\xa9 \\\"q\\\" \\u001b[0m \\u202e\","
      "\"peers\":[{\"a\":{\"x\":18446744073709551615,\"y\":0.0003},\"z\":1}]}\n";
  // The flag is taken after the view in its long form and before the view in its short form.
  for (const auto& args : std::vector<std::vector<std::string>>{{"show", "peers", "--compact"},
                                                                  {"show", "-c", "peers"}}) {
    auto full = args;
    full.insert(full.begin(), {"-s", server.path()});
    const auto result = mirnctl(full);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
  }
}

// A hostile daemon: nothing it sends reaches the terminal as a control sequence, and no error line
// grows with the size of the answer.
TEST(MirnctlShow, OutsideTextInErrorsIsMadeVisibleAndCut) {
  struct Case {
    std::string reply;
    std::string err;
  };
  // The first message carries escape, bell, the one-character sequence opener U+009B and the
  // direction override U+202E, each of which must come out as <U+NNNN>. The second is 2,097,152
  // letters long and must be cut to 1024 followed by an ellipsis.
  const Case cases[] = {
      {R"({"status":"error","message":"\u001b]0;PWNED\u0007\u001b[2J\u009b31m\u202e!"})",
       "error: <U+001B>]0;PWNED<U+0007><U+001B>[2J<U+009B>31m<U+202E>!\n"},
      {"{\"status\":\"error\",\"message\":\"" + std::string(2 << 20, 'm') + "\"}",
       "error: " + std::string(1024, 'm') + "\u2026\n"},
  };
  for (const auto& c : cases) {
    FakeServer server(FakeServer::reply(c.reply));
    const auto result = mirnctl({"-s", server.path(), "show", "status"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // A 2 MB number that is no JSON: the parser's quote of it is cut.
  FakeServer number(FakeServer::reply("{\"data\":-" + std::string(2 << 20, '7') + "x}\n"));
  const auto result = mirnctl({"-s", number.path(), "show", "status"});
  EXPECT_EQ(result.status, 1);
  // Only the start is printed on failure, because the text under test could be megabytes long if
  // the cut did not happen.
  EXPECT_TRUE(result.err.starts_with("error: invalid response JSON: ")) << result.err.substr(0, 200);
  EXPECT_TRUE(result.err.ends_with("\u2026\n")) << result.err.substr(result.err.size() - 100);
  // About two million digits go in and fewer than 1200 bytes may come out: the cut text plus room
  // for the fixed words around it.
  EXPECT_LT(result.err.size(), 1200u);

  // No socket is named, yet the expected error is about the host: a name has to be resolved to a
  // peer before there is anything to send.
  const auto unknown = mirnctl({"connect", "gw\x1b[31m1", "1.2.3.4:2121", "udp"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("error: unknown host 'gw<U+001B>[31m1'\n")) << unknown.err;

  // An argument echoed in any failure, here a key directory.
  support::TempDir tmp;
  const auto dir = tmp / "\x1b[2J";
  // The first run has to succeed and leave mirn.key behind, since the second run needs that file
  // to fail on. ASSERT stops here if it does not.
  ASSERT_EQ(mirnctl({"keygen", "-d", dir}).status, 0);
  const auto again = mirnctl({"keygen", "-d", dir});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: key file already exists: " + tmp.path().native() +
                           "/<U+001B>[2J/mirn.key\nUse --force to overwrite.\n");
}

TEST(MirnctlShow, ListenerThatNeverAcceptsTimesOutAfterFiveSeconds) {
  support::StuckListener listener;
  // The clock starts before the process does, so the measured time includes its startup and can
  // only be longer than the wait itself.
  const auto started = std::chrono::steady_clock::now();
  const auto result = mirnctl({"-s", listener.path(), "show", "status"});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // A timeout has its own wording and does not ask whether the daemon is running, unlike a missing
  // or refused socket.
  EXPECT_EQ(result.err, "error: failed to connect to " + listener.path().native() + ": timed out\n");
  // The bound lies a little under five seconds to tolerate timer differences. There is no upper
  // bound, so a loaded machine does not fail the test here.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// Output that cannot be written is a failure, for every command that prints; a reader that went away
// ends the run quietly.
TEST(MirnctlOutput, WriteFailuresAreReportedWithStatusOne) {
  FakeServer server(FakeServer::reply("{\"data\":{\"a\":1}}\n"));
  const std::string npub = "npub1" + std::string(58, 'q');
  support::TempDir tmp;
  // The stream is a temporary that is closed at the end of this statement, so the line is on disk
  // before hosts check reads it.
  std::ofstream(tmp / "hosts") << "gw1 " << npub << "\n";
  // Help, version, answers from the daemon, generated keys, the hosts check and metrics are all
  // listed, so that each kind of output is held to the same error. A new command that prints
  // belongs here too.
  const std::vector<std::string> cases[] = {
      {"--help"},
      {"-h"},
      {"-V"},
      {"--version"},
      {"help", "show"},
      {"show", "status", "--help"},
      {"-s", server.path(), "show", "status"},
      {"-s", server.path(), "show", "status", "--compact"},
      {"-s", server.path(), "connect", npub, "1.2.3.4:2121", "udp"},
      {"-s", server.path(), "disconnect", npub},
      {"keygen", "--stdout"},
      {"hosts", "check", tmp / "hosts"},
      {"-s", server.path(), "metrics", "--gateway-socket", server.path()},
  };
  for (const auto& args : cases) {
    // After the script, sh takes the next word as $0, here the binary, and the others as "$@", so
    // arguments pass through without being split again. exec replaces the shell, which makes the
    // status mirnctl's own. Writing to /dev/full fails with error 28, and only standard output is
    // redirected, so the message can still be captured.
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", MIRNCTL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    const auto result = support::run_process(command);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: cannot write to standard output: No space left on device (os error 28)\n");
  }
}

TEST(MirnctlOutput, AClosedPipeEndsTheRunQuietly) {
  // Larger than a pipe holds, so the write meets the closed end whatever the timing.
  FakeServer server(FakeServer::reply("{\"data\":\"" + std::string(4 << 20, 'a') + "\"}\n"));
  // A parent may leave SIGPIPE at its default or ignored. In the first state a write to a closed
  // pipe kills the process unless the program changes that; in the second the write returns an
  // error.
  for (const bool ignore_sigpipe : {false, true}) {
    // A signal ignored through trap '' stays ignored in the programs the shell starts. true exits
    // without reading, which closes the pipe. PIPESTATUS, which holds mirnctl's status and not
    // that of true, exists in bash but not in plain sh.
    const std::string script = std::string(ignore_sigpipe ? "trap '' PIPE; " : "") +
                               "\"$0\" -s \"$1\" show peers | true; echo \"status ${PIPESTATUS[0]}\"";
    const auto result = support::run_process({"/bin/bash", "-c", script, MIRNCTL_PATH, server.path()});
    SCOPED_TRACE(ignore_sigpipe ? "SIGPIPE ignored" : "SIGPIPE default");
    EXPECT_EQ(result.err, "");
    // The shell would report a death by SIGPIPE as 141, 128 plus signal 13, so status 1 shows that
    // the program ended by itself.
    EXPECT_EQ(result.out, "status 1\n") << "the same quiet end whatever the shell did with SIGPIPE";
  }
}

TEST(MirnctlShow, FailuresPrintOneErrorOnStandardErrorWithStatusOne) {
  support::TempDir tmp;
  struct Case {
    std::string reply;
    std::string expected_err;  // the whole standard error, or its start when it ends in "..."
  };
  // In "not json" the n could begin null, so the error is at column 2. The unfinished reply has 20
  // characters, which puts its error at column 21. In the broken text C3 opens a two-byte
  // character that 28 cannot complete. The reply with a NUL needs its length of 9 given, since the
  // string would otherwise end at the NUL. The 100000 brackets must end in an error at the
  // 512-level limit and not exhaust the stack.
  const Case cases[] = {
      {"{\"status\":\"error\",\"message\":\"peer not found\"}\n", "error: peer not found\n"},
      {"{\"status\":\"error\"}\n", "error: unknown error\n"},
      {"", "error: no response from daemon\n"},
      {"not json\n", "error: invalid response JSON: parse error at line 1, column 2: ..."},
      {"{\"data\":{\"peers\":[1,", "error: invalid response JSON: parse error at line 1, column 21: ..."},  // closed mid-line
      {"{\"a\":\"\xc3\x28\"}\n", "error: failed to read response: stream did not contain valid UTF-8\n"},
      {std::string("{\"a\":1}\0\n", 9), "error: invalid response JSON: ..."},
      {std::string(100000, '[') + std::string(100000, ']'), "error: invalid response JSON: nesting deeper than 512 levels\n"},
  };
  for (const auto& c : cases) {
    FakeServer server(FakeServer::reply(c.reply));
    const auto result = mirnctl({"-s", server.path(), "show", "status"});
    SCOPED_TRACE(c.expected_err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The dots are dropped and the rest is compared as a prefix, so only the stable part of a
    // parser message is fixed here.
    if (c.expected_err.ends_with("...")) {
      EXPECT_TRUE(result.err.starts_with(c.expected_err.substr(0, c.expected_err.size() - 3))) << result.err;
      EXPECT_TRUE(result.err.ends_with("\n"));
      // The first newline must also be the last character, so the parser's message may not spread
      // over several lines.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
    } else {
      EXPECT_EQ(result.err, c.expected_err);
    }
  }
  // A directory where the socket should be.
  const auto as_directory = mirnctl({"-s", tmp.path(), "show", "status"});
  EXPECT_EQ(as_directory.status, 1);
  EXPECT_EQ(as_directory.err, "error: cannot connect to " + tmp.path().native() +
                                  ": Connection refused (os error 111)\nIs the MIRN daemon running?\n");

  const auto missing = (tmp / "none.sock").native();
  const auto result = mirnctl({"-s", missing, "show", "status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: cannot connect to " + missing +
                            ": No such file or directory (os error 2)\nIs the MIRN daemon running?\n");
}

TEST(MirnctlShow, LargeAnswerIsPrintedWhole) {
  const std::string big(200 << 20, 'a');  // one 200 MB line
  // The reply has no newline at its end, so the answer must also be accepted when it is ended by
  // the connection closing.
  FakeServer server(FakeServer::reply("{\"data\":\"" + big + "\"}"));
  // Moving and parsing this much text takes time, so this run gets its own limit of 100 seconds.
  const auto result = mirnctl({"-s", server.path(), "show", "peers"}, {.timeout = std::chrono::seconds(100)});
  EXPECT_EQ(result.status, 0) << result.err;
  // The three extra bytes are the two quotes and the final newline. The size must match before the
  // contents are compared.
  ASSERT_EQ(result.out.size(), big.size() + 3);
  // Starts at 1 to pass over the opening quote. Comparing the result of compare() keeps a failure
  // from printing two strings of 200 MB.
  EXPECT_EQ(result.out.compare(1, big.size(), big), 0);
}

// Discovery as the program does it, from the environment.
TEST(MirnctlSocketDiscovery, UsesXdgRuntimeDirWhenRunMirnIsAbsent) {
  // Discovery prefers /run/mirn, so on a machine that has it the variable set below would have no
  // effect.
  if (std::filesystem::exists("/run/mirn")) GTEST_SKIP() << "/run/mirn exists on this machine";
  support::TempDir tmp;
  std::filesystem::create_directory(tmp / "mirn");
  FakeServer server(tmp / "mirn" / "control.sock", FakeServer::reply("{\"data\":\"found\"}\n"));
  auto result = mirnctl({"show", "status"}, {.env = {{"XDG_RUNTIME_DIR", tmp.path().native()}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\"found\"\n");

  // Empty and unset: the error names the path that was tried.
  result = mirnctl({"show", "status"}, {.env = {{"XDG_RUNTIME_DIR", ""}}});
  EXPECT_TRUE(result.err.starts_with("error: cannot connect to /mirn/control.sock: ")) << result.err;
  // Something may be listening on this shared path, and the run could then succeed with no error
  // to check. nullopt removes the variable for the run.
  if (!std::filesystem::exists("/tmp/mirn-control.sock")) {
    result = mirnctl({"show", "status"}, {.env = {{"XDG_RUNTIME_DIR", std::nullopt}}});
    EXPECT_TRUE(result.err.starts_with("error: cannot connect to /tmp/mirn-control.sock: ")) << result.err;
  }
}

TEST(MirnctlSocketDiscovery, PrefersRunMirnWhenItExists) {
  // A private mount namespace with its own /run, so the machine's /run/mirn is never touched.
  support::TempDir tmp;
  // The socket must be called control.sock, because this directory is later mounted as /run/mirn
  // and the name has to be the one discovery looks for.
  FakeServer server(tmp / "control.sock", FakeServer::reply("{\"data\":\"from run\"}\n"));
  // The order matters: the tmpfs covers /run first, so mkdir works in the private copy and not on
  // the machine. The bind mount then shows the same socket file inside, so the server listening
  // outside the namespace can still be reached. The && chain stops at the first step that fails.
  const std::string script = "mount -t tmpfs none /run && mkdir /run/mirn && mount --bind " + tmp.path().native() +
                             " /run/mirn && exec " + MIRNCTL_PATH + " show status";
  // Tries only the namespace and the first mount, which need privileges. A failure here means the
  // machine does not allow them and skips the test; a failure in the full script counts as a real
  // one.
  const auto probe = support::run_process({"/usr/bin/unshare", "-m", "sh", "-c", "mount -t tmpfs none /run"});
  if (probe.status != 0) GTEST_SKIP() << "cannot make a mount namespace here: " << probe.err;
  // XDG_RUNTIME_DIR points to a directory that does not exist, so the answer can only have come
  // through /run/mirn.
  const auto result = support::run_process({"/usr/bin/unshare", "-m", "sh", "-c", script},
                                           {.env = {{"XDG_RUNTIME_DIR", "/nonexistent"}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\"from run\"\n");
}

}  // namespace
