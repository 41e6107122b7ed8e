#include "core/wav.h"

bool wav_read(const char *, wav_audio *) { return false; }
void wav_free(wav_audio *) {}
const char *wav_error_message() { return ""; }
const char *wav_last_error() { return nullptr; }
