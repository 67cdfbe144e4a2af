// The tests' loopback HTTP(S) server: http_test_server.py started on 127.0.0.1 at a free
// port, stopped (by its process id) when the object goes. Over TLS it serves a self-signed
// certificate for 127.0.0.1 that openssl makes in a private folder at start.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qxtest {

class LoopbackServer {
 public:
  // tls: serve HTTPS; statsKey: the key the server decrypts statistics bodies with; root: a
  // folder whose files are served by their paths below it.
  explicit LoopbackServer(bool tls = false, const std::string& statsKey = "", const std::string& root = "") {
    char folder[] = "/tmp/qxr-http-test-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    m_folder = folder;
    std::vector<std::string> args = {"python3",
                                     std::string(QXR_TEST_SOURCE_DIR) + "/tests/online/http_test_server.py"};
    if (tls) {
      m_certFile = m_folder + "/cert.pem";
      const std::string keyFile = m_folder + "/key.pem";
      const std::string command =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
          " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
          keyFile + "' -out '" + m_certFile + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return;
      args.insert(args.end(), {"--tls", m_certFile, keyFile});
    }
    if (!statsKey.empty()) args.insert(args.end(), {"--stats-key", statsKey});
    // The files served come from root, or else from the server's own private folder.
    args.insert(args.end(), {"--root", root.empty() ? m_folder : root});
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    if (out != nullptr) {
      char line[32] = {};
      if (fgets(line, sizeof line, out) != nullptr) m_port = std::atoi(line);
      fclose(out);
    } else {
      close(fds[0]);
    }
  }
  ~LoopbackServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_folder, ec);
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool Running() const { return m_port > 0; }
  int Port() const { return m_port; }
  const std::string& CertFile() const { return m_certFile; }
  // The base address, "http://127.0.0.1:port" or "https://...".
  std::wstring Base() const {
    const std::string text =
        (m_certFile.empty() ? "http" : "https") + std::string("://127.0.0.1:") + std::to_string(m_port);
    return std::wstring(text.begin(), text.end());
  }
  std::wstring Url(const std::string& path) const { return Base() + std::wstring(path.begin(), path.end()); }
  // A private folder for the test's files, removed with the server; the server serves its
  // files at "/files/<name>".
  const std::string& Folder() const { return m_folder; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_folder;
  std::string m_certFile;
};

}  // namespace qxtest
