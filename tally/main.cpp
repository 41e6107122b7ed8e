#include "tally/run.h"

int main(int argc, char **argv) { return run_tally(argc, argv); }
