/*
 * Keeps two records of the signals: a map for lookup by name, and a list of those to detach when
 * the manager goes first.
 */
#include "signals/signal_manager.hpp"

#include <algorithm>

namespace kiv::internal {

SignalManager::~SignalManager() {
  for (SignalBase* signal : registered_) signal->ForgetManager(this);
}

void SignalManager::NotifyConstruct(SignalBase* signal) {
  signals_by_name_[signal->GetName()] = signal;
  signal->Register(next_signal_id_, this);
  ++next_signal_id_;
  registered_.push_back(signal);
}

// The signal's destructor is walking its manager list during this call, so that list must not be
// changed from here.
void SignalManager::NotifyDestruct(SignalBase* signal) {
  signals_by_name_.erase(signal->GetName());
  const auto found = std::find(registered_.begin(), registered_.end(), signal);
  if (found != registered_.end()) registered_.erase(found);
}

SignalBase* SignalManager::Find(const std::string& name) const {
  const auto found = signals_by_name_.find(name);
  return found == signals_by_name_.end() ? nullptr : found->second;
}

}  // namespace kiv::internal
