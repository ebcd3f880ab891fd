// Starts tests/http/server.py on 127.0.0.1 and reads the requests it logged.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "temp_dir.hpp"
#include "vorlent/json.hpp"
#include "vorlent/value.hpp"

// POSIX leaves the declaration of environ to the program; it is passed on so that the child gets
// this process's environment.
extern char** environ;

namespace vorlent::testing {

// Owns a Python child process and the directory of its log. The constructor returns only once the
// child has printed its port, and the destructor ends the child and waits for it.
class TestServer {
 public:
  // `tls` holds a certificate and key file, or nothing for plain HTTP.
  explicit TestServer(std::vector<std::string> tls = {}) {
    log_path_ = dir_.file("requests.jsonl");
    std::vector<std::string> args = {VORLENT_PYTHON, std::string(VORLENT_TEST_DATA_DIR) + "/http/server.py", "--log",
                                     log_path_};
    if (!tls.empty()) {
      args.push_back("--tls");
      args.insert(args.end(), tls.begin(), tls.end());
    }
    // In each pair, [0] is read from and [1] is written to.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // If the child kept this write end, it would hold its own standard input open and never see it
    // close.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, VORLENT_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("cannot start python3");
    // The server lives while this end of its standard input stays open.
    stdin_fd_ = to_child[1];
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_child[0]);
    // atoi gives 0 for an empty or non-numeric line, so a child that exits before printing a port
    // ends in the exception below.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("test server did not report its port");
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  // Closing the pipe comes first because it is what tells the server to stop; waiting before that
  // would block.
  ~TestServer() {
    ::close(stdin_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  int port() const { return port_; }
  // The target is appended as it is, so it must bring its own leading slash.
  std::string url(std::string_view scheme, std::string_view target) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
  std::string http(std::string_view target) const { return url("http", target); }

  // Every request logged so far, oldest first.
  std::vector<Value> requests() const {
    std::vector<Value> out;
    // The log is read from its start on each call, so later calls return the earlier requests
    // again.
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
      auto value = parse_json(line);
      if (!value) throw std::runtime_error("bad log line: " + line);
      out.push_back(std::move(*value));
    }
    return out;
  }

 private:
  // Declared first and so destroyed last, after the destructor has waited for the child that
  // writes here.
  TempDir dir_;
  std::string log_path_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // The named variables are also unset, so the test starts without them.
  explicit ScopedEnvironment(std::vector<std::string> names) {
    for (auto& name : names) {
      const char* value = std::getenv(name.c_str());
      // The text is copied before unsetenv, after which the pointer from getenv may no longer be
      // valid.
      saved_.push_back({name, value != nullptr, value ? value : ""});
      ::unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto& s : saved_) {
      if (s.was_set)
        ::setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        ::unsetenv(s.name.c_str());
    }
  }
  // Only names given to the constructor are put back, so set no others.
  void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

 private:
  struct Saved {
    std::string name;
    // Tells a variable that was set to an empty text from one that was not set.
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

}  // namespace vorlent::testing
