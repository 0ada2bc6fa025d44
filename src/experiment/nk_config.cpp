/*
 * Registers each setting under a group with its type name, default text and description, and ties
 * it to the member that its accessor returns. The defaults exist only as these texts.
 */
#include "experiment/nk_config.hpp"

// The texts below are shown to users and stored in written configuration and
// macros files, misspellings included; they are kept exactly as they have
// always been.  The fitness-sharing settings sit in the last group because
// they were declared after it.
NKConfig::NKConfig() {
  AppendClassName("NKConfig");

  DeclareGroup("MAIN", "Global settings for NK model");
  // The type is repeated as text beside the member, so a change of one needs the same change in
  // the other and in the accessor.
  DeclareValue("K", "uint32_t", "10", "Level of epistasis in the NK model", K_);
  DeclareValue("N", "uint32_t", "200", "Number of bits in each organisms (must be > K)", N_);
  // The call names no setting, so it has to stay directly after N.
  DeclareAlias("GENOME_SIZE");
  DeclareValue("SEED", "int", "0", "Random number seed (0 for based on time)", SEED_);
  DeclareValue("POP_SIZE", "uint32_t", "1000", "Number of organisms in the popoulation.", POP_SIZE_);
  DeclareValue("MAX_GENS", "uint32_t", "2000", "How many generations should we process?", MAX_GENS_);
  // With the default N of 200, this re-draws 200 * 0.005 = 1 site per genome on average; half of
  // the re-draws keep the old bit.
  DeclareValue("MUT_RATE", "double", ".005", "Probability of each site being mutated.", MUT_RATE_);

  DeclareGroup("CHANGING_ENVIRONMENT", "Settings related to changing environments");
  // The default lies far beyond the 2000 generations of the default MAX_GENS.
  DeclareValue("CHANGE_RATE", "uint32_t", "100000", "How frequently should the environment change?",
               CHANGE_RATE_);
  DeclareValue("CHANGE_TYPE", "uint32_t", "0", "0 = Complete change, 1 = Oscilating", CHANGE_TYPE_);

  DeclareGroup("SELECTION_METHODS", "Settings related to selection");
  // The numbers in this text are what users enter, so they must agree with the code that acts on
  // SELECTION().
  DeclareValue("SELECTION", "uint32_t", "0",
               "Selection method. 0 = Tournament, 1 = fitness sharing, 2 = lexicase, "
               "3 = Eco-EA, 4 = Random",
               SELECTION_);
  DeclareValue("TOURNAMENT_SIZE", "int", "2",
               "For tournament selection, number of individuals to include in tournament", TOURNAMENT_SIZE_);

  DeclareGroup("OPEN_ENDED_EVOLUTION", "Settings related to tracking SOVEL metrics");
  DeclareValue("SOVEL_RESOLUTION", "int", "1", "How often should SOVEL metrics be calculated?",
               SOVEL_RESOLUTION_);
  DeclareValue("FILTER_LENGTH", "int", "1000",
               "How many generations should we use for the persistence filter?", FILTER_LENGTH_);
  DeclareValue("SHARING_THRESHOLD", "double", "50",
               "How similar do individuals need to be before they compete under fitness "
               "sharing?",
               SHARING_THRESHOLD_);
  DeclareValue("SHARING_ALPHA", "double", "1",
               "Alpha controls the shape of the sharing function under fitness sharing?", SHARING_ALPHA_);
}
