// corvtally: a pass/fail summary of a folder of corvane analyze reports.
#include "core/program_shell.h"
#include "tally/run.h"

int main(int argc, char **argv) { return run_program(argc, argv, run_tally); }
