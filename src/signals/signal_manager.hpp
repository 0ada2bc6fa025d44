#pragma once
// The registry that gives signals their ids and finds them by name.
//
// Registering a second signal under a taken name silently replaces the first
// in the name map; the first keeps its id and still counts the manager among
// its own.  Destroying either signal of a shared name removes the name.
//
// A manager never owns signals: they are members of their owners.  A manager
// destroyed while signals are still registered with it detaches itself from
// each of them (including ones whose name was taken over), so that no signal
// is deleted by someone who did not create it and none later reports its
// destruction to a manager that is gone.  Those signals keep their ids.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "signals/signal.hpp"

namespace kiv::internal {

class SignalManager_Base {
 public:
  virtual void NotifyConstruct(SignalBase* signal) = 0;
  virtual void NotifyDestruct(SignalBase* signal) = 0;
  virtual ~SignalManager_Base() = default;
};

class SignalManager : public SignalManager_Base {
 public:
  SignalManager() = default;
  SignalManager(const SignalManager&) = delete;
  SignalManager& operator=(const SignalManager&) = delete;
  ~SignalManager() override;

  // Stores the signal under its name, gives it the next id (the first is 1)
  // and adds this manager to the signal's managers.
  void NotifyConstruct(SignalBase* signal) override;
  // Removes whatever entry is stored under the signal's name.
  void NotifyDestruct(SignalBase* signal) override;

  // The signal registered under `name`, or nullptr.
  SignalBase* Find(const std::string& name) const;

 private:
  std::unordered_map<std::string, SignalBase*> signals_by_name_;  // not owned
  std::uint32_t next_signal_id_ = 1;
  // Every signal still pointing at this manager, shadowed names included.
  std::vector<SignalBase*> registered_;  // not owned
};

}  // namespace kiv::internal
