#pragma once
// The local "docker" program: the command line for a daemon address and a process with pipes.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace platform {

struct DockerCommand {
  std::string program;            // absolute path of "docker" found on the search path below
  std::vector<std::string> args;  // without the program name
  std::string path_env;           // the PATH the program runs with
  // "NAME=value" entries laid over the inherited environment (the C locale for parsed output).
  std::vector<std::string> env;
};

// The search path: "/usr/local/bin:/usr/bin" (where Linux installs docker) then the current PATH,
// leaving out every empty or relative element so the current directory is never searched.
inline constexpr const char* kDockerPathPrefix = "/usr/local/bin:/usr/bin";

// Where the core looks for docker first and how long a container listing may take (the daemon may
// sit behind a network address); tests put a stand-in's folder first and shorten the limit.
struct DockerSettings {
  std::string path_prefix = kDockerPathPrefix;
  std::chrono::milliseconds list_limit{30000};
};
std::string docker_search_path(const char* current_path, const std::string& prefix = kDockerPathPrefix);

// "docker" with "-H address" when an address is given (an empty one counts as none). Accepts only a
// "unix://", "tcp://" or "ssh://" address of letters, digits and "_.:/@[]-": a server record's host
// must not be able to pass docker an option or a connection form it did not mean.
// `prefix` is the fixed search-path head; tests put a fake program's folder there.
util::Result<DockerCommand> docker_cmd(const std::optional<std::string>& address,
                                       const std::string& prefix = kDockerPathPrefix);

// A container name: letters, digits, "_", "." and "-", not starting with "-" or ".".
bool is_safe_container_name(const std::string& name);

struct ChildProcess {
  pid_t pid = -1;
  int in = -1;   // write end of standard input
  int out = -1;  // read end of standard output
  int err = -1;  // read end of standard error
};

// Starts the program with three pipes; the error is the operating system's text. With `own_group`
// it leads a session of its own, without a terminal to prompt on, and its whole group can be ended.
util::Result<ChildProcess> spawn_with_pipes(const DockerCommand& cmd, bool own_group = false);

// A run of the program to its end: what it wrote and how it ended.
struct ProcessRun {
  std::string out;
  std::string err;
  std::optional<int> exit_code;  // none when a signal ended it
  bool timed_out = false;        // ended by the limit
  bool cancelled = false;        // ended by the cancel flag
};
// Runs the program with no input until it ends, the limit passes or the flag is raised; the last
// two end its whole process group. Blocking: for the blocking pool. The error is a start failure.
util::Result<ProcessRun> run_to_end(const DockerCommand& cmd, std::chrono::milliseconds limit,
                                    const std::atomic<bool>& cancel);

}  // namespace platform
