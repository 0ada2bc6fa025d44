#pragma once
// The world's signal hub: the manager its signals register with.
//
// Signals are built with `&control.GetSignalManager()` as their manager, so
// they record the inner manager, not the control.  The control holds no
// action objects: nothing in the program attaches actions by name.

#include "signals/signal_manager.hpp"

namespace kiv {

namespace internal {

class SignalControl_Base {
 public:
  virtual SignalManager& GetSignalManager() = 0;
  virtual void NotifyConstruct(SignalBase* signal) = 0;
  virtual ~SignalControl_Base() = default;
};

}  // namespace internal

class SignalControl : public internal::SignalControl_Base {
 public:
  internal::SignalManager& GetSignalManager() override { return signal_manager_; }
  // Registers with the inner manager, exactly as the manager itself does.
  void NotifyConstruct(SignalBase* signal) override { signal_manager_.NotifyConstruct(signal); }

 private:
  internal::SignalManager signal_manager_;
};

}  // namespace kiv
