// The install and the package: `cmake --install` of this build into a temporary prefix, then the
// installed program run from there (in a private tmux and in a private X server), its manual page,
// its desktop entry, and the Debian package that cpack makes of the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/screentext.h"
#include "tests/support/wait.h"
#include "tests/support/xsession.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* BuildDir = QUILBY_BUILD_DIR;
constexpr int WaitMs = 15000;

// The files an install puts under its prefix.
const char* const InstalledFiles[] = {
    "bin/quilby",
    "share/man/man1/quilby.1.gz",
    "share/applications/quilby.desktop",
    "share/doc/quilby/README.md",
    "share/doc/quilby/FONT-LICENCE",
    "share/doc/quilby/copyright",
    "share/doc/quilby/changelog.gz",
    "share/lintian/overrides/quilby",
#ifdef QUILBY_WINDOW_MODULE
    QUILBY_WINDOW_MODULE,
#endif
};

using Outcome = testsupport::CommandOutcome;
using testsupport::ReadBytes;

// Runs Argv (found on PATH, no shell) with no display, standard input from /dev/null, and waits;
// its standard output and standard error together.
Outcome RunCommand(const std::vector<std::string>& Argv) { return testsupport::RunPlain(Argv, true); }

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// One install of this build for the whole suite, and a text file to list from it.
class InstallTest : public testing::Test {
 protected:
  // Runs once, before the first test. A failed install is only recorded here, and SetUp then fails
  // each test with the install's output. The space in the prefix goes into every installed path,
  // so a command that passes through a shell has to quote it.
  static void SetUpTestSuite() {
    Scratch = std::make_unique<testsupport::ScratchDir>();
    Dir = Scratch->Path();
    Prefix = Dir + "/prefix with space";
    InstallRun = RunCommand({"cmake", "--install", BuildDir, "--prefix", Prefix});
    std::ofstream(Dir + "/listed.txt", std::ios::binary) << "first line from the install\nsecond\n";
  }
  // Destroys the directory object when the suite ends rather than at static destruction, when
  // other statics may already be gone.
  static void TearDownTestSuite() { Scratch.reset(); }
  void SetUp() override { ASSERT_EQ(InstallRun.ExitCode, 0) << InstallRun.Output; }

  static std::string Installed(const std::string& Relative) { return Prefix + "/" + Relative; }

  // Shared by all the tests of the suite, which write their own files into Dir as well. A new test
  // needs file names that the others don't use, besides listed.txt, which the terminal and window
  // tests both open.
  static inline std::unique_ptr<testsupport::ScratchDir> Scratch;
  static inline std::string Dir, Prefix;
  static inline Outcome InstallRun;
};

TEST_F(InstallTest, PutsTheProgramThePageTheEntryAndTheDocsUnderThePrefix) {
  for (const char* File : InstalledFiles) EXPECT_TRUE(fs::is_regular_file(Installed(File))) << File;
  // Being a regular file says nothing about the execute permission, so that is asked separately.
  EXPECT_EQ(access(Installed("bin/quilby").c_str(), X_OK), 0);
  // The installed program answers as the built one does.
  const Outcome Version = RunCommand({Installed("bin/quilby"), "--version"});
  EXPECT_EQ(Version.ExitCode, 0);
  EXPECT_EQ(Version.Output, "quilby " QUILBY_VERSION "\n");
}

TEST_F(InstallTest, TheManualPageRendersWithoutWarningsAndHasEverySection) {
  // The page is installed gzipped; groff reads it unpacked.
  const Outcome Unpacked =
      testsupport::RunPlain({"gzip", "-dc", Installed("share/man/man1/quilby.1.gz")}, false);
  ASSERT_EQ(Unpacked.ExitCode, 0);
  const std::string Page = Dir + "/quilby.1";
  std::ofstream(Page, std::ios::binary) << Unpacked.Output;
  // Whatever the terminal: man renders for UTF-8 and for plain ASCII.
  for (const char* Device : {"-Tutf8", "-Tascii"}) {
    // With -z groff formats the page but prints nothing of it, so what is left in the output is
    // its warnings, all of them turned on by -ww. Warnings alone leave the exit code at 0, which
    // is why the output must be empty too.
    const Outcome Lint = RunCommand({"groff", "-ww", "-z", "-man", Device, Page});
    EXPECT_EQ(Lint.ExitCode, 0) << Device;
    EXPECT_EQ(Lint.Output, "") << "groff's warnings for " << Device;
  }

  // The options after -P go to the terminal driver and switch off colour escapes, overstriking and
  // underlining. Without them the headings would carry control characters and the plain searches
  // below would miss them.
  const Outcome Shown = RunCommand({"groff", "-man", "-Tutf8", "-P-cbou", Page});
  ASSERT_EQ(Shown.ExitCode, 0) << Shown.Output;
  for (const char* Section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "MOUSE", "SWAP FILE",
                              "FILES", "ENVIRONMENT", "EXIT STATUS", "THE LINUX MAPPING"}) {
    // The line breaks on both sides make the heading a whole line starting at the left margin, so
    // the same word within a paragraph does not count.
    EXPECT_TRUE(Contains(Shown.Output, std::string("\n") + Section + "\n")) << Section;
  }
  // These may stand anywhere in the page, but groff fills lines: a phrase with a space in it is
  // found only where no line break falls between its words.
  for (const char* Text :
       {"--cp437", "--version", "standard input", "QUILBY.SWP", "Ctrl-Q F", "lp", "Quilby " QUILBY_VERSION}) {
    EXPECT_TRUE(Contains(Shown.Output, Text)) << Text;
  }
  // Looks at the page's source, not the rendered text, and refuses any at sign, so the page cannot
  // use one for other purposes either.
  EXPECT_FALSE(Contains(ReadBytes(Page), "@")) << "a placeholder left in the page";
}

TEST_F(InstallTest, TheDesktopEntryIsValidAndOpensTextFiles) {
  const std::string Entry = Installed("share/applications/quilby.desktop");
  const Outcome Check = RunCommand({"desktop-file-validate", Entry});
  EXPECT_EQ(Check.ExitCode, 0) << Check.Output;
  // The validator exits with 0 when it has only hints or warnings, so the empty output is what
  // rules those out.
  EXPECT_EQ(Check.Output, "") << "desktop-file-validate's hints";
  const std::string Text = ReadBytes(Entry);
  // Matched as a whole line: a second type added to the entry would fail this until the text here
  // is changed with it.
  EXPECT_TRUE(Contains(Text, "\nMimeType=text/plain;\n"));
  EXPECT_TRUE(Contains(Text, "\nExec=quilby %f\n"));
}

TEST_F(InstallTest, TheInstalledProgramListsAFileInATerminal) {
  if (RunCommand({"tmux", "-V"}).ExitCode != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string Socket = Dir + "/tmux.socket";
  // The shell records the program's exit code in a file, as tmux does not pass it on here. The
  // sleep then keeps the pane, and with it the session, alive until kill-server. The single quotes
  // carry the space in the prefix.
  const std::string Command =
      "cd '" + Dir + "' && '" + Installed("bin/quilby") + "' listed.txt; echo EXIT=$? > exit; exec sleep 600";
  ASSERT_EQ(RunCommand({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                        "25", Command})
                .ExitCode,
            0);
  // Captures the pane afresh at each call and gives row N, counted from 0, without its trailing
  // spaces. A row past the end of the capture is an empty string, so polling can start before
  // anything is drawn.
  const auto Row = [&](size_t N) {
    std::stringstream Screen(RunCommand({"tmux", "-u", "-S", Socket, "capture-pane", "-p"}).Output);
    std::vector<std::string> Rows;
    for (std::string Line; std::getline(Screen, Line);) {
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      Rows.push_back(Line);
    }
    return N < Rows.size() ? Rows[N] : std::string();
  };
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return Row(0) == "first line from the install" && Row(1) == "second"; }, WaitMs));
  (void)RunCommand({"tmux", "-S", Socket, "send-keys", "Escape"});
  // The shell creates the file before echo fills it, so the wait is for the full text and not for
  // the file to exist. This check and the one before it don't stop the test on failure, so
  // kill-server is still reached.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadBytes(Dir + "/exit") == "EXIT=0\n"; }, WaitMs));
  (void)RunCommand({"tmux", "-S", Socket, "kill-server"});
}

TEST_F(InstallTest, TheInstalledProgramOpensItsWindow) {
  if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  testsupport::XSession Session;
  std::string Error;
  ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
  testsupport::ProgramOptions Options;
  Options.WorkingDirectory = Dir;
  Options.OutputPath = Dir + "/window-output";
  pid_t Pid = -1;
  ASSERT_TRUE(testsupport::StartProgram(&Session, {Installed("bin/quilby"), Dir + "/listed.txt"}, Options,
                                        &Pid, &Error))
      << Error;
  std::string Window;
  // The pattern is tied only to the end of the title, so it fits with or without a directory
  // before the name.
  ASSERT_TRUE(testsupport::FindWindow(Session, "listed\\.txt$", &Window, &Error)) << Error;
  // A failed read gives an empty string, which never equals the expected row, so the wait simply
  // tries again.
  const auto FirstRow = [&] {
    std::string ShotError;
    testsupport::Screen Screen;
    if (!testsupport::ReadWindowScreen(Session, Window, 640, 480, &Screen, &ShotError)) return std::string();
    return testsupport::TextAt(Screen, 0, 0);
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return FirstRow() == "first line from the install"; }, WaitMs))
      << "row 1 shows \"" << FirstRow() << "\"";
#ifdef QUILBY_WINDOW_MODULE
  // The window comes from the module under the prefix, not from the build tree's.
  const std::string Maps = ReadBytes("/proc/" + std::to_string(Pid) + "/maps");
  // This has to come before Escape, as the maps can be read only while the process lives. Each
  // mapping's line ends with the file's path, hence the line break after the name.
  EXPECT_TRUE(Contains(Maps, Installed(QUILBY_WINDOW_MODULE) + "\n")) << Maps;
#endif
  ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
  ASSERT_TRUE(testsupport::PressKeys(Session, {"Escape"}, &Error)) << Error;
  int Code = -1;
  // Not fatal, so the X session is stopped even when the program hangs; Code then stays -1 and the
  // next check fails as well.
  EXPECT_TRUE(testsupport::WaitProgram(&Session, Pid, WaitMs, &Code));
  EXPECT_EQ(Code, 0) << ReadBytes(Options.OutputPath);
  testsupport::StopXSession(&Session);
}

TEST_F(InstallTest, TheDebianPackageHoldsTheSameFilesAndStatesItsDependencies) {
  const std::string Out = Dir + "/package";
  const Outcome Pack =
      RunCommand({"cpack", "-G", "DEB", "--config", std::string(BuildDir) + "/CPackConfig.cmake", "-B", Out});
  ASSERT_EQ(Pack.ExitCode, 0) << Pack.Output;
  std::string Deb;
  for (const fs::directory_entry& Entry : fs::directory_iterator(Out))
    if (Entry.path().extension() == ".deb") Deb = Entry.path().string();
  ASSERT_FALSE(Deb.empty()) << Pack.Output;

  const Outcome Contents = RunCommand({"dpkg-deb", "-c", Deb});
  ASSERT_EQ(Contents.ExitCode, 0) << Contents.Output;
  for (const char* File : InstalledFiles)
    EXPECT_TRUE(Contains(Contents.Output, std::string(" ./usr/") + File + "\n")) << File << "\n"
                                                                                 << Contents.Output;

  const Outcome Fields = RunCommand({"dpkg-deb", "-f", Deb, "Package", "Version", "Depends"});
  ASSERT_EQ(Fields.ExitCode, 0) << Fields.Output;
  EXPECT_TRUE(Contains(Fields.Output, "Package: quilby\n")) << Fields.Output;
  EXPECT_TRUE(Contains(Fields.Output, "Version: " QUILBY_VERSION "\n")) << Fields.Output;
  EXPECT_TRUE(Contains(Fields.Output, "libsdl2-2.0-0")) << Fields.Output;
  EXPECT_TRUE(Contains(Fields.Output, "libc6")) << Fields.Output;

  // As Debian checks a package: no error and no warning (its informational notes aside), and no
  // ldconfig for the private window module.
  if (!testsupport::OnPath("lintian")) GTEST_SKIP() << "lintian is not installed";
  const Outcome Lint = RunCommand({"lintian", "--fail-on", "error,warning", Deb});
  EXPECT_EQ(Lint.ExitCode, 0) << Lint.Output;
  EXPECT_FALSE(Contains(Lint.Output, "\nE: ")) << Lint.Output;
  EXPECT_FALSE(Contains(Lint.Output, "\nW: ")) << Lint.Output;
  const Outcome Scripts = RunCommand({"dpkg-deb", "-I", Deb, "postinst", "postrm"});
  EXPECT_FALSE(Contains(Scripts.Output, "ldconfig")) << Scripts.Output;
  // The copyright file in the machine-readable form, with the font's licence.
  const std::string Copyright = ReadBytes(Installed("share/doc/quilby/copyright"));
  EXPECT_TRUE(
      Contains(Copyright, "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_TRUE(Contains(Copyright, "\n     All console fonts are public domain by nature.\n")) << Copyright;
  // The project's own files under the Expat licence, its text in a stanza of its own.
  EXPECT_TRUE(Contains(Copyright, "\nFiles: *\nCopyright: 2026 Quilby developers\nLicense: Expat\n"))
      << Copyright;
  EXPECT_TRUE(Contains(Copyright, "\nLicense: Expat\n Permission is hereby granted, free of charge,"))
      << Copyright;
}

}  // namespace
