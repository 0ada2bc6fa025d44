/*
 * Keeps the bookkeeping that signals of all signatures share: the map from keys to action
 * positions, and the links to managers. The callables live in the derived class, which must add or
 * remove them at the positions used here, or keys would lead to the wrong action.
 */
#include "signals/signal.hpp"

#include "signals/signal_manager.hpp"

namespace kiv {

// Runs before the derived part exists, so the manager may use only the base members.
SignalBase::SignalBase(const std::string& name, internal::SignalManager_Base* manager) : name_(name) {
  if (manager != nullptr) manager->NotifyConstruct(this);
}

SignalBase::~SignalBase() {
  for (internal::SignalManager_Base* manager : managers_) manager->NotifyDestruct(this);
}

SignalKey SignalBase::NewKey(std::size_t position) {
  ++last_key_id_;
  const SignalKey key{last_key_id_, signal_id_};
  action_index_[key] = position;
  return key;
}

std::optional<std::size_t> SignalBase::ReleaseKey(SignalKey key) {
  const auto found = action_index_.find(key);
  if (found == action_index_.end()) return std::nullopt;
  const std::size_t position = found->second;
  action_index_.erase(found);
  // With positions 0, 1 and 2, releasing 1 turns 2 into 1, as erasing the callable does.
  for (auto& [other_key, other_position] : action_index_) {
    if (other_position > position) --other_position;
  }
  return position;
}

void SignalBase::RefuseAction(const ActionBase& action) const {
  throw InternalError("action \"" + action.GetName() + "\" must match the signature of signal \"" + name_ +
                      "\", but it does not");
}

void SignalBase::Register(std::uint32_t signal_id, internal::SignalManager_Base* manager) {
  signal_id_ = signal_id;
  managers_.push_back(manager);
}

void SignalBase::ForgetManager(const internal::SignalManager_Base* manager) {
  std::erase(managers_, manager);
}

}  // namespace kiv
