/* STR_: the user-interface texts of the scantext library. */
#ifndef SCANKIT_STR_H
#define SCANKIT_STR_H

#include <stdint.h>

#include "scankit/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The text of entry id, zero-terminated; an empty text when the table has
 * no such entry. The result points into a process-wide ring of 4096 bytes
 * that later calls overwrite once it wraps: copy the text at once, and never
 * free it. Not thread-safe. */
SCANTEXT_API const char* STR_LoadString(uint32_t id);

/* 1 when the table in use is the German one (entry 2036 reads exactly
 * "Ausschalten"), else 0. */
SCANTEXT_API int32_t STR_IsGermanVersion(void);

#ifdef __cplusplus
}
#endif

#endif
