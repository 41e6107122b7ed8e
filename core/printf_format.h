// The format check for printf-like helpers. MinGW's compiler takes the plain
// "printf" archetype for the Microsoft runtime's dialect, which lacks %zu;
// the programs are built with MinGW's C99 printf there, so they ask for the
// GNU dialect by name.
#pragma once

#if defined(__MINGW32__)
#define PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif
