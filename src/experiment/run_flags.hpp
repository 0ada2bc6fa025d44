#pragma once
// The flags of a run that are not settings: whether it resumes from its
// checkpoint, and how often it writes one.

#include <string>
#include <vector>

struct RunFlags {
  // "--resume": go on from checkpoint.nkoee when there is one.
  bool resume = false;
  // "--checkpoint-every SECONDS": wall-clock seconds between checkpoints; 0 is none.
  double checkpoint_every = 300;
};

// Takes "--resume" and "--checkpoint-every SECONDS" out of `args` (each at
// most once); the rest is left for the settings.  A UsageError when the
// interval is missing, not a decimal number of at least 0, or a flag is given
// twice.
RunFlags TakeRunFlags(std::vector<std::string>& args);
