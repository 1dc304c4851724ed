// `mirnctl hosts check [FILE]` on the real binary: the skipped lines with their reasons, the summary, the
// exit statuses, files that cannot be read, and the default /etc/mirn/hosts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::ProcessResult;

const std::string npub_a = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
const std::string npub_b = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ProcessResult check(const std::filesystem::path& file) {
  return support::run_process({MIRNCTL_PATH, "hosts", "check", file.native()});
}

class HostsCheck : public ::testing::Test {
 protected:
  // Each call replaces the same file. The stream is a temporary, so it is flushed and closed
  // before the path is returned and the program reads it.
  std::filesystem::path write(const std::string& content) {
    const auto path = tmp_ / "hosts";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  support::TempDir tmp_;
};

TEST_F(HostsCheck, EverySkippedLineIsReportedWithItsNumberAndReason) {
  // One character over the limit of 63.
  const std::string long_name(64, 'h');
  const auto path = write(
      "# mesh peers\r\n"  // 1
      "\n"                // 2
      "gw1 " +
      npub_a +
      "\r\n"  // 3: CR LF like LF
      "relay " +
      npub_b +
      " # the relay\n"  // 4: a trailing comment is a third field
      "lonely\n"        // 5
      "gw.lan " +
      npub_a + "\n"  // 6
      + long_name + " " + npub_a +
      "\n"  // 7
      "npub1abc " +
      npub_a +
      "\n"  // 8
      "caf\xc3\xa9 " +
      npub_a +
      "\n"                    // 9: a non-ASCII letter
      "edge npub1notanpub\n"  // 10
      "  GW2\t" +
      upper(npub_b) +
      "  \n"  // 11: fine
      "gw3\xe2\x80\x83" +
      npub_a +
      "\xc2\xa0x\n"  // 12: Unicode spaces split fields too
      "\x1b[2Jevil " +
      npub_a +
      "\n"                      // 13: no escape sequence reaches the terminal
      "# Caf\xe9 in Latin-1\n"  // 14: not UTF-8, but only this line is lost
      "gw\xe2\x80\xae"
      "1\x7f\xc2\x9b " +  // 15: bidi override, DEL and C1 are shown escaped
      npub_a +
      "\n"
      "gw1 " +
      npub_b);  // 16: no final line feed; the later line wins
  const auto result = check(path);
  const std::string p = path.native();
  // Skipped lines alone make the status 1, even though hostnames were loaded. The reports are the
  // command's result and go to standard output, so standard error stays empty.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      result.out,
      p + ":4: expected 'hostname npub', found 5 fields\n" + p +
          ":5: expected 'hostname npub', found 1 field\n" + p +
          ":6: invalid hostname 'gw.lan': invalid character '.'\n" + p + ":7: invalid hostname '" +
          long_name + "': exceeds 63 characters\n" + p +
          ":8: invalid hostname 'npub1abc': must not start with 'npub1' (ambiguous with npub resolution)\n" +
          p + ":9: invalid hostname 'caf\xc3\xa9': invalid character '\xc3\xa9'\n" + p +
          ":10: invalid npub 'npub1notanpub': " + "bech32 decoding error: parsing failed\n" + p +
          ":12: expected 'hostname npub', found 3 fields\n" + p +
          ":13: invalid hostname '<U+001B>[2Jevil': invalid character '<U+001B>'\n" + p +
          ":14: line is not valid UTF-8\n" + p +
          ":15: invalid hostname 'gw<U+202E>1<U+007F><U+009B>': invalid character '<U+202E>'\n" + p +
          ": 2 hostnames loaded, 11 lines skipped\n"
          "  gw1  " +
          npub_b +
          "\n"
          "  gw2  " +
          upper(npub_b) + "\n");
}

TEST_F(HostsCheck, ACleanFileEndsWithStatusZero) {
  struct Case {
    std::string content;
    std::string summary;
  };
  // Names are padded to the longest one: gw1 with 6 spaces and relay-2 with 2 both take 9 columns.
  // Hostnames are shown in lower case, so Gw1 becomes gw1.
  const std::vector<Case> cases = {
      {"# peers\n\nGw1 " + npub_a + "\nrelay-2 " + npub_b + "\n",
       ": 2 hostnames loaded, 0 lines skipped\n  gw1      " + npub_a + "\n  relay-2  " + npub_b + "\n"},
      {"", ": 0 hostnames loaded, 0 lines skipped\n"},
      {"# only\n   # comments\n\n", ": 0 hostnames loaded, 0 lines skipped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto path = write(c.content);
    const auto result = check(path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, path.native() + c.summary);
  }
}

TEST_F(HostsCheck, AFileThatCannotBeReadIsAnErrorWithStatusOne) {
  const auto directory = tmp_ / "dir";
  std::filesystem::create_directory(directory);
  const auto fifo = tmp_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto large = tmp_ / "large";
  {
    // The first line is a valid entry, so only the size can be the reason for refusing this file.
    std::ofstream(large) << "gw1 " << npub_a << "\n";
    // One byte more than 16 MiB, 16777217 in all. Growing the file this way fills it with zero
    // bytes without writing them out here.
    std::filesystem::resize_file(large, (16 << 20) + 1);
  }
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  // A FIFO nobody writes to and an endless device are refused at once, not waited on or read.
  for (const auto& [path, reason] :
       {Case{tmp_ / "absent", "No such file or directory (os error 2)"},
        Case{directory, "Is a directory (os error 21)"}, Case{fifo, "not a regular file"},
        Case{"/dev/zero", "not a regular file"}, Case{large, "larger than 16 MiB"}}) {
    SCOPED_TRACE(path.native());
    const auto result = check(path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Status 1 also stands for skipped lines, so the empty output and the message on standard
    // error are what tell the two cases apart.
    EXPECT_EQ(result.err, "error: I/O error reading " + path.native() + ": " + reason + "\n");
  }
}

TEST(HostsCheckCommandLine, UsageAndHelp) {
  // Wrong usage gives status 2, which keeps it distinct from the 1 of a check that found problems.
  const auto bare = support::run_process({MIRNCTL_PATH, "hosts"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("check"), std::string::npos);

  // At most one FILE is accepted, and an unknown option is not taken for a file name.
  EXPECT_EQ(support::run_process({MIRNCTL_PATH, "hosts", "check", "a", "b"}).status, 2);
  EXPECT_EQ(support::run_process({MIRNCTL_PATH, "hosts", "check", "--bogus"}).status, 2);

  // Three ways to ask for the same help, which must also name the default file.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"hosts", "check", "--help"},
                                               {"help", "hosts", "check"},
                                               {"hosts", "help", "check"}}) {
    std::vector<std::string> argv = {MIRNCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto help = support::run_process(argv);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: mirnctl hosts check"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("FILE=/etc/mirn/hosts"), std::string::npos) << help.out;
  }
}

// Without FILE the program checks /etc/mirn/hosts. This runs it in a private mount namespace whose /etc
// is an overlay on a tmpfs of the test's own, so the machine's /etc is never touched.
TEST(HostsCheckDefaultFile, WithoutAnArgumentEtcMirnHostsIsChecked) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  support::TempDir tmp;
  const auto layer = tmp / "layer";
  std::filesystem::create_directory(layer);
  const auto source = tmp / "hosts";
  // One good and one broken line give output that shows this file was read, not a hosts file the
  // machine may have.
  std::ofstream(source) << "gw1 " << npub_a << "\nbroken\n";
  // Status 77 marks a setup step that failed, as mirnctl is expected to end with 1 here. The tmpfs
  // holds both upper and work, which an overlay needs on one file system, and the rm only affects
  // the upper layer. With exec, the status of mirnctl becomes that of the whole run.
  const std::string script =
      "mount -t tmpfs tmpfs \"$1\" || exit 77\n"
      "mkdir \"$1/upper\" \"$1/work\" || exit 77\n"
      "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1/upper,workdir=$1/work\" /etc || exit 77\n"
      "rm -rf /etc/mirn && mkdir /etc/mirn && cp \"$2\" /etc/mirn/hosts || exit 77\n"
      "exec \"$3\" hosts check\n";
  // The word sh after the script fills $0, so the layer, the source file and the binary become $1,
  // $2 and $3. Passed as arguments, the paths need no escaping inside the script. Private
  // propagation keeps the mounts from showing up outside the namespace.
  const auto result =
      support::run_process({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script,
                            "sh", layer.native(), source.native(), MIRNCTL_PATH});
  // When unshare itself is refused the script never starts, so there is no 77 and its name in the
  // error text is the sign. Both cases skip the test, because they say nothing about mirnctl.
  if (result.status == 77 || result.err.find("unshare") != std::string::npos) {
    GTEST_SKIP() << "cannot make a private mount namespace here: " << result.err;
  }
  EXPECT_EQ(result.status, 1);
  // Counts of one use the singular: 1 field, 1 hostname, 1 line.
  EXPECT_EQ(result.out,
            "/etc/mirn/hosts:2: expected 'hostname npub', found 1 field\n"
            "/etc/mirn/hosts: 1 hostname loaded, 1 line skipped\n"
            "  gw1  " +
                npub_a + "\n");
}

}  // namespace
