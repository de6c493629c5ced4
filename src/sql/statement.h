#ifndef CORVANE_SQL_STATEMENT_H_
#define CORVANE_SQL_STATEMENT_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/context.h"
#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::sql {

class StatementCache;

// Bytes bound as a BLOB rather than TEXT.
struct Blob {
  std::string_view bytes;
};

// A prepared statement. Values reach SQL only through bound parameters: there
// is deliberately no way to splice text into the statement.
//
// A Statement is prepared through a Lease (or Transaction) and must not be
// used after that lease ends. Binding errors are kept and returned by the next
// Step/Execute, so binds chain: stmt.Bind(1, id).Bind(":name", name).
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  template <std::integral T>
  Statement& Bind(int index, T value) {
    return BindInt64(index, static_cast<int64_t>(value));
  }
  template <std::floating_point T>
  Statement& Bind(int index, T value) {
    return BindDouble(index, static_cast<double>(value));
  }
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) {
    return Bind(index, std::string_view(text));
  }
  Statement& Bind(int index, Blob blob);
  Statement& Bind(int index, std::nullopt_t);
  template <typename T>
  Statement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : Bind(index, std::nullopt);
  }

  // Named parameters, with their prefix: ":id", "@id" or "$id".
  template <typename T>
  Statement& Bind(std::string_view name, const T& value) {
    int index = ParameterIndex(name);
    return index > 0 ? Bind(index, value) : *this;
  }

  // Binds the arguments to parameters 1..N.
  template <typename... Args>
  Statement& BindAll(const Args&... args) {
    int index = 0;
    (Bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row: true when a row is ready, false when done. The
  // context given at preparation (or here) interrupts a long step.
  Result<bool> Step();
  Result<bool> Step(const Context& ctx);

  // Steps through every remaining row, calling `row(*this)` on each; `row`
  // returns nothing or a Status, and its first error ends the walk. The one
  // loop every reader of many rows needs.
  template <typename RowFn>
  Status ForEachRow(RowFn&& row) {
    for (;;) {
      Result<bool> more = Step();
      if (!more) return more.error();
      if (!*more) return OkStatus();
      if constexpr (std::is_void_v<std::invoke_result_t<RowFn&, Statement&>>) {
        row(*this);
      } else {
        CORVANE_RETURN_IF_ERROR(row(*this));
      }
    }
  }

  // Runs to completion and returns the number of rows an INSERT, UPDATE or
  // DELETE changed.
  Result<int64_t> Execute();
  Result<int64_t> Execute(const Context& ctx);

  // Rewinds for another run and clears the bindings.
  void Reset();

  // Column getters for the current row, numbered from 0.
  int ColumnCount() const;
  bool IsNull(int column) const;
  int64_t ColumnInt64(int column) const;
  double ColumnDouble(int column) const;
  std::string ColumnText(int column) const;
  std::optional<std::string> ColumnOptionalText(int column) const;
  std::string ColumnBlob(int column) const;

 private:
  friend class Lease;
  // With a cache, the statement goes back to it when this ends.
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::optional<Context> ctx,
            std::shared_ptr<StatementCache> cache);
  void Release();

  Statement& BindInt64(int index, int64_t value);
  Statement& BindDouble(int index, double value);
  Statement& Check(int code);
  int ParameterIndex(std::string_view name);
  Result<bool> StepWith(const Context* ctx);
  Result<int64_t> ExecuteWith(const Context* ctx);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::optional<Context> ctx_;
  std::optional<Error> bind_error_;
  std::shared_ptr<StatementCache> cache_;
};

}  // namespace corvane::sql

#endif  // CORVANE_SQL_STATEMENT_H_
