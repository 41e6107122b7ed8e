/* Holds the lock a Windows run takes on a folder (LockFileEx on the
   folder's lock file named by the argument) until a line, or the end,
   comes on standard input; says "held" once it holds it. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    OVERLAPPED at = {0};
    if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return 1;
    puts("held");
    fflush(stdout);
    char line[16];
    (void)fgets(line, sizeof line, stdin);
    CloseHandle(h);
    return 0;
}
