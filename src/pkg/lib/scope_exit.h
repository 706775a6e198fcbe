#pragma once

// Runs a function when it goes out of scope, on every way out (an early return or an
// exception included): the END line of a START/END pair of log lines, for example.

#include <utility>

namespace lib {

template <class Fn>
class ScopeExit {
  public:
    explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
    ~ScopeExit() { fn_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    Fn fn_;
};

}  // namespace lib
