// The three programs' command line, as a user or a packaging script runs it: the built program
// files are started with DISPLAY and WAYLAND_DISPLAY unset, so --help and --version pass only if
// they are answered before the toolkit looks for a display; an unknown option is refused with
// exit code 2 and nothing on standard output.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct TProgram {
  std::string Name;
  std::string Path;
  // What its --help must say besides the usage and the options.
  std::vector<std::string> HelpMentions;
};

std::ostream& operator<<(std::ostream& Out, const TProgram& Program) {
  return Out << Program.Name;
}

struct TRun {
  int ExitCode = -1; // -1: ended by a signal
  std::string Out;
  std::string Err;
};

// Runs Path with Args and no display in its environment; with FullStdout its standard output is
// /dev/full, where every write fails with ENOSPC.
TRun RunProgram(const std::string& Path, const std::vector<std::string>& Args,
                bool FullStdout = false) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(Path.c_str()));
  for (const std::string& arg : Args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const int stdout_fd = FullStdout ? ::open("/dev/full", O_WRONLY) : out[1];
    if (stdout_fd < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
    ::execv(Path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  TRun run;
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  // Both pipes are drained together, so that a program filling one cannot stall on it.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.Out, &run.Err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

class ProgramOptions : public ::testing::TestWithParam<TProgram> {};

TEST_P(ProgramOptions, AnswersWithoutADisplay) {
  const TProgram& program = GetParam();
  const std::string& name = program.Name;
  const std::string unknown = name + ": unknown option '";
  const std::string hint = "'\nTry '" + name + " --help'.\n";
  const std::string usage = "Usage: " + name + " [--help | --version]\n";
  const std::string version = name + " " NETLOOM_VERSION "\n";
  enum TOut { kEmpty, kVersion, kHelp };
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    TOut Out;
    std::string Err;
  };
  const TCase cases[] = {
      {{"--version"}, 0, kVersion, ""},
      {{"--help"}, 0, kHelp, ""},
      // --help wins over --version, whatever their order.
      {{"--version", "--help"}, 0, kHelp, ""},
      // Only the exact long names count: no abbreviation, no short form, no value.
      {{"--verbose"}, 2, kEmpty, unknown + "--verbose" + hint},
      {{"-h"}, 2, kEmpty, unknown + "-h" + hint},
      {{"--vers"}, 2, kEmpty, unknown + "--vers" + hint},
      {{"--help=all"}, 2, kEmpty, unknown + "--help=all" + hint},
      {{"message.eml"}, 2, kEmpty, unknown + "message.eml" + hint},
      {{""}, 2, kEmpty, unknown + hint},
      // A bad argument is refused even beside a good one, before or after it.
      {{"--version", "--bogus"}, 2, kEmpty, unknown + "--bogus" + hint},
      {{"--bogus", "--help"}, 2, kEmpty, unknown + "--bogus" + hint},
  };
  for (const TCase& c : cases) {
    std::string args;
    for (const std::string& arg : c.Args)
      args += " '" + arg + "'";
    SCOPED_TRACE(name + args);
    const TRun run = RunProgram(program.Path, c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(run.Err, c.Err);
    switch (c.Out) {
    case kEmpty:
      EXPECT_EQ(run.Out, "");
      break;
    case kVersion:
      EXPECT_EQ(run.Out, version);
      break;
    case kHelp:
      EXPECT_EQ(run.Out.substr(0, usage.size()), usage);
      EXPECT_TRUE(Contains(run.Out, "\n  --help ")) << run.Out;
      EXPECT_TRUE(Contains(run.Out, "\n  --version ")) << run.Out;
      for (const std::string& mention : program.HelpMentions)
        EXPECT_TRUE(Contains(run.Out, mention)) << "missing: " << mention << "\n" << run.Out;
      EXPECT_EQ(run.Out.back(), '\n');
      break;
    }
  }
}

// Output that cannot be written is a failure, not a silent success.
TEST_P(ProgramOptions, FailsWhenStandardOutputCannotBeWritten) {
  const TProgram& program = GetParam();
  for (const char* option : {"--version", "--help"}) {
    SCOPED_TRACE(option);
    const TRun run = RunProgram(program.Path, {option}, /*FullStdout=*/true);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Err, program.Name + ": write error: ")) << run.Err;
  }
}

// Only kelmish takes --endpoint; it is checked before the toolkit starts, so a refused value
// ends the program with exit code 2 and a reason, without a display. A good value starts the
// window, which fails here for want of a display (exit code 1): the value got past the check.
TEST(KelmishOptions, EndpointIsHttpsOrPlainHttpToLoopbackOnly) {
  const std::string refused = "kelmish: --endpoint: '";
  const std::string why = "' is not an https URL (plain http only to this machine's loopback: "
                          "localhost, 127.0.0.0/8, ::1)\n";
  const std::string missing = "kelmish: unknown option '--endpoint'\nTry 'kelmish --help'.\n";
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Err; // exact, or "" to look only at the exit code
  };
  const TCase cases[] = {
      {{"--endpoint", "http://notify.example.com/api"},
       2,
       refused + "http://notify.example.com/api" + why},
      {{"--endpoint=http://192.168.1.5/api"}, 2, refused + "http://192.168.1.5/api" + why},
      {{"--endpoint", "notify.example.com/api"}, 2, refused + "notify.example.com/api" + why},
      {{"--endpoint", "ftp://127.0.0.1/api"}, 2, refused + "ftp://127.0.0.1/api" + why},
      {{"--endpoint", "http://127.0.0.1.example.com/"},
       2,
       refused + "http://127.0.0.1.example.com/" + why},
      {{"--endpoint", "http://localhost.example.com/"},
       2,
       refused + "http://localhost.example.com/" + why},
      {{"--endpoint"}, 2, missing},
      // Accepted: the window is opened next, and there is no display.
      {{"--endpoint", "https://notify.example.com/api"}, 1, ""},
      {{"--endpoint=HTTPS://notify.example.com/api"}, 1, ""},
      {{"--endpoint", "http://127.0.0.1:8080/api"}, 1, ""},
      {{"--endpoint", "http://127.1.2.3/api"}, 1, ""},
      {{"--endpoint", "http://[::1]:8080/api"}, 1, ""},
      {{"--endpoint", "http://LocalHost/api"}, 1, ""},
  };
  for (const TCase& c : cases) {
    std::string args;
    for (const std::string& arg : c.Args)
      args += " '" + arg + "'";
    SCOPED_TRACE("kelmish" + args);
    const TRun run = RunProgram(NETLOOM_KELMISH_PROGRAM, c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    if (!c.Err.empty()) {
      EXPECT_EQ(run.Err, c.Err);
    }
    if (c.ExitCode == 1) {
      EXPECT_TRUE(Contains(run.Err, "display")) << run.Err;
    }
    EXPECT_EQ(run.Out, "");
  }
  const TRun help = RunProgram(NETLOOM_KELMISH_PROGRAM, {"--endpoint", "http://x/", "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(Contains(help.Out, "\n   or: kelmish [--endpoint URL]\n")) << help.Out;
  EXPECT_TRUE(Contains(help.Out, "\n  --endpoint URL\n")) << help.Out;
  // The other programs take no such option.
  for (const char* other : {NETLOOM_SARVELL_PROGRAM, NETLOOM_TOVREL_PROGRAM}) {
    const TRun run = RunProgram(other, {"--endpoint", "https://notify.example.com/"});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(Contains(run.Err, "unknown option '--endpoint'")) << run.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramOptions,
    ::testing::Values(
        TProgram{"tovrel",
                 NETLOOM_TOVREL_PROGRAM,
                 {"Receives mail", "\"temp\" beside the program", "$XDG_DATA_HOME/tovrel/temp",
                  "~/.local/share/tovrel/temp",
                  // the copy in the build folder keeps the folder beside itself
                  "This copy saves them in " +
                      std::filesystem::path(NETLOOM_TOVREL_PROGRAM).parent_path().string() +
                      "/temp.\n"}},
        TProgram{"sarvell", NETLOOM_SARVELL_PROGRAM, {"Posts a form"}},
        TProgram{"kelmish",
                 NETLOOM_KELMISH_PROGRAM,
                 {"Posts a notification", "--endpoint URL", "notify-api.line.me"}}),
    [](const ::testing::TestParamInfo<TProgram>& Info) { return Info.param.Name; });

} // namespace
