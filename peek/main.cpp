// corvpeek: spectral peaks of a WAV file around one point in time.
#include "peek/query_run.h"

int main(int argc, char **argv) { return run_query(argc, argv); }
