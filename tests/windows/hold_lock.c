/* Holds the lock a Windows run takes on a folder (LockFileEx on the
   folder's lock file named by the argument) until a line, or the end,
   comes on standard input; says "held" once it holds it. With "--unshared"
   before the name it holds that file open instead, without sharing its
   deletion, so that no rename can replace it. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
    const int unshared = argc == 3 && strcmp(argv[1], "--unshared") == 0;
    if (argc != 2 && !unshared) return 2;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (unshared ? 0 : FILE_SHARE_DELETE);
    HANDLE h = CreateFileA(argv[argc - 1], GENERIC_READ | GENERIC_WRITE, sharing, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    OVERLAPPED at = {0};
    if (h == INVALID_HANDLE_VALUE || (!unshared && !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))) return 1;
    puts("held");
    fflush(stdout);
    char line[16];
    (void)fgets(line, sizeof line, stdin);
    CloseHandle(h);
    return 0;
}
