/*
 * Exercises signals, which run a list of attached actions when fired, and the manager that numbers
 * them and finds them by name. AddAction returns a key made of a serial within the signal and the
 * signal's own id; Remove needs both parts to match. Registration is optional: a signal without a
 * manager works the same but has id 0. Signals and managers may be destroyed in either order, and
 * the last tests check both.
 */
#include "signals/signal.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "signals/signal_control.hpp"
#include "signals/signal_manager.hpp"
#include "support/expect_failure.hpp"

namespace kiv {
namespace {

// Gives the argument count test a class type to put in a signature.
struct Position {
  unsigned index;
  unsigned pop_id;
};

TEST(Signal, FiringWithoutActionsDoesNothing) {
  Signal<void(std::size_t)> signal("::on-update");
  signal.Fire(3);
  EXPECT_EQ(signal.GetNumActions(), 0u);
}

TEST(Signal, ActionsRunInAttachmentOrderWithTheSameArguments) {
  Signal<void(std::string&, std::size_t)> signal("::offspring-ready");
  std::vector<std::string> log;
  signal.AddAction([&](std::string& s, std::size_t n) {
    log.push_back("A" + s + std::to_string(n));
    s += "!";
  });
  signal.AddAction([&](std::string& s, std::size_t n) { log.push_back("B" + s + std::to_string(n)); });
  std::string genome = "g";
  signal.Fire(genome, 4);
  // The change to genome outlives the first Fire, so this round starts from "g!" and A logs
  // "Ag!5".
  signal.Fire(genome, 5);
  // References reach every action, so B sees what A did to the argument.
  EXPECT_EQ(log, (std::vector<std::string>{"Ag4", "Bg!4", "Ag!5", "Bg!!5"}));
}

TEST(Signal, KeysCountFromOnePerSignalAndCarryTheRegistrationId) {
  internal::SignalManager manager;
  Signal<void()> first("first", &manager);
  Signal<void()> second("second", &manager);
  Signal<void()> loose("loose");
  first.AddAction([] {});
  first.AddAction([] {});
  const SignalKey second_key = second.AddAction([] {});
  const SignalKey loose_key = loose.AddAction([] {});
  // Serials are counted per signal: this is 1 although the first signal has already given out two
  // keys.
  EXPECT_EQ(second_key.key_id, 1u);
  EXPECT_EQ(second_key.signal_id, 2u);
  EXPECT_EQ(loose_key.key_id, 1u);
  // An id of 0 marks a signal that no manager has registered; managers count from 1.
  EXPECT_EQ(loose_key.signal_id, 0u);
  EXPECT_EQ(first.AddAction([] {}).key_id, 3u);
}

TEST(SignalKey, OrdersByKeyIdThenSignalId) {
  // The serial decides first, so 1 beats 2 despite the larger signal id 9. The extra parentheses
  // keep the macro from splitting at the comma inside the braces.
  EXPECT_LT((SignalKey{1, 9}), (SignalKey{2, 1}));
  EXPECT_LT((SignalKey{2, 1}), (SignalKey{2, 3}));
  EXPECT_EQ((SignalKey{2, 3}), (SignalKey{2, 3}));
}

TEST(Signal, RemovingShiftsTheStoredPositionsOfLaterActions) {
  Signal<void()> signal("s");
  std::string log;
  const SignalKey a = signal.AddAction([&] { log += 'A'; });
  const SignalKey b = signal.AddAction([&] { log += 'B'; });
  const SignalKey c = signal.AddAction([&] { log += 'C'; });
  // Taking out the middle action closes the gap, so C moves from position 2 to 1 while its key
  // stays the same.
  signal.Remove(b);
  EXPECT_EQ(signal.GetNumActions(), 2u);
  signal.Fire();
  EXPECT_EQ(log, "AC");
  signal.Remove(c);  // its action now sits at position 1, not 2
  log.clear();
  signal.Fire();
  EXPECT_EQ(log, "A");
  signal.Remove(a);
  EXPECT_EQ(signal.GetNumActions(), 0u);
}

TEST(Signal, RemovingAnUnknownOrRemovedKeyChangesNothing) {
  internal::SignalManager manager;
  Signal<void()> signal("s", &manager);
  std::string log;
  const SignalKey a = signal.AddAction([&] { log += 'A'; });
  signal.AddAction([&] { log += 'B'; });
  signal.Remove(a);
  // The position a had now belongs to B, so a stale key that still worked would remove the wrong
  // action.
  signal.Remove(a);
  // The right signal, but a serial it has not given out.
  signal.Remove(SignalKey{7, 1});
  signal.Remove(SignalKey{2, 5});  // right serial, other signal
  signal.Fire();
  EXPECT_EQ(log, "B");
}

TEST(Signal, AnEmptyActionThrowsAfterTheActionsBeforeIt) {
  Signal<void()> signal("s");
  std::string log;
  signal.AddAction([&] { log += 'A'; });
  // An empty function is accepted here and throws when it is called, so the error surfaces in
  // Fire. A has run by then, and C is not reached.
  signal.AddAction(std::function<void()>());
  signal.AddAction([&] { log += 'C'; });
  EXPECT_THROW(signal.Fire(), std::bad_function_call);
  EXPECT_EQ(log, "A");
}

TEST(Signal, CloneKeepsTheNameAndNothingElse) {
  internal::SignalManager manager;
  Signal<void(std::size_t)> signal("::on-death", &manager);
  signal.AddAction([](std::size_t) {});
  // The clone comes back as a SignalBase, so the argument count below is asked through the base
  // class.
  const std::unique_ptr<SignalBase> clone = signal.Clone();
  EXPECT_EQ(clone->GetName(), "::on-death");
  EXPECT_EQ(clone->GetNumActions(), 0u);
  EXPECT_EQ(clone->GetSignalID(), 0u);
  EXPECT_EQ(clone->GetNumArgs(), 1u);
  // The clone shares the name but is not registered, so the lookup still leads to the original.
  EXPECT_EQ(manager.Find("::on-death"), &signal);
}

TEST(Signal, CountsTheArgumentsOfItsSignature) {
  EXPECT_EQ(Signal<void()>().GetNumArgs(), 0u);
  EXPECT_EQ(Signal<void(std::size_t)>().GetNumArgs(), 1u);
  EXPECT_EQ((Signal<void(Position, Position)>().GetNumArgs()), 2u);
}

TEST(Signal, AcceptsOnlyActionObjectsOfItsOwnSignature) {
  Signal<void(std::size_t)> signal("::on-update");
  std::size_t seen = 0;
  Action<void(std::size_t)> matching([&](std::size_t n) { seen = n; }, "record");
  // An int would convert to std::size_t, but signatures must be the same, not merely convertible.
  Action<void(int)> other_type([](int) {}, "other type");
  Action<void()> other_count([] {}, "other count");
  EXPECT_TRUE(signal.TestMatch(matching));
  EXPECT_FALSE(signal.TestMatch(other_type));
  EXPECT_FALSE(signal.TestMatch(other_count));
  EXPECT_EQ(signal.AddAction(matching).key_id, 1u);
  signal.Fire(12);
  EXPECT_EQ(seen, 12u);
  // The report names both the action and the signal, which is why the action objects here are
  // given names.
  EXPECT_EQ(
      test_support::FailureReport<InternalError>([&] { signal.AddAction(other_type); }),
      "nk-oee: internal error: action \"other type\" must match the signature of signal \"::on-update\", "
      "but it does not\n");
}

TEST(SignalManager, GivesIdsInRegistrationOrderAndFindsByName) {
  // Declared before the signals and so destroyed after them; its manager is still there when they
  // go.
  SignalControl control;
  internal::SignalManager& manager = control.GetSignalManager();
  Signal<void(std::size_t)> before_repro("::before-repro", &manager);
  Signal<void()> destruct("::wolrd-destruct", &manager);
  EXPECT_EQ(before_repro.GetSignalID(), 1u);
  EXPECT_EQ(destruct.GetSignalID(), 2u);
  EXPECT_EQ(manager.Find("::wolrd-destruct"), &destruct);
  EXPECT_EQ(manager.Find("::on-swap"), nullptr);
  Signal<void()> late("late");
  // Registers a signal that was built without a manager; it gets the next id, 3, in place of 0.
  control.NotifyConstruct(&late);
  EXPECT_EQ(late.GetSignalID(), 3u);
  EXPECT_EQ(manager.Find("late"), &late);
}

TEST(SignalManager, DestroyingEitherSignalOfASharedNameRemovesTheName) {
  internal::SignalManager manager;
  Signal<void()> survivor("twin", &manager);
  {
    // A second signal of the same name takes over the lookup.
    Signal<void()> replacement("twin", &manager);
    EXPECT_EQ(manager.Find("twin"), &replacement);
  }
  // The name is not handed back to the survivor, which keeps its id but can no longer be found.
  EXPECT_EQ(manager.Find("twin"), nullptr);
  EXPECT_EQ(survivor.GetSignalID(), 1u);

  Signal<void()> newcomer("pair", &manager);
  { Signal<void()> original("pair", &manager); }
  EXPECT_EQ(manager.Find("pair"), nullptr);
}

TEST(SignalManager, ADestroyedManagerLeavesItsSignalsUsable) {
  auto manager = std::make_unique<internal::SignalManager>();
  // The next signal takes over this name, so the manager can no longer find this one by it. It too
  // outlives the manager, as it is destroyed at the end of the test.
  Signal<void()> shadowed("name", manager.get());
  auto signal = std::make_unique<Signal<void()>>("name", manager.get());
  int fired = 0;
  signal->AddAction([&] { ++fired; });
  manager.reset();
  signal->Fire();
  EXPECT_EQ(fired, 1);
  // The id stays as assigned even though the manager that gave it is gone.
  EXPECT_EQ(signal->GetSignalID(), 2u);
  signal.reset();  // must not reach the destroyed manager (checked under the sanitizers)
}

}  // namespace
}  // namespace kiv
