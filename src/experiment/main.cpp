/*
 * Passes the command line to RunProgram, whose result becomes the exit status.
 */
#include "experiment/program.hpp"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
