#pragma once
// The program's entry sequence, callable from tests as well as from main.

// Declares the settings, applies the command line, and runs the experiment
// when the command line asks for a run and the settings are within the
// working range.  The first failing step decides the exit status: a
// malformed option value 2; unknown arguments 2 (unless "--help" is given);
// a requested file that cannot be written 3; settings refused 1.  Help and
// a written file end with 0.  Errors that end the process early exit
// directly, with their message on standard error.
int RunProgram(int argc, char** argv);
