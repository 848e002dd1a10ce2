// Runs mysql_test_server.py as a child process and reads its record file.
#include "mysql_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// Starts the server script with its input and output on pipes, waits for the port it prints, and
// hands back an object that owns the process, the write end of its stdin and a temporary
// directory. The two sides share a JSON-lines file in that directory: the script is told to record
// there, and each query parses the file afresh. Callers wait until every recorded connection has
// ended, then pick events by name. Destroying the object stops the process and deletes the record,
// so events must be read before that.
extern char** environ;

namespace mysql_test {
namespace {

// Debian's interpreter, which has python3-cryptography; the one on PATH may not.
constexpr char kPython[] = "/usr/bin/python3";
constexpr auto kStartTimeout = std::chrono::seconds(30);

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Reads the first line the server prints (its port), or fails after the timeout.
std::expected<std::string, std::string> readPortLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected("the MySQL test server did not start in time");
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return std::unexpected(systemError("poll"));
    }
    char buffer[64];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(systemError("read"));
    if (count == 0) return std::unexpected("the MySQL test server ended before it listened");
    // The line may arrive in pieces: "33" and then "06\n" give "3306". Anything after the newline
    // is dropped.
    line.append(buffer, static_cast<std::size_t>(count));
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
}

}  // namespace

MysqlTestServer::MysqlTestServer(ServerOptions options, std::filesystem::path directory)
    : options_(std::move(options)), directory_(std::move(directory)) {}

std::expected<std::unique_ptr<MysqlTestServer>, std::string> MysqlTestServer::start(
    const ServerOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mysql-test-server.XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(systemError("mkdtemp"));
  // mkdtemp has put the real name into pattern by now. Owning the directory from here on means
  // that each early return below also removes it, through the destructor.
  std::unique_ptr<MysqlTestServer> server(new MysqlTestServer(options, pattern));

  std::vector<std::string> arguments = {
      kPython, "-B", DBUPDATE_MYSQL_TEST_SERVER_SCRIPT, "--exit-on-stdin-eof",
      "--plugin", options.plugin, "--handshake-plugin", options.handshake_plugin,
      "--user", options.user, "--password", options.password, "--database", options.database,
      "--rows", std::to_string(options.rows),
      "--record", (server->directory_ / "record.jsonl").string()};
  if (options.cached) arguments.push_back("--cached");
  if (options.old_short_switch) arguments.push_back("--old-short-switch");
  if (options.offer_tls) arguments.push_back("--offer-tls");
  // The pointers lead into the strings' own buffers, so arguments must be complete before this
  // loop: a later push_back could move the strings and leave argv dangling.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Close-on-exec on our ends, so that no other child (a dbupdate run) keeps
  // the server's stdin open after this object is gone.
  int stdin_pipe[2];
  int stdout_pipe[2];
  if (pipe2(stdin_pipe, O_CLOEXEC) != 0) return std::unexpected(systemError("pipe2"));
  if (pipe2(stdout_pipe, O_CLOEXEC) != 0) {
    close(stdin_pipe[0]);
    close(stdin_pipe[1]);
    return std::unexpected(systemError("pipe2"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on descriptors 0 and 1 do not inherit close-on-exec, so the child keeps these
  // two while the pipes' original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, stdin_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_pipe[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends. With the write end of stdout still open
  // here, a server that dies early would never give the end of file that readPortLine reports.
  close(stdin_pipe[0]);
  close(stdout_pipe[1]);
  server->stdin_fd_ = stdin_pipe[1];
  // posix_spawn returns its error code instead of setting errno, so systemError does not fit here.
  // pid_ is set only after a successful start.
  if (spawn_error != 0) {
    close(stdout_pipe[0]);
    return std::unexpected(std::string("cannot start ") + kPython + ": " +
                           std::strerror(spawn_error));
  }
  server->pid_ = pid;
  auto port = readPortLine(stdout_pipe[0]);
  close(stdout_pipe[0]);
  if (!port) return std::unexpected(port.error());
  server->port_ = *port;
  return server;
}

MysqlTestServer::~MysqlTestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // Given 0 or -1, kill would signal a whole group of processes, hence the check.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure that it no longer writes to the directory removed
    // below.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::vector<nlohmann::json> MysqlTestServer::events() const {
  std::vector<nlohmann::json> events;
  std::ifstream record(directory_ / "record.jsonl");
  std::string line;
  // The server writes whole lines; a line still being written has no newline yet.
  while (std::getline(record, line) && !record.eof()) events.push_back(nlohmann::json::parse(line));
  return events;
}

std::vector<nlohmann::json> MysqlTestServer::eventsOnceIdle(
    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto recorded = events();
    // Idle means equal counts, so 1 connect and 0 disconnects keeps waiting, while 0 and 0 returns
    // at once. At the deadline the caller gets whatever is recorded, with no sign of the timeout.
    if (eventsNamed(recorded, "connect").size() == eventsNamed(recorded, "disconnect").size() ||
        std::chrono::steady_clock::now() > deadline) {
      return recorded;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& events,
                                        const std::string& name) {
  std::vector<nlohmann::json> named;
  for (const auto& event : events) {
    if (event.at("event") == name) named.push_back(event);
  }
  return named;
}

}  // namespace mysql_test
