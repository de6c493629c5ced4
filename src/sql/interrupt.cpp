#include "sql/interrupt.h"

namespace corvane::sql {
namespace {

// Virtual-machine steps between two looks at the context: frequent enough to
// stop within microseconds, rare enough to cost nothing measurable.
constexpr int kProgressInterval = 1000;

}  // namespace

InterruptScope::InterruptScope(sqlite3* db, const Context* ctx) : db_(db), ctx_(ctx) {
  if (ctx_ != nullptr) sqlite3_progress_handler(db_, kProgressInterval, &OnProgress, this);
}

InterruptScope::~InterruptScope() {
  if (ctx_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int InterruptScope::OnProgress(void* self) {
  auto* scope = static_cast<InterruptScope*>(self);
  if (!scope->cause_) scope->cause_ = scope->ctx_->Err();
  return scope->cause_ ? 1 : 0;
}

}  // namespace corvane::sql
