/*
 * Runs a private PulseAudio or PipeWire server with null sinks in a temporary directory, which
 * tests can play into, freeze, kill and start again. VEXOLIN_AUDIO_SERVER picks the kind once, in
 * the constructor; start then writes the configuration from the stored sinks and waits until pactl
 * gets an answer. Commands and players find the server through PULSE_SERVER in the test's own
 * environment, and states are read by parsing what pactl prints. The directory and socket path
 * outlast kill_server, so a restarted server is found at the old address.
 */
#include "pulse_server.hpp"

#include "test_helpers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vexolin_test {
namespace {

// A server, its helpers and its players end with the test process however it ends (a sanitizer's
// abort, a timeout's kill), not only through the destructor; every spawn runs on the test's main
// thread, whose end the kernel's parent-death signal follows.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& log) {
  // setpriv and env replace themselves with the command they are given, so the pid returned is
  // that of the server or player itself and signals reach it directly.
  std::vector<std::string> line = {"setpriv", "--pdeathsig", "KILL", "--"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const auto& a : line) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending keeps earlier output: a restarted server and successive players write to the same
  // log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string escape_blanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

PulseServer::PulseServer(std::vector<NullSink> sinks, std::string default_sink,
                         std::vector<std::string> extra_config, SoundTransport transport)
    : sinks_(std::move(sinks)),
      default_sink_(std::move(default_sink)),
      extra_config_(std::move(extra_config)),
      transport_(transport) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/vexolin-pulse-XXXXXX";
  directory_ = mkdtemp(pattern);
  const char* server = std::getenv("VEXOLIN_AUDIO_SERVER");
  pipewire_ = server && std::string(server) == "pipewire";
  setenv("PULSE_SERVER", ("unix:" + directory_ + "/native").c_str(), 1);
  // Clients must not spawn or look for any other server.
  setenv("PULSE_CLIENTCONFIG", (directory_ + "/client.conf").c_str(), 1);
  std::ofstream(directory_ + "/client.conf") << "autospawn = no\n";
  start();
}

PulseServer::~PulseServer() {
  while (!players_.empty()) stop_player(players_.back());
  kill_server();
  // The bus is not among helpers_, so kill_server leaves it running for the next start and it is
  // ended only here.
  if (bus_ > 0) {
    ::kill(bus_, SIGKILL);
    waitpid(bus_, nullptr, 0);
  }
  shell_output("rm -rf '" + directory_ + "'");
}

void PulseServer::start() {
  if (pipewire_)
    start_pipewire();
  else
    start_pulseaudio();
  wait_until_up();
  // PulseAudio reads its default from default.pa; PipeWire is told through pactl, which works only
  // once the server answers.
  if (pipewire_) set_pipewire_default();
}

void PulseServer::start_pulseaudio() {
  std::ofstream config(directory_ + "/default.pa");
  config << "load-module module-native-protocol-unix socket=" << directory_
         << "/native auth-anonymous=1\n";
  for (const auto& sink : sinks_)
    config << "load-module module-null-sink sink_name=" << sink.name
           << " rate=48000 sink_properties=device.description=\"" << escape_blanks(sink.description)
           << "\"\n";
  if (!default_sink_.empty()) config << "set-default-sink " << default_sink_ << "\n";
  for (const auto& line : extra_config_) config << line << "\n";
  config.close();
  // The final 0 leaves an existing HOME alone in the test process; the server gets the temporary
  // directory as its HOME through env either way.
  setenv("HOME", directory_.c_str(), 0);
  const std::string home = "HOME=" + directory_, runtime = "XDG_RUNTIME_DIR=" + directory_;
  const std::string shm =
      transport_ == SoundTransport::socket ? "--disable-shm=yes" : "--disable-shm=no";
  // The server needs no display: with one and no session bus, the bus library would start a
  // bus of its own for it, through the display, that outlives the server.
  pid_ = spawn(
      {"env", "-u", "DISPLAY", home, runtime, "pulseaudio", "-n", "-F", directory_ + "/default.pa",
       "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", shm, "--log-target=stderr"},
      directory_ + "/server.log");
}

// The sinks are null sinks of PipeWire's own configuration (pipewire-pulse's module arguments
// would split a description at its blanks).
void PulseServer::start_pipewire() {
  const std::string config = directory_ + "/config/pipewire";
  shell_output("mkdir -p '" + config + "/pipewire.conf.d' '" + config + "/pipewire-pulse.conf.d'");
  write_pipewire_sinks(config);
  std::ofstream(config + "/pipewire-pulse.conf.d/address.conf")
      << "pulse.properties = { server.address = [ \"unix:" << directory_ << "/native\" ] }\n";

  setenv("HOME", directory_.c_str(), 0);
  const std::vector<std::string> environment = {
      "env",
      "HOME=" + directory_,
      "XDG_RUNTIME_DIR=" + directory_,
      "XDG_CONFIG_HOME=" + directory_ + "/config",
      "XDG_STATE_HOME=" + directory_ + "/state",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory_ + "/bus",
      "DISPLAY=",
      "WAYLAND_DISPLAY="};
  auto with_environment = [&](std::vector<std::string> command) {
    std::vector<std::string> line = environment;
    line.insert(line.end(), command.begin(), command.end());
    return line;
  };
  // The session manager needs a D-Bus session; this one lives as long as the server object.
  if (bus_ <= 0) {
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                  "--address=unix:path=" + directory_ + "/bus"},
                 directory_ + "/dbus.log");
    // Up to 100 looks 20 ms apart, about 2 s, for the socket to appear. Running out of them is no
    // error here: a server that fails to come up is reported by wait_until_up.
    for (int i = 0; i < 100 && access((directory_ + "/bus").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  helpers_.push_back(spawn(with_environment({"pipewire"}), directory_ + "/pipewire.log"));
  // The session manager and pipewire-pulse are both clients of this socket, so it has to exist
  // before they start.
  for (int i = 0; i < 100 && access((directory_ + "/pipewire-0").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  helpers_.push_back(spawn(with_environment({"wireplumber"}), directory_ + "/wireplumber.log"));
  // pid_ is the process that speaks the PulseAudio protocol; the two it depends on are in
  // helpers_.
  pid_ = spawn(with_environment({"pipewire-pulse"}), directory_ + "/server.log");
}

// PipeWire's session manager suspends idle outputs after 5 s unless a node says otherwise;
// PulseAudio's test servers suspend nothing unless told to (module-suspend-on-idle), so each
// sink says what the PulseAudio configuration would do.
void PulseServer::write_pipewire_sinks(const std::string& config) const {
  // A timeout of 0 keeps the session manager from suspending the sink. This is the one use of
  // extra_config_ under PipeWire: its other lines have no effect there.
  int suspend_seconds = 0;
  for (const auto& line : extra_config_)
    if (line.find("module-suspend-on-idle") != std::string::npos) {
      const auto timeout = line.find("timeout=");
      // The 8 skips "timeout=", so "timeout=3" gives 3; a line that names no timeout gives 5.
      suspend_seconds = timeout == std::string::npos ? 5 : std::atoi(line.c_str() + timeout + 8);
    }
  std::ofstream sinks(config + "/pipewire.conf.d/sinks.conf");
  sinks << "context.objects = [\n";
  for (const auto& sink : sinks_)
    sinks << "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \""
          << sink.name << "\" node.description = \"" << sink.description
          << "\" media.class = \"Audio/Sink\" audio.position = \"FL,FR\" audio.rate = 48000"
          << " session.suspend-timeout-seconds = " << suspend_seconds << " } }\n";
  sinks << "]\n";
}

// The session manager applies a new default a moment after it is told.
void PulseServer::set_pipewire_default() {
  // A sink has no state until pactl lists it, and the default can only be set to a sink that is
  // there. Each sink gets about 2 s.
  for (const auto& sink : sinks_)
    for (int i = 0; i < 100 && sink_state(sink.name).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (default_sink_.empty()) return;
  pactl("set-default-sink " + default_sink_);
  for (int i = 0; i < 100 && default_sink() != default_sink_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string PulseServer::pipewire_cli(const std::string& arguments) const {
  return shell_output("PIPEWIRE_REMOTE='" + directory_ + "/pipewire-0' pw-cli " + arguments +
                      " 2>/dev/null");
}

void PulseServer::remove_sink(const std::string& name) {
  if (!pipewire_) {
    // The null sink goes with its module: the subshell looks up the index of the module loaded
    // with this sink_name, and \b keeps "out" from matching "out2".
    pactl("unload-module $(pactl list short modules | grep 'sink_name=" + name + "\\b' | cut -f1)");
    return;
  }
  std::istringstream nodes(pipewire_cli("ls Node"));
  std::string id;
  for (std::string line; std::getline(nodes, line);) {
    // Each node starts with a line like "id 42, type ...", followed by its properties. The number
    // between "id " and the comma is kept until a node.name line shows whether it is the one
    // wanted.
    if (auto at = line.find("\tid "); at != std::string::npos)
      id = line.substr(at + 4, line.find(',') - at - 4);
    if (line.find("node.name = \"" + name + "\"") != std::string::npos) {
      pipewire_cli("destroy " + id);
      return;
    }
  }
}

void PulseServer::wait_until_up() {
  for (int i = 0; i < 100; ++i) {
    // The output of pactl itself is discarded, so "up" appears only when it succeeded.
    if (shell_output("pactl info >/dev/null 2>&1 && echo up").find("up") != std::string::npos)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the audio test server did not start; see " + directory_);
}

void PulseServer::set_sinks(std::vector<NullSink> sinks, std::string default_sink) {
  // Nothing running changes: the new sinks are written into the configuration at the next start.
  sinks_ = std::move(sinks);
  default_sink_ = std::move(default_sink);
}

void PulseServer::kill_server() {
  if (pid_ <= 0) return;
  // With the server appended, one loop ends and reaps the helpers first and the server last.
  helpers_.push_back(pid_);
  for (pid_t process : helpers_) {
    ::kill(process, SIGCONT);
    ::kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
  }
  helpers_.clear();
  // The socket files go too: a leftover pipewire-0 would end the wait in start_pipewire before the
  // new process listens.
  pid_ = -1;
  ::unlink((directory_ + "/native").c_str());
  ::unlink((directory_ + "/pipewire-0").c_str());
}

void PulseServer::freeze() {
  ::kill(pid_, SIGSTOP);
  // The bus keeps running while the server and its helpers are stopped.
  for (pid_t process : helpers_) ::kill(process, SIGSTOP);
}
void PulseServer::thaw() {
  // The reverse of freeze: the helpers run again before the server that depends on them.
  for (pid_t process : helpers_) ::kill(process, SIGCONT);
  ::kill(pid_, SIGCONT);
}

std::string PulseServer::pactl(const std::string& arguments) const {
  return shell_output("pactl " + arguments + " 2>/dev/null");
}

std::string PulseServer::default_sink() const {
  std::string name = pactl("get-default-sink");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

std::chrono::microseconds PulseServer::configured_latency(const std::string& sink) const {
  // "Latency: <now> usec, configured <asked> usec" in the sink's section of the long listing.
  std::istringstream listing(pactl("list sinks"));
  bool in_sink = false;
  for (std::string line; std::getline(listing, line);) {
    if (line.find("Name: ") != std::string::npos)
      in_sink = line.substr(line.find("Name: ") + 6) == sink;
    const auto configured = line.find("configured ");
    // The 11 skips "configured ", and stoll stops at the blank: "configured 20000 usec" gives
    // 20000 µs.
    if (in_sink && line.find("Latency:") != std::string::npos && configured != std::string::npos)
      return std::chrono::microseconds(std::stoll(line.substr(configured + 11)));
  }
  // -1 stands for a sink that is not listed or shows no configured latency, as 0 can be a real
  // value.
  return std::chrono::microseconds(-1);
}

std::string PulseServer::sink_state(const std::string& sink) const {
  std::istringstream sinks(pactl("list short sinks"));
  for (std::string line; std::getline(sinks, line);) {
    std::istringstream fields(line);
    std::string index, name, driver, format, channels, rate, state;
    // The sample specification takes three fields, as in "s16le 2ch 48000Hz", which makes the
    // state the seventh.
    fields >> index >> name >> driver >> format >> channels >> rate >> state;
    if (name == sink) return state;
  }
  // Empty means the sink is not listed, which set_pipewire_default uses to wait for it.
  return {};
}

std::vector<std::string> PulseServer::stream_sinks() const {
  std::map<std::string, std::string> names;
  std::istringstream sinks(pactl("list short sinks"));
  for (std::string line; std::getline(sinks, line);) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    // Streams are listed with their sink's index, not its name, hence this table.
    names[index] = name;
  }
  std::vector<std::string> result;
  std::istringstream inputs(pactl("list short sink-inputs"));
  for (std::string line; std::getline(inputs, line);) {
    std::istringstream fields(line);
    std::string index, sink;
    fields >> index >> sink;
    // One entry per stream, so a sink with two streams appears twice; an index missing from the
    // table gives an empty name.
    result.push_back(names[sink]);
  }
  return result;
}

pid_t PulseServer::play_tone(const std::string& sink, int seconds, int latency_ms) {
  return play_tone_for(sink, std::chrono::milliseconds(seconds * 1000L), latency_ms);
}

pid_t PulseServer::play_tone_for(const std::string& sink, std::chrono::milliseconds length,
                                 int latency_ms) {
  // 48 frames per millisecond at 48 kHz: 1000 ms are 48000 frames, or 384000 bytes with two
  // channels of 4-byte floats.
  const long frames = static_cast<long>(length.count()) * 48;
  const std::string file = directory_ + "/tone-" + std::to_string(length.count()) + "ms.raw";
  struct stat info;
  // The file is named by its length and reused by later calls; a wrong size, as after an
  // interrupted write, has it written again.
  if (stat(file.c_str(), &info) != 0 || info.st_size != static_cast<off_t>(frames) * 2 * 4) {
    std::ofstream out(file, std::ios::binary);
    for (long i = 0; i < frames; ++i) {
      // A 1 kHz sine at half amplitude, 48 frames to a period, with the same sample for left and
      // right.
      const float s = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
      out.write(reinterpret_cast<const char*>(&s), sizeof s);
      out.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
  }
  auto inputs = [&] {
    const std::string listed = pactl("list short sink-inputs");
    // pactl prints one line per stream, so the line ends count them.
    return std::count(listed.begin(), listed.end(), '\n');
  };
  // Counted before the spawn: afterwards the new stream could already be included and the wait
  // below would run to its end.
  const auto before = inputs();
  std::vector<std::string> command{
      "pacat",        "--playback",   "--raw",           "--format=float32le",
      "--rate=48000", "--channels=2", "--device=" + sink};
  // With 0 or less, pacat chooses its own latency.
  if (latency_ms > 0) command.push_back("--latency-msec=" + std::to_string(latency_ms));
  command.push_back(file);
  const pid_t player = spawn(command, directory_ + "/player.log");
  players_.push_back(player);
  // Its stream is there once the server lists one more.
  for (int i = 0; i < 100 && inputs() <= before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return player;
}

std::vector<pid_t> PulseServer::processes() const {
  // The bus and the players are left out; these are the processes that freeze stops.
  std::vector<pid_t> all = helpers_;
  if (pid_ > 0) all.push_back(pid_);
  return all;
}

void PulseServer::stop_player(pid_t player) {
  // kill takes 0 and negative numbers as process groups or all processes, so they must not get
  // that far.
  if (player <= 0) return;
  ::kill(player, SIGKILL);
  // Reaping the player keeps it from staying behind as a zombie.
  waitpid(player, nullptr, 0);
  std::erase(players_, player);
}

}  // namespace vexolin_test
