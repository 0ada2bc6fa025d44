#pragma once
// An ordered list of callables of one signature, run one after the other.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "core/failure.hpp"

namespace kiv {

template <typename FUN>
class FunctionSet;

// `Run` calls every callable in list order with the same arguments and
// discards what they return; callers that need the results iterate instead.
// Running allocates nothing.  A callable must not add or remove callables of
// the set that is running it.
template <typename RETURN, typename... ARGS>
class FunctionSet<RETURN(ARGS...)> {
 public:
  using fun_t = std::function<RETURN(ARGS...)>;

  void Add(fun_t fun) { funs_.push_back(std::move(fun)); }

  // Erases the callable at `pos`; those behind it move one position forward.
  void Remove(std::size_t pos) {
    KIV_ASSERT(pos < funs_.size());
    funs_.erase(funs_.begin() + static_cast<std::ptrdiff_t>(pos));
  }

  void Run(ARGS... args) const {
    for (const fun_t& fun : funs_) fun(args...);
  }

  std::size_t size() const { return funs_.size(); }
  auto begin() const { return funs_.begin(); }
  auto end() const { return funs_.end(); }

 private:
  std::vector<fun_t> funs_;
};

}  // namespace kiv
