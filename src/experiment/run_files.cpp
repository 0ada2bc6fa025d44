/*
 * Looks up a run file's declaration and turns declarations into text. The lookup returns an entry
 * of the compile-time table, whose columns supply the header, while two switches map enum values
 * to fixed words. An unknown name or enum value raises an InternalError instead of giving an empty
 * result.
 */
#include "experiment/run_files.hpp"

#include <algorithm>
#include <string>

#include "core/failure.hpp"

const RunFileDeclaration& RunFileNamed(std::string_view name) {
  const auto* file =
      std::find_if(kRunFileDeclarations.begin(), kRunFileDeclarations.end(),
                   [name](const RunFileDeclaration& declared) { return declared.name == name; });
  if (file == kRunFileDeclarations.end()) {
    throw kiv::InternalError("no run file is declared as " + std::string(name));
  }
  // The table has static storage, so the reference stays valid after the call.
  return *file;
}

std::string HeaderOf(const RunFileDeclaration& file) {
  std::string header;
  for (const ColumnDeclaration& column : file.columns) {
    // The comma precedes each key but the first: "update" and "num_orgs" give "update,num_orgs".
    if (!header.empty()) header += ',';
    header += column.key;
  }
  return header;
}

std::string_view ColumnKindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kWhole:
      return "whole";
    case ColumnKind::kCount:
      return "count";
    case ColumnKind::kReal:
      return "real";
    case ColumnKind::kAncestors:
      return "ancestors";
    case ColumnKind::kWholeOrEmpty:
      return "whole_or_empty";
    case ColumnKind::kBits:
      return "bits";
  }
  throw kiv::InternalError("a column kind without a name");
}

std::string_view RowTimingName(RowTiming rows) {
  switch (rows) {
    case RowTiming::kEveryTenUpdates:
      return "every_10_updates";
    case RowTiming::kEverySovelResolution:
      return "every_SOVEL_RESOLUTION_updates";
    case RowTiming::kAtTheEnd:
      return "at_the_end";
  }
  throw kiv::InternalError("a row timing without a name");
}
