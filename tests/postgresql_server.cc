// A PostgreSQL server of the tests' own.
#include "tests/postgresql_server.h"

#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/process.h"

namespace filterbench {
namespace testing {
namespace {

// initdb and pg_ctl: where Debian keeps a server's programs (the newest version), else on PATH.
std::string serverPrograms() {
  glob_t found;
  std::string folder;
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    folder = found.gl_pathv[found.gl_pathc - 1];
    // Cuts "/pg_ctl" off, leaving the folder that holds initdb as well.
    folder = folder.substr(0, folder.rfind('/'));
  }
  globfree(&found);
  for (const char* installed : {"/usr/local/bin", "/usr/bin"}) {
    // The test for an empty folder sets the order of preference: Debian's folder first, then
    // /usr/local/bin, then /usr/bin.
    if (folder.empty() && access((std::string(installed) + "/pg_ctl").c_str(), X_OK) == 0) folder = installed;
  }
  if (folder.empty()) throw std::runtime_error("PostgreSQL's server is not installed: run scripts/setup.sh --tests");
  return folder;
}

// A loopback port nobody listens on now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address asks for port 0, which lets the kernel choose a free port; getsockname then
  // tells which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port for the tests' PostgreSQL server");
  }
  close(fd);
  return ntohs(address.sin_port);
}

std::unique_ptr<PGconn, void (*)(PGconn*)> connect(const std::string& uri) {
  // Owned before the status is checked, because libpq needs PQfinish for a failed connection too.
  // The error text belongs to the connection and is copied into the exception while that still
  // exists.
  std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdb(uri.c_str()), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK)
    throw std::runtime_error("cannot connect to " + uri + ": " + PQerrorMessage(connection.get()));
  return connection;
}

}  // namespace

PostgresqlServer& PostgresqlServer::shared() {
  // Built on the first call and destroyed at the end of the program, which is what stops the
  // server. If the constructor throws, the next call tries again.
  static PostgresqlServer server;
  return server;
}

// The programs are looked up in the initialiser list, so when they are missing this throws before
// any folder is made.
PostgresqlServer::PostgresqlServer() : bin_(serverPrograms()), password_("s3cret-Pw_for-tests") {
  char made[] = "/tmp/filterbench-pg-XXXXXX";
  if (mkdtemp(made) == nullptr) throw std::runtime_error("cannot make the server's folder");
  folder_ = made;
  // PostgreSQL refuses to run as root.
  if (geteuid() == 0) {
    // user_ stays empty unless the tests run as root; control() takes a non-empty name as the sign
    // to switch user.
    user_ = getpwnam("postgres") != nullptr ? "postgres" : "nobody";
    const passwd* account = getpwnam(user_.c_str());
    if (account == nullptr || chown(folder_.c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot give the server's folder to " + user_);
  }
  // The temporary stream is closed at the end of this statement, so the file is complete when
  // initdb reads it.
  std::ofstream(folder_ + "/password") << password_ << "\n";
  if (!user_.empty()) {
    const passwd* account = getpwnam(user_.c_str());
    // The file was created by root after the folder was handed over, so it needs its own change of
    // owner.
    if (chown((folder_ + "/password").c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot give the password file to " + user_);
  }
  // The order matters: start() passes port_ to the server and needs the data folder that initdb
  // makes.
  port_ = freePort();
  control("initdb");
  start();
}

PostgresqlServer::~PostgresqlServer() {
  // A test may have left the server stopped. Stopping it again would make pg_ctl fail and
  // control() throw out of a destructor.
  if (running_) control("stop");
  runPiped("/bin/rm", "/", "", {}, {"-rf", folder_});
}

void PostgresqlServer::control(const std::string& what) {
  std::vector<std::string> arguments;
  std::string program;
  if (what == "initdb") {
    program = bin_ + "/initdb";
    // The two auth options give the two ways in: connections over the socket need no password,
    // those over the loopback port do. The password file sets it for the filterbench user.
    arguments = {"-D",
                 folder_ + "/data",
                 "-U",
                 "filterbench",
                 "--pwfile=" + folder_ + "/password",
                 "--auth-local=trust",
                 "--auth-host=scram-sha-256",
                 "-E",
                 "UTF8",
                 "--locale=C",
                 "--no-sync"};
  } else {
    program = bin_ + "/pg_ctl";
    // With -w pg_ctl returns only when the server is up or down, waiting at most 60 seconds, so a
    // test can connect right after start(). With -l the server writes to a log file; otherwise it
    // would hold runPiped's output pipes open, and runPiped reads until they end.
    arguments = {"-D", folder_ + "/data", "-w", "-t", "60", "-l", folder_ + "/log"};
    if (what == "start") {
      // The port counts for the socket as well, as PostgreSQL puts it in the socket file's name.
      // fsync=off gives up crash durability, which a throwaway server does not need.
      arguments.insert(
          arguments.end(),
          {"-o", "-k " + folder_ + " -p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -c fsync=off",
           "start"});
    } else {
      // Fast mode ends open sessions instead of waiting for clients to leave.
      arguments.insert(arguments.end(), {"-m", "fast", "stop"});
    }
  }
  if (!user_.empty()) {
    // The program's path goes into the arguments before program is replaced by runuser. The "--"
    // keeps runuser from reading -D and the rest as its own options.
    arguments.insert(arguments.begin(), {"-u", user_, "--", program});
    program = "/usr/sbin/runuser";
  }
  const Outcome outcome = runPiped(program, "/", "", {}, arguments);
  if (outcome.exit_code != 0)
    throw std::runtime_error("PostgreSQL's " + what + " failed: " + outcome.out + outcome.err);
}

void PostgresqlServer::stop() {
  control("stop");
  // Reached only when control() did not throw, so after a failed stop the destructor still tries.
  running_ = false;
}

void PostgresqlServer::start() {
  control("start");
  running_ = true;
}

std::string PostgresqlServer::freshDatabase() {
  const std::string name = "store_" + std::to_string(++databases_);
  const std::string base = "postgresql://filterbench@/";
  // libpq takes a host that begins with a slash as the folder of a socket.
  const std::string where = "?host=" + folder_ + "&port=" + std::to_string(port_);
  // Sent over the postgres database, since the new one cannot be connected to before it exists.
  execute(base + "postgres" + where, "CREATE DATABASE " + name);
  return base + name + where;
}

std::string PostgresqlServer::overLoopback(const std::string& socket_uri, bool with_password) const {
  // Expects a URI as freshDatabase() builds it: the name is what stands between "@/" and "?", here
  // store_1 for the first database.
  const size_t slash = socket_uri.find("@/") + 2, query = socket_uri.find('?');
  const std::string name = socket_uri.substr(slash, query - slash);
  return "postgresql://filterbench" + (with_password ? ":" + password_ : std::string()) +
         "@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void PostgresqlServer::execute(const std::string& uri, const std::string& sql) const {
  auto connection = connect(uri);
  PGresult* result = PQexec(connection.get(), sql.c_str());
  const bool done = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
  // Copied before PQclear, which frees the message with the result.
  const std::string why = PQresultErrorMessage(result);
  PQclear(result);
  if (!done) throw std::runtime_error(sql + ": " + why);
}

std::string PostgresqlServer::value(const std::string& uri, const std::string& sql) const {
  auto connection = connect(uri);
  PGresult* result = PQexec(connection.get(), sql.c_str());
  std::string found;
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    const std::string why = PQresultErrorMessage(result);
    PQclear(result);
    throw std::runtime_error(sql + ": " + why);
  }
  // No rows, an SQL null and an empty string all come back as "".
  if (PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) found = PQgetvalue(result, 0, 0);
  PQclear(result);
  return found;
}

}  // namespace testing
}  // namespace filterbench
