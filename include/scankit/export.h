/* Symbol visibility of the project's shared libraries. */
#ifndef SCANKIT_EXPORT_H
#define SCANKIT_EXPORT_H

/* Default visibility keeps a marked symbol exported even under -fvisibility=hidden. */
#define SCANKIT_API __attribute__((visibility("default")))
#define SCANTEXT_API __attribute__((visibility("default")))
#define SCANDEV_API __attribute__((visibility("default")))
#define SCANSIM_API __attribute__((visibility("default")))

#ifdef __cplusplus
/* C linkage leaves names unmangled, so two overloads of one function cannot both carry it. */
#define SCANKIT_EXTERN_C extern "C"
#else
#define SCANKIT_EXTERN_C
#endif

#endif
