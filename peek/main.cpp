// corvpeek: spectral peaks of a WAV file around one point in time.
#include "core/program_shell.h"
#include "peek/query_run.h"

int main(int argc, char **argv) { return run_program(argc, argv, run_query); }
