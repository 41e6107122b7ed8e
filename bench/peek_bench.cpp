// One corvpeek query, run in-process as the program runs it, repeated: the
// median time per query and the process's peak memory, beside the size the
// whole file would take decoded.
//
//   peek_bench FILE SECONDS [REPEATS]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "peek/query_run.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peek_bench FILE SECONDS [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 3 ? atoi(argv[3]) : 20;
    std::string file = argv[1], at = argv[2];
    std::vector<std::string> args = {"corvpeek", "--input", file, "--at", at, "--json", "--window-samples", "32768"};
    std::vector<char *> argv_query;
    for (std::string &a : args) argv_query.push_back(&a[0]);
    // The answers go nowhere; only their cost is measured.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (run_query(static_cast<int>(argv_query.size()), argv_query.data()) != 0) return 1;
        ms.push_back(seconds_since(t0) * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    struct stat info;
    const double file_mib = stat(file.c_str(), &info) == 0 ? double(info.st_size) / (1 << 20) : 0.0;
    fprintf(stderr, "query (N = 32768, every channel) %.3f ms median of %d, peak RSS %.1f MiB; the file is %.0f MiB\n",
            ms[ms.size() / 2], repeats, double(status_kib("VmHWM")) / 1024.0, file_mib);
    return 0;
}
