/*
 * Runs a throwaway PulseAudio daemon for tests. The constructor makes a private directory with
 * runtime and home subdirectories and writes a boot script for the socket, the "speech" null sink
 * and, in the default setup, the virtual microphone. It then spawns pulseaudio with an environment
 * confined to those directories, sets PULSE_SERVER for this process, and polls "pactl info" until
 * the daemon answers, dies or times out. run_command runs the pactl and paplay calls and so
 * reaches this daemon. The destructor stops the process and deletes the directory.
 */
#include "pulse_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kinlet::test_support {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
  std::string out = "'";
  // Wraps the text for a POSIX shell: each embedded ' becomes '\'' (close, escaped quote, reopen),
  // so it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  // Appending 2>&1 merges stderr into the captured output, so failure messages reach the caller.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A command killed by a signal, like a failed popen, reports -1 rather than an exit code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

PulseServer::PulseServer(PulseSetup setup) {
  // mkdtemp overwrites the XXXXXX in place, so pattern holds the created path afterwards.
  char pattern[] = "/tmp/kinlet-pulse-XXXXXX";
  if (!::mkdtemp(pattern)) {
    failure_ = "cannot make a private directory";
    return;
  }
  dir_ = pattern;
  fs::create_directories(dir_ / "runtime");
  fs::create_directories(dir_ / "home");
  const fs::path socket = dir_ / "runtime" / "native";
  server_ = "unix:" + socket.string();

  std::ofstream script(dir_ / "boot.pa");
  script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n"
         << "load-module module-null-sink sink_name=speech rate=16000 channels=1\n"
         << "set-default-sink speech\n";
  // With OutputOnly no remap is loaded, so the only source is the sink's monitor.
  if (setup == PulseSetup::VirtualMicrophone) {
    script << "load-module module-remap-source source_name=virtual_mic master=speech.monitor "
              "source_properties=device.description=Virtual_Microphone\n"
           << "set-default-source virtual_mic\n";
  }
  script.close();

  const std::string runtime = (dir_ / "runtime").string();
  const std::string home = (dir_ / "home").string();
  const std::string script_path = (dir_ / "boot.pa").string();
  // With --daemonize=no the spawned pid is the daemon itself, so waitpid and kill below reach it.
  // -n skips the default script so only boot.pa is loaded, and an exit-idle-time of -1 keeps an
  // idle daemon alive.
  std::vector<std::string> args = {"pulseaudio",
                                   "--daemonize=no",
                                   "--system=false",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--disable-shm=yes",
                                   "-n",
                                   "-F",
                                   script_path,
                                   "--log-target=file:" + (dir_ / "pulse.log").string()};
  // The environment replaces the caller's entirely, so the daemon's state lives only under the
  // private directory.
  std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
                                  "PULSE_RUNTIME_PATH=" + runtime, "XDG_CONFIG_HOME=" + home + "/.config",
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argv;
  // The pointers refer into args and env, which stay alive until posix_spawnp returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    failure_ = "cannot start pulseaudio (is it installed?)";
    return;
  }
  pid_ = pid;
  // Set before the readiness poll, because the pactl run by run_command must reach this daemon and
  // not any other.
  pulse_server_env_.emplace("PULSE_SERVER", server_);

  // Ready when it answers on its socket.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (run_command("pactl info").first == 0) return;
    int status = 0;
    // A daemon that exits at start is reaped here; pid_ = -1 makes running() false and the
    // destructor skips the kill.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "pulseaudio exited at start";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After 20 s without an answer pid_ stays set, so the destructor still stops the process.
  failure_ = "pulseaudio did not answer";
}

PulseServer::~PulseServer() {
  // SIGTERM first, then polling every 20 ms for up to 5 s. After that comes SIGKILL and a blocking
  // wait, so the child is always reaped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  pulse_server_env_.reset();
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool PulseServer::play(const fs::path& wav) const {
  return run_command("paplay --device=speech " + quoted(wav.string())).first == 0;
}

int PulseServer::recording_streams() const {
  const auto [status, output] = run_command("pactl list short source-outputs");
  if (status != 0) return -1;
  // "index  source  client  driver  spec": the remapping module's own stream has no client ("-").
  int streams = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source, client;
    // A line needs at least three fields to count, and one whose client column is "-" is not
    // counted.
    if (fields >> index >> source >> client && client != "-") ++streams;
  }
  return streams;
}

}  // namespace kinlet::test_support
