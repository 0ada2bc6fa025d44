/*
 * Writes the configuration as a macros file: a fixed preamble, then one KIV_BUILD_CONFIG call that
 * holds the groups and their entries in stored order. Each entry supplies its own type name and
 * literal value, and its description is quoted by to_literal. Nothing is changed in the
 * configuration; the text goes straight to the stream.
 */
#include "settings/config.hpp"
#include "settings/literal.hpp"

namespace kiv {

namespace {

constexpr const char* kMacrosPreamble =
    "/////////////////////////////////////////////////////////////////////////////////\n"
    "//  This is an auto-generated file that defines a set of configuration options.\n"
    "//\n"
    "//  To create a new config from scratch, the format is:\n"
    "//    KIV_BUILD_CONFIG( CLASS_NAME, OPTIONS... )\n"
    "//\n"
    "//  To extend an existing config, simply use:\n"
    "//    KIV_EXTEND_CONFIG( NEW_NAME, BASE_CLASS, OPTIONS... )\n"
    "//\n"
    "//  The available OPTIONS are:\n"
    "//\n"
    "//  GROUP(group name, group description string)\n"
    "//   Start a new group of configuration options.  Group structure is preserved\n"
    "//   when user-accessible configuration options are generated.\n"
    "//\n"
    "//  VALUE(variable name, type, default value, description string)\n"
    "//   Create a new setting in the kiv::Config object that can be easily accessed.\n"
    "//\n"
    "//  CONST(variable name, type, fixed value, description string)\n"
    "//   Create a new configuration constant that cannot be changed.  In practice,\n"
    "//   allows broader optimizations in the code.\n"
    "//\n"
    "//  ALIAS(alias name)\n"
    "//   Include an alias for the previous setting.  This command is useful to\n"
    "//   maintain backward compatibility if names change in newer software versions.\n"
    "\n";

}  // namespace

// Group descriptions go between the quotes as they stand, the form existing
// macros files have; only setting descriptions and values are escaped.
void Config::WriteMacros(std::ostream& os, bool as_const) const {
  os << kMacrosPreamble;
  // The last name in class_chain_ becomes the class name, so the chain must not be empty here.
  os << "KIV_BUILD_CONFIG(" << class_chain_.back() << ",\n";
  for (const auto& group : groups_) {
    os << "  GROUP(" << group->Name() << ", \"" << group->Description() << "\"),\n";
    for (const ConfigEntry* entry : group->Entries()) {
      // With as_const every entry is written as CONST; without it only those that are constant
      // already. An int setting SEED with literal value 5 and description seed comes out as
      // VALUE(SEED, int, 5, "seed").
      os << ((as_const || entry->IsConst()) ? "    CONST(" : "    VALUE(") << entry->Name() << ", "
         << entry->TypeName() << ", " << entry->GetLiteralValue() << ", " << to_literal(entry->Description())
         << "),\n";
      // Aliases must directly follow their entry, since ALIAS applies to the setting before it.
      for (const std::string& alias : entry->Aliases()) {
        os << "      ALIAS(" << alias << "),\n";
      }
    }
    os << "\n";
  }
  os << ")\n";
}

}  // namespace kiv
