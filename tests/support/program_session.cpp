#include "program_session.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>

#include "dovecot_peer.h"
#include "secret_service_peer.h"

namespace netloom_test {

namespace fs = std::filesystem;

TProgramOnXvfb::TProgramOnXvfb(std::string Program, std::string ArtifactsDir, std::string Name,
                               std::vector<std::string> Args)
    : FProgram(std::move(Program)), FArgs(std::move(Args)), FArtifacts(std::move(ArtifactsDir)),
      FName(std::move(Name)), FLog((fs::path(FArtifacts) / (FName + ".log")).string()) {}

TProgramOnXvfb::~TProgramOnXvfb() {
  // Before the X server, which the display member's destructor stops.
  if (FPid > 0) StopChild(FPid, 5);
}

bool TProgramOnXvfb::Start() {
  if (!FDisplay.Start()) {
    FError = FDisplay.Error();
    return false;
  }
  fs::create_directories(FArtifacts);
  ::setenv("DISPLAY", FDisplay.Name().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // The program remembers its fields in the session's folder, never in the home folder.
  if (std::getenv("XDG_CONFIG_HOME") == nullptr)
    ::setenv("XDG_CONFIG_HOME", (FArtifacts + "/config").c_str(), 1);
  // ... and its passwords in the Secret Service of a test that starts one, never the user's.
  KeepOffTheUserSessionBus();
  fs::remove(FLog);
  std::vector<std::string> Command{FProgram};
  Command.insert(Command.end(), FArgs.begin(), FArgs.end());
  FPid = Spawn(Command, FLog);
  if (FPid <= 0) {
    FError = "cannot start " + FProgram;
    return false;
  }
  std::string found;
  const bool searched =
      Xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(FPid)}, &found, 30);
  // One id a line when the program has several windows: the first is its main one.
  FWindow = found.substr(0, found.find('\n'));
  if (!searched || FWindow.empty()) {
    FError = "no visible window of " + FProgram + " within 30 s; its output:\n" + Log();
    return false;
  }
  return true;
}

std::string TProgramOnXvfb::Log() const {
  std::ifstream in(FLog, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TProgramOnXvfb::Screenshot() const {
  const std::string shot = (fs::path(FArtifacts) / (FName + ".png")).string();
  Run({"import", "-window", FWindow, shot}, FLog + ".import");
  fs::remove(FLog + ".import");
  std::printf("screenshot of the window: %s\n", shot.c_str());
  return shot;
}

bool TProgramOnXvfb::CloseWindow() {
  return !FWindow.empty() && FDisplay.CloseWindow(std::stoul(FWindow));
}

bool TProgramOnXvfb::Signal(int Number) {
  return FPid > 0 && ::kill(FPid, Number) == 0;
}

int TProgramOnXvfb::WaitExit(int Seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (FPid > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

} // namespace netloom_test
