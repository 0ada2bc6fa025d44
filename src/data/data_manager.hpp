#pragma once
// A name-ordered collection of data nodes of one type that owns them.
//
// `New` under a name that is taken stores a fresh node under it; the node it
// replaces is kept alive, unnamed, until the manager goes, because data-file
// columns may still refer to it.  `Get` of a name that holds no node ends the
// run with an error.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "data/data_node.hpp"

namespace kiv {

template <typename VAL_TYPE, data... MODS>
class DataManager {
 public:
  using node_t = DataNode<VAL_TYPE, MODS...>;

  node_t& New(const std::string& name) {
    std::unique_ptr<node_t>& slot = nodes_[name];
    if (slot) replaced_.push_back(std::move(slot));
    slot = std::make_unique<node_t>();
    return *slot;
  }

  node_t& Get(const std::string& name) {
    const auto found = nodes_.find(name);
    if (found == nodes_.end()) {
      throw InternalError("data node \"" + name +
                          "\" must exist before it is used, but it was never created");
    }
    return *found->second;
  }

  bool Has(const std::string& name) const { return nodes_.contains(name); }

  // The values of every named node, by name.  Load finds the same names
  // among the nodes its owner has made, or refuses the checkpoint.
  void SaveState(CheckpointWriter& out) const {
    out.U64(nodes_.size());
    for (const auto& [name, node] : nodes_) {
      out.Text(name);
      node->SaveState(out);
    }
  }
  void LoadState(CheckpointReader& in) {
    if (in.U64() != nodes_.size()) throw Refusal(in.Label() + " holds data nodes this run does not make");
    for (auto& [name, node] : nodes_) {
      if (in.Text() != name) throw Refusal(in.Label() + " holds data nodes this run does not make");
      node->LoadState(in);
    }
  }

 private:
  std::map<std::string, std::unique_ptr<node_t>> nodes_;
  std::vector<std::unique_ptr<node_t>> replaced_;
};

}  // namespace kiv
