// The SQL the store speaks, as either database runs it: a connection, its statements with their
// values bound in order (each "?" of the text), and the database's failures as StoreError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace filterbench {
namespace sweep {

enum class Dialect { sqlite, postgresql };

// How a server sends a statement's rows: as text, or (binary) its numbers as they are, which
// spares the server writing them and the reader parsing them again; a statement of many rows
// whose columns are all integers, reals or text asks for binary. SQLite has no such difference.
enum class RowFormat { text, binary };

// One database's statement, its values bound in order.
class SqlQuery {
 public:
  virtual ~SqlQuery() = default;
  virtual void bindText(const std::string& text) = 0;
  virtual void bindInteger(std::int64_t value) = 0;
  virtual void bindReal(double value) = 0;
  virtual void bindNull() = 0;
  virtual bool step() = 0;  // true while there is a row
  virtual std::string text(int column) const = 0;
  // The text without a copy, valid until the next step.
  virtual std::string_view view(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual bool null(int column) const = 0;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual Dialect dialect() const = 0;
  virtual std::unique_ptr<SqlQuery> prepare(const std::string& sql, RowFormat format) = 0;
  // Statements without values, one or several.
  virtual void execute(const std::string& sql, const std::string& doing) = 0;
  // A transaction that will write: SQLite takes its write lock at once, so that two writers never
  // meet halfway.
  virtual void beginWriting(const std::string& doing) = 0;
  void commit(const std::string& doing) { execute("COMMIT", doing); }
  virtual void rollback() noexcept = 0;
  // Whether another connection to the store reaches the same rows: not so for a store read
  // through a migrated copy in memory.
  virtual bool sharesItsRows() const { return true; }
};

// A prepared statement, its values bound in order.
class Statement {
 public:
  Statement(SqlConnection& connection, const std::string& sql, RowFormat format = RowFormat::text)
      : query_(connection.prepare(sql, format)) {}

  Statement& bind(const std::string& text);
  Statement& bind(std::int64_t value);
  Statement& bind(std::int64_t value, bool present);  // null when not present
  Statement& bind(double value, bool present = true);
  bool step() { return query_->step(); }
  std::string text(int column) const { return query_->text(column); }
  std::string_view view(int column) const { return query_->view(column); }
  std::int64_t integer(int column) const { return query_->integer(column); }
  double real(int column) const { return query_->real(column); }
  bool null(int column) const { return query_->null(column); }

 private:
  std::unique_ptr<SqlQuery> query_;
};

// A table's definition, written in SQLite's words, as `dialect` writes it: in PostgreSQL an
// integer is 64 bits, a real 64 bits, an id its own sequence, and text ordered by its bytes, as
// SQLite orders it.
std::string inDialect(const std::string& sql, Dialect dialect);

}  // namespace sweep
}  // namespace filterbench
