#pragma once
// Actions as objects: a named callable whose signature a signal can check at
// run time when it is handed the action only as an `ActionBase`.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace kiv {

class ActionBase {
 public:
  explicit ActionBase(std::string name) : name_(std::move(name)) {}
  virtual ~ActionBase() = default;

  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
};

// N is the number of arguments the action takes.
template <std::size_t N>
class ActionSize : public ActionBase {
 public:
  using ActionBase::ActionBase;
};

template <typename FUN>
class Action;

template <typename... ARGS>
class Action<void(ARGS...)> : public ActionSize<sizeof...(ARGS)> {
 public:
  using fun_t = std::function<void(ARGS...)>;

  Action(fun_t fun, std::string name) : ActionSize<sizeof...(ARGS)>(std::move(name)), fun_(std::move(fun)) {}

  const fun_t& GetFun() const { return fun_; }

 private:
  fun_t fun_;
};

}  // namespace kiv
