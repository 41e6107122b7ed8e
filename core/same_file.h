// Whether two paths name the same file: the guard that keeps a program from
// writing an output over a file it read.
#pragma once

// True when a and b name the same file: the same device and inode when both
// exist, otherwise the same absolute path after "." / ".." / "//" are folded
// and existing parent folders are resolved through symlinks.
bool same_file(const char *a, const char *b);
