#pragma once
// Signals: named, typed hooks whose actions run in attachment order each
// time the signal fires.
//
// A signal registered with a manager gets an id from it and unregisters
// itself when destroyed.  Keys are matched as whole values, so two signals
// that were never registered (both id 0) cannot tell each other's keys apart;
// every signal that hands out keys meant for removal should be registered.
// Signals are neither copied nor moved: managers refer to them by address.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "signals/action.hpp"
#include "signals/function_set.hpp"
#include "signals/signal_key.hpp"

namespace kiv {

namespace internal {
class SignalManager_Base;
class SignalManager;
}  // namespace internal

class SignalBase {
 public:
  SignalBase(const SignalBase&) = delete;
  SignalBase& operator=(const SignalBase&) = delete;
  virtual ~SignalBase();

  // A new signal of the same signature and name: no actions, no keys, id 0,
  // registered with no manager.
  virtual std::unique_ptr<SignalBase> Clone() const = 0;
  virtual std::size_t GetNumArgs() const = 0;
  virtual std::size_t GetNumActions() const = 0;
  // Attaches a copy of the action's callable.  An action of another
  // signature is refused: the run ends with an error (test with `TestMatch`).
  virtual SignalKey AddAction(ActionBase& action) = 0;
  // True exactly when the action is an `Action` of this signal's signature.
  virtual bool TestMatch(const ActionBase& action) const = 0;
  // Detaches the action of `key`.  A key this signal did not hand out, or
  // whose action was already removed, leaves the signal unchanged.
  virtual void Remove(SignalKey key) = 0;

  const std::string& GetName() const { return name_; }
  std::uint32_t GetSignalID() const { return signal_id_; }

 protected:
  // Registers the new signal with `manager` when one is given.
  SignalBase(const std::string& name, internal::SignalManager_Base* manager);

  // Hands out the next key for an action about to take `position`.
  SignalKey NewKey(std::size_t position);
  // Forgets `key` and returns the position its action held, closing the gap
  // in the stored positions; nothing when the key is not live here.
  std::optional<std::size_t> ReleaseKey(SignalKey key);

  [[noreturn]] void RefuseAction(const ActionBase& action) const;

 private:
  friend class internal::SignalManager;
  void Register(std::uint32_t signal_id, internal::SignalManager_Base* manager);
  void ForgetManager(const internal::SignalManager_Base* manager);

  std::string name_;
  std::uint32_t signal_id_ = 0;
  std::uint32_t last_key_id_ = 0;
  std::map<SignalKey, std::size_t> action_index_;
  std::vector<internal::SignalManager_Base*> managers_;  // not owned
};

template <typename FUN>
class Signal;

// Firing runs every action in attachment order with the same arguments and
// allocates nothing.  An empty callable raises std::bad_function_call when
// its turn comes; the actions before it have run.  Actions must not attach
// or remove actions of the signal that is firing them.
template <typename... ARGS>
class Signal<void(ARGS...)> : public SignalBase {
 public:
  using fun_t = std::function<void(ARGS...)>;

  explicit Signal(const std::string& name = "", internal::SignalManager_Base* manager = nullptr)
      : SignalBase(name, manager) {}

  std::unique_ptr<SignalBase> Clone() const override { return std::make_unique<Signal>(GetName()); }
  std::size_t GetNumArgs() const override { return sizeof...(ARGS); }
  std::size_t GetNumActions() const override { return actions_.size(); }

  SignalKey AddAction(fun_t fun) {
    const SignalKey key = NewKey(actions_.size());
    actions_.Add(std::move(fun));
    return key;
  }

  SignalKey AddAction(ActionBase& action) override {
    if (!TestMatch(action)) RefuseAction(action);
    return AddAction(static_cast<const Action<void(ARGS...)>&>(action).GetFun());
  }

  bool TestMatch(const ActionBase& action) const override {
    return typeid(action) == typeid(Action<void(ARGS...)>);
  }

  void Fire(ARGS... args) { actions_.Run(args...); }

  void Remove(SignalKey key) override {
    if (const std::optional<std::size_t> position = ReleaseKey(key)) actions_.Remove(*position);
  }

 private:
  FunctionSet<void(ARGS...)> actions_;
};

}  // namespace kiv
