// A PostgreSQL server of the tests' own: made by initdb in a temporary folder, listening on a
// socket there (no password) and on a loopback port (a password needed), stopped and removed
// when the tests end. Run as the unprivileged postgres (or nobody) user under root.
#pragma once

#include <string>

namespace filterbench {
namespace testing {

class PostgresqlServer {
 public:
  // The one server of this test program, started at its first use. Fails the test (throws)
  // when PostgreSQL's programs are missing: scripts/setup.sh --tests installs them.
  static PostgresqlServer& shared();
  ~PostgresqlServer();
  PostgresqlServer(const PostgresqlServer&) = delete;
  PostgresqlServer& operator=(const PostgresqlServer&) = delete;

  // A new empty database; its URI over the socket, no password in it.
  std::string freshDatabase();
  // The same database over the loopback port, as a user gives it: with the password in it, or
  // without (then PGPASSWORD or a password file must give it).
  std::string overLoopback(const std::string& socket_uri, bool with_password) const;
  const std::string& password() const { return password_; }
  // Runs SQL on a database by its URI; throws with the server's message.
  void execute(const std::string& uri, const std::string& sql) const;
  // The first column of the first row of a query, or "" for none.
  std::string value(const std::string& uri, const std::string& sql) const;
  // Stops the server at once (its sessions ended) and starts it again.
  void stop();
  void start();

 private:
  PostgresqlServer();
  void control(const std::string& what);
  std::string folder_, bin_, user_, password_;
  int port_ = 0;
  int databases_ = 0;
  bool running_ = false;
};

}  // namespace testing
}  // namespace filterbench
