#pragma once
// Data nodes: accumulators of a stream of values, assembled from modules.
//
// A node type lists its modules in ascending id order.  Each module is one
// layer of `internal::DataNodeModule`; the layer of the highest id is
// outermost and derives from the layer of the next lower id, down to the base
// layer every node has.  Adding a value runs the outermost layer's
// `AddDatum`, and each layer does its own work before handing the value
// inwards.  So the moments layer sees the count and total from before the
// value, which its update formulas need.
//
// Adding a value allocates nothing and keeps no list of past values.  The
// mean of an empty node is the quotient 0/0, a not-a-number value, and its
// minimum and maximum are 0.
//
// Pulling: `PullData` on a node without the pull module does nothing.  A node
// with it calls each pull function in the order added and adds its value,
// then each pull-set function in the order added and adds its values in
// order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/checkpoint_io.hpp"
#include "signals/function_set.hpp"

namespace kiv {

enum class data { CurrentValue = 0, Description = 1, Range = 4, Moments = 7, Pull = 8 };

namespace internal {

template <typename VAL_TYPE, data... MODS>
class DataNodeModule;

// The base layer: the count of values since creation or the last reset.
template <typename VAL_TYPE>
class DataNodeModule<VAL_TYPE> {
 public:
  std::uint64_t GetCount() const { return value_count_; }
  void PullData() {}
  void Reset() { value_count_ = 0; }
  // The values the node holds (its texts and pull functions are set up
  // afresh by its owner), innermost module first.
  void SaveState(CheckpointWriter& out) const { out.U64(value_count_); }
  void LoadState(CheckpointReader& in) { value_count_ = in.U64(); }

 protected:
  void AddDatum(const VAL_TYPE&) { ++value_count_; }

  std::uint64_t value_count_ = 0;
};

template <typename VAL_TYPE, data... INNER>
class DataNodeModule<VAL_TYPE, data::CurrentValue, INNER...> : public DataNodeModule<VAL_TYPE, INNER...> {
  using inner_t = DataNodeModule<VAL_TYPE, INNER...>;

 public:
  const VAL_TYPE& GetCurrent() const { return current_value_; }
  void SaveState(CheckpointWriter& out) const {
    inner_t::SaveState(out);
    out.Plain(current_value_);
  }
  void LoadState(CheckpointReader& in) {
    inner_t::LoadState(in);
    current_value_ = in.Plain<VAL_TYPE>();
  }

 protected:
  void AddDatum(const VAL_TYPE& value) {
    current_value_ = value;
    inner_t::AddDatum(value);
  }

 private:
  VAL_TYPE current_value_{};  // survives Reset
};

template <typename VAL_TYPE, data... INNER>
class DataNodeModule<VAL_TYPE, data::Description, INNER...> : public DataNodeModule<VAL_TYPE, INNER...> {
 public:
  const std::string& GetName() const { return name_; }
  const std::string& GetDescription() const { return description_; }
  const std::string& GetKeyword() const { return keyword_; }
  void SetName(const std::string& name) { name_ = name; }
  void SetDescription(const std::string& description) { description_ = description; }
  void SetKeyword(const std::string& keyword) { keyword_ = keyword; }

 private:
  std::string name_;
  std::string description_;
  std::string keyword_;
};

template <typename VAL_TYPE, data... INNER>
class DataNodeModule<VAL_TYPE, data::Range, INNER...> : public DataNodeModule<VAL_TYPE, INNER...> {
  using inner_t = DataNodeModule<VAL_TYPE, INNER...>;

 public:
  const VAL_TYPE& GetTotal() const { return total_; }
  const VAL_TYPE& GetMin() const { return min_value_; }
  const VAL_TYPE& GetMax() const { return max_value_; }
  // Unguarded: an empty node's mean is 0/0.
  double GetMean() const { return static_cast<double>(total_) / static_cast<double>(this->value_count_); }

  void Reset() {
    total_ = 0;
    min_value_ = 0;
    max_value_ = 0;
    inner_t::Reset();
  }
  void SaveState(CheckpointWriter& out) const {
    inner_t::SaveState(out);
    out.Plain(total_);
    out.Plain(min_value_);
    out.Plain(max_value_);
  }
  void LoadState(CheckpointReader& in) {
    inner_t::LoadState(in);
    total_ = in.Plain<VAL_TYPE>();
    min_value_ = in.Plain<VAL_TYPE>();
    max_value_ = in.Plain<VAL_TYPE>();
  }

 protected:
  void AddDatum(const VAL_TYPE& value) {
    total_ += value;
    if (this->value_count_ == 0) {
      min_value_ = value;
      max_value_ = value;
    } else {
      if (value < min_value_) min_value_ = value;
      if (value > max_value_) max_value_ = value;
    }
    inner_t::AddDatum(value);
  }

  VAL_TYPE total_{};

 private:
  VAL_TYPE min_value_{};
  VAL_TYPE max_value_{};
};

// Running sums of the 2nd, 3rd and 4th powers of the deviations from the
// mean, updated one value at a time; m2 / count is the population variance.
template <typename VAL_TYPE, data... INNER>
class DataNodeModule<VAL_TYPE, data::Moments, INNER...> : public DataNodeModule<VAL_TYPE, INNER...> {
  using inner_t = DataNodeModule<VAL_TYPE, INNER...>;
  static_assert(((INNER == data::Range) || ...), "the moments module needs the range module's total");

 public:
  double GetM2() const { return m2_; }
  double GetM3() const { return m3_; }
  double GetM4() const { return m4_; }

  void Reset() {
    m2_ = 0;
    m3_ = 0;
    m4_ = 0;
    inner_t::Reset();
  }
  void SaveState(CheckpointWriter& out) const {
    inner_t::SaveState(out);
    out.F64(m2_);
    out.F64(m3_);
    out.F64(m4_);
  }
  void LoadState(CheckpointReader& in) {
    inner_t::LoadState(in);
    m2_ = in.F64();
    m3_ = in.F64();
    m4_ = in.F64();
  }

 protected:
  void AddDatum(const VAL_TYPE& value) {
    const std::uint64_t count = this->value_count_;
    // Both counts come from the integer, so n + 1 is exact before conversion.
    const double n = static_cast<double>(count);
    const double n1 = static_cast<double>(count + 1);
    const double total = static_cast<double>(this->total_);
    const double mean = count == 0 ? total : total / n;
    const double delta = static_cast<double>(value) - mean;
    const double d = delta / n1;
    const double d2 = d * d;
    const double term = delta * d * n;
    m4_ += term * d2 * (n1 * n1 - 3.0 * n1 + 3.0) + 6.0 * d2 * m2_ - 4.0 * d * m3_;
    m3_ += term * d * (n1 - 2.0) - 3.0 * d * m2_;
    m2_ += term;
    inner_t::AddDatum(value);
  }

 private:
  double m2_ = 0;
  double m3_ = 0;
  double m4_ = 0;
};

template <typename VAL_TYPE, data... INNER>
class DataNodeModule<VAL_TYPE, data::Pull, INNER...> : public DataNodeModule<VAL_TYPE, INNER...> {
  using inner_t = DataNodeModule<VAL_TYPE, INNER...>;

 public:
  void AddPull(std::function<VAL_TYPE()> fun) { pull_functions_.Add(std::move(fun)); }
  void AddPullSet(std::function<std::vector<VAL_TYPE>()> fun) { pull_set_functions_.Add(std::move(fun)); }

  void PullData() {
    for (const auto& fun : pull_functions_) AddDatum(fun());
    for (const auto& fun : pull_set_functions_) {
      for (const VAL_TYPE& value : fun()) AddDatum(value);
    }
  }

 protected:
  // Pull is the highest id, so this layer is always the outermost one and
  // its AddDatum is the whole chain.
  void AddDatum(const VAL_TYPE& value) { inner_t::AddDatum(value); }

 private:
  FunctionSet<VAL_TYPE()> pull_functions_;
  FunctionSet<std::vector<VAL_TYPE>()> pull_set_functions_;
};

template <data... MODS>
constexpr bool StrictlyAscending() {
  int previous = -1;
  bool ascending = true;
  ((ascending = ascending && static_cast<int>(MODS) > previous, previous = static_cast<int>(MODS)), ...);
  return ascending;
}

// Reverses the ascending module list, so the highest id heads the chain.
template <typename VAL_TYPE, typename REVERSED, data... TODO>
struct DataNodeChain;

template <data... MODS>
struct DataList {};

template <typename VAL_TYPE, data... REVERSED>
struct DataNodeChain<VAL_TYPE, DataList<REVERSED...>> {
  using type = DataNodeModule<VAL_TYPE, REVERSED...>;
};

template <typename VAL_TYPE, data... REVERSED, data FIRST, data... REST>
struct DataNodeChain<VAL_TYPE, DataList<REVERSED...>, FIRST, REST...>
    : DataNodeChain<VAL_TYPE, DataList<FIRST, REVERSED...>, REST...> {};

}  // namespace internal

template <typename VAL_TYPE, data... MODS>
class DataNode : public internal::DataNodeChain<VAL_TYPE, internal::DataList<>, MODS...>::type {
  static_assert(internal::StrictlyAscending<MODS...>(),
                "list a node's modules once each, in ascending id order");

 public:
  DataNode() = default;
  // Data files refer to nodes by address.
  DataNode(const DataNode&) = delete;
  DataNode& operator=(const DataNode&) = delete;

  void Add(const VAL_TYPE& value) { this->AddDatum(value); }
};

}  // namespace kiv
